// The decisions of Camwarden's windows without a window: what the versions
// step shows, the completion panel's texts, the device strip's geometry and
// the addresses that may open.
#include <gtest/gtest.h>

#include "dashcam/CamwardenFlow.h"

namespace velor::camwarden {
namespace {

using Row = VersionsView::Row;

// Answers as the server would for a device with all three packages named, so a case varies only
// what it tests. An apply value of "0" makes the safety row kUnavailable whatever the safety
// version says; "1" lets the versions decide.
_BLACKBOXDOWNLOADINFO Server(const std::string& fw, const std::string& apply, const std::string& safety) {
  _BLACKBOXDOWNLOADINFO s;
  s.DeviceName = "ZN_K7 MIRA";
  s.FirmwareVersion = fw;
  s.FirmwareFileDate = "2014-01-01";
  s.FirmwareDownloadDate = "2014-01-02";
  s.SafeRoadApplyState = apply;
  s.SafeRoadVersion = safety;
  // Each item named by its address and its file name.
  s.FirmwareDownloadURL = "http://d/fw.zip";
  s.FirmwareFileName = "fw.zip";
  s.SafeRoadFileURL = "http://d/sd.zip";
  s.SafeRoadFileName = "sd.zip";
  s.PCViewerDownloadURL = "http://d/viewer.zip";
  s.PCViewerFileName = "viewer.zip";
  s.ExistPage = "1";
  return s;
}

// The same information with the files of the named items left out (the
// address, the file name or both).
_BLACKBOXDOWNLOADINFO Unnamed(_BLACKBOXDOWNLOADINFO s, bool firmware, bool safety, const char* which = "both") {
  // A std::string, so that the tests below compare the text; != on two const char pointers would
  // compare addresses.
  const std::string w = which;
  if (firmware) {
    // The argument says what is removed, so each test skips on the opposite word: "address" clears
    // the address and keeps the file name, "name" does the reverse, and "both" passes the two
    // tests and clears both.
    if (w != "name") s.FirmwareDownloadURL.clear();
    if (w != "address") s.FirmwareFileName.clear();
  }
  if (safety) {
    if (w != "name") s.SafeRoadFileURL.clear();
    if (w != "address") s.SafeRoadFileName.clear();
  }
  return s;
}

// The card's side of the comparison. An empty string stands for a value the card does not give,
// which counts as older than any version the server names.
_CARDSETUPINFO Card(const std::string& fw, const std::string& date) {
  _CARDSETUPINFO c;
  c.DeviceName = "ZN_K7";
  c.FirmwareVersion = fw;
  c.SafeRoadDate = date;
  return c;
}

// A row is kOffered when the server's version is not empty, is newer than the card's and has both
// an address and a file name. A server version that is empty or older leaves the row kCurrent, so
// a card at 2.0.0 is not taken back to 1.02.03. One offered row is enough for kStatusNeeded and an
// enabled download.
TEST(ShowVersions, DecisionTable) {
  struct Case {
    const char* name;
    _BLACKBOXDOWNLOADINFO server;
    _CARDSETUPINFO card;
    Row firmware, safety;
    const char* status;
    bool download;
  };
  const Case cases[] = {
      {"no safety data, firmware current: everything locked", Server("1.02.03", "0", "13.05.02"),
       Card("1.02.03", "13.05.02"), Row::kCurrent, Row::kUnavailable, kStatusCurrent, false},
      {"firmware equal, safety equal", Server("1.02.03", "1", "13.05.02"), Card("1.02.03", "13.05.02"),
       Row::kCurrent, Row::kCurrent, kStatusCurrent, false},
      {"firmware one step newer", Server("1.02.04", "1", "13.05.02"), Card("1.02.03", "13.05.02"), Row::kOffered,
       Row::kCurrent, kStatusNeeded, true},
      {"firmware newer, no safety data", Server("1.02.04", "0", ""), Card("1.02.03", ""), Row::kOffered,
       Row::kUnavailable, kStatusNeeded, true},
      {"card firmware empty", Server("1.0.0", "1", "13.05.02"), Card("", "13.05.02"), Row::kOffered, Row::kCurrent,
       kStatusNeeded, true},
      {"card values empty", Server("1.0.0", "1", "13.05.02"), Card("", ""), Row::kOffered, Row::kOffered,
       kStatusNeeded, true},
      {"server firmware empty counts as current", Server("", "1", "13.05.02"), Card("", "13.05.02"), Row::kCurrent,
       Row::kCurrent, kStatusCurrent, false},
      {"card firmware newer than the server's", Server("1.02.03", "1", "13.05.02"), Card("2.0.0", "13.05.02"),
       Row::kCurrent, Row::kCurrent, kStatusCurrent, false},
      {"safety newer only", Server("1.02.03", "1", "13.06.01"), Card("1.02.03", "13.05.02"), Row::kCurrent,
       Row::kOffered, kStatusNeeded, true},
      {"safety offered, card date empty", Server("1.02.03", "1", "13.06.01"), Card("1.02.03", ""), Row::kCurrent,
       Row::kOffered, kStatusNeeded, true},
      {"server safety version empty", Server("1.02.03", "1", ""), Card("1.02.03", "13.05.02"), Row::kCurrent,
       Row::kCurrent, kStatusCurrent, false},
      {"both offered", Server("1.03.00", "1", "14.01.01"), Card("1.02.03", "13.05.02"), Row::kOffered,
       Row::kOffered, kStatusNeeded, true},
      // A newer version the service names no file for is not on offer.
      {"firmware newer without its file, safety current",
       Unnamed(Server("1.02.04", "1", "13.05.02"), true, false), Card("1.02.03", "13.05.02"), Row::kCurrent,
       Row::kCurrent, kStatusCurrent, false},
      {"firmware newer without its address", Unnamed(Server("1.02.04", "1", "13.05.02"), true, false, "address"),
       Card("1.02.03", "13.05.02"), Row::kCurrent, Row::kCurrent, kStatusCurrent, false},
      {"firmware newer without its file name", Unnamed(Server("1.02.04", "0", ""), true, false, "name"),
       Card("1.02.03", ""), Row::kCurrent, Row::kUnavailable, kStatusCurrent, false},
      {"card firmware empty, firmware without its file", Unnamed(Server("1.0.0", "1", "13.05.02"), true, false),
       Card("", "13.05.02"), Row::kCurrent, Row::kCurrent, kStatusCurrent, false},
      {"firmware without its file, safety newer", Unnamed(Server("1.03.00", "1", "14.01.01"), true, false),
       Card("1.02.03", "13.05.02"), Row::kCurrent, Row::kOffered, kStatusNeeded, true},
      {"safety newer without its file, firmware current", Unnamed(Server("1.02.03", "1", "14.01.01"), false, true),
       Card("1.02.03", "13.05.02"), Row::kCurrent, Row::kCurrent, kStatusCurrent, false},
      {"safety newer without its address, firmware newer",
       Unnamed(Server("1.03.00", "1", "14.01.01"), false, true, "address"), Card("1.02.03", "13.05.02"),
       Row::kOffered, Row::kCurrent, kStatusNeeded, true},
      {"neither names its file", Unnamed(Server("1.03.00", "1", "14.01.01"), true, true), Card("", ""),
       Row::kCurrent, Row::kCurrent, kStatusCurrent, false},
  };
  for (const Case& c : cases) {
    // The last argument is the read-date flag. It stays at 1 here because the table checks only
    // rows, status and button; the next test covers what the flag changes.
    const VersionsView v = DecideVersions(c.server, c.card, 1);
    // The checks are EXPECT and carry the case's name, so one failing row neither stops the table
    // nor leaves its origin unclear.
    EXPECT_EQ(v.firmware, c.firmware) << c.name;
    EXPECT_EQ(v.safety, c.safety) << c.name;
    EXPECT_EQ(v.status, c.status) << c.name;
    EXPECT_EQ(v.download_enabled, c.download) << c.name;
  }
}

TEST(ShowVersions, TextsNamesAndFlags) {
  _BLACKBOXDOWNLOADINFO s = Server("1.02.04", "1", "13.05.02");
  // Two codes with one of them repeated, to show that each occurrence is replaced and the
  // separators between them stay.
  s.DeviceName = "ZN_K7-ZR4 MIRA ZN_K7";
  VersionsView v = DecideVersions(s, Card("1.02.03", "13.05.02"), 1);
  EXPECT_EQ(v.device_name, "HMR610-HM410 GLIMPSE HMR610");
  // FirstDeviceName replaces the codes only: MIRA stays here, while the device_name above turns it
  // into GLIMPSE.
  EXPECT_EQ(FirstDeviceName("ZN_K7 MIRA ZR4"), "HMR610 MIRA HM410");
  EXPECT_EQ(v.safety_version, "13.05.02");
  // The two-digit year gets its century and the dots become dashes: 13.05.02 reads 2013-05-02.
  EXPECT_EQ(v.safety_date, "2013-05-02");
  EXPECT_EQ(v.firmware_version, "1.02.04");
  EXPECT_EQ(v.firmware_date, "2014-01-01");
  // This comes from FirmwareDownloadDate, while firmware_date above comes from FirmwareFileDate.
  // The two dates differ in the fixture so that a mix-up shows.
  EXPECT_EQ(v.latest_upgrade, "2014-01-02");
  EXPECT_EQ(v.current_firmware, "1.02.03");
  EXPECT_EQ(v.current_safety, "13.05.02");
  // The view only reports that the flag should be lowered. DecideVersions gets the flag as a plain
  // value, so the next call passes 0 by hand.
  EXPECT_TRUE(v.clear_read_date_flag);
  EXPECT_TRUE(v.viewer_enabled);
  EXPECT_TRUE(v.guides_enabled);
  // The date shows once; the flag then holds it back.
  v = DecideVersions(s, Card("1.02.03", "13.05.02"), 0);
  EXPECT_EQ(v.current_safety, "");
  EXPECT_FALSE(v.clear_read_date_flag);
  // A viewer without its file name is not offered either.
  s.PCViewerFileName.clear();
  // The address is still set at this point, so the missing file name alone turns the viewer off.
  // The edits to s add up from here on.
  EXPECT_FALSE(DecideVersions(s, Card("1.02.03", "13.05.02"), 1).viewer_enabled);
  // Empty card values, no viewer, no guide pages, no download date.
  s.PCViewerDownloadURL.clear();
  s.ExistPage = "0";
  s.FirmwareDownloadDate.clear();
  v = DecideVersions(s, Card("", ""), 1);
  // The two empty card values are treated differently: the firmware shows the kNoInfo text, the
  // safety date stays blank even with the flag at 1.
  EXPECT_EQ(v.current_firmware, kNoInfo);
  EXPECT_EQ(v.current_safety, "");
  EXPECT_FALSE(v.viewer_enabled);
  EXPECT_FALSE(v.guides_enabled);
  EXPECT_EQ(v.latest_upgrade, "");
  // Empty input must give empty text, not a century with nothing after it.
  EXPECT_EQ(SafetyDateText(""), "");
}

// Codes 7000 and 7007 are the successes, and only for them does the viewer flag choose the text.
// Every other code tested gives a one-line message with the code field shown.
TEST(Completion, CodeToText) {
  const char* done_card =
      "다운로드가 완료되었습니다.\r\n블랙박스 펌웨어와 안전운행 데이터가 SD카드에\r\n설치 완료되었습니다.";
  const char* done_viewer =
      "다운로드가 완료되었습니다.\r\n확인버튼을 클릭 후, setup.exe 또는 setup_kr.exe 파일을 실행하여 설치를 "
      "완료해주시기 바랍니다.";
  struct Case {
    int code;
    bool viewer;
    const char* message;
    // code_shown and code_changed are separate because of 7014: a cancelled download shows the
    // code field but sets no new text in it.
    bool one_line, code_shown, code_changed;
  };
  std::vector<Case> cases = {
      {7000, false, done_card, false, false, false},  {7007, false, done_card, false, false, false},
      {7000, true, done_viewer, false, false, false},  {7007, true, done_viewer, false, false, false},
      {7014, false, "다운로드가 취소되었습니다", true, true, false},
      {7002, false, "SD카드 복사가 실패되었습니다.", true, true, true},
  };
  for (int code : {7011, 7035, 7036, 7037, 7038, 7039})
    cases.push_back({code, false, "압축해제가 실패되었습니다.", true, true, true});
  // Sweeps the range for codes that fall to the general failure text, leaving out the seven that
  // have their own cases above: 33 codes less 7 gives 26. The viewer flag alternates with the
  // code's parity, to show that it has no effect on failures.
  for (int code = 7009; code <= 7041; ++code) {
    if (code == 7011 || code == 7014 || (code >= 7035 && code <= 7039)) continue;
    cases.push_back({code, code % 2 == 0, "다운로드가 실패되었습니다.", true, true, true});
  }
  for (const Case& c : cases) {
    const CompletionText t = CompletionFor(c.code, c.viewer);
    EXPECT_EQ(t.message, c.message) << c.code;
    EXPECT_EQ(t.one_line, c.one_line) << c.code;
    EXPECT_EQ(t.code_shown, c.code_shown) << c.code;
    EXPECT_EQ(t.code_changed, c.code_changed) << c.code;
    // The code's text is defined by this test only where it is changed, for example
    // Err_Code(7002).
    if (c.code_changed) {
      EXPECT_EQ(t.code_text, "Err_Code(" + std::to_string(c.code) + ")");
    }
  }
}

// Rows repeat every 134 pixels: row i has id 6024 + i and y 11 + 134 * i, so the third sits at
// 279. Separators stand between rows only, at 134 and 268 for three rows, and the scroll height is
// 134 for each row, here 402.
TEST(DeviceStrip, Geometry) {
  const StripGeometry three = LayoutStrip(3, 175);
  // ASSERT and not EXPECT: the loop below indexes three rows and would read past the end of a
  // shorter vector.
  ASSERT_EQ(three.rows.size(), 3u);
  const int ids[] = {6024, 6025, 6026};
  const int ys[] = {11, 145, 279};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(three.rows[i].id, ids[i]);
    EXPECT_EQ(three.rows[i].y, ys[i]);
    EXPECT_EQ(three.rows[i].x, 14);
    // The width follows the strip's: 175 less 24 and 14 leaves 137.
    EXPECT_EQ(three.rows[i].width, 175 - 24 - 14);
  }
  // The outer parentheses are needed, since the preprocessor would otherwise split the macro's
  // arguments at the comma inside the braces.
  EXPECT_EQ(three.separators_y, (std::vector<int>{134, 268}));
  EXPECT_EQ(three.scroll_height, 402);
  EXPECT_EQ(three.scroll_width, 175);
  const StripGeometry none = LayoutStrip(0, 175);
  EXPECT_TRUE(none.rows.empty());
  EXPECT_TRUE(none.separators_y.empty());
  EXPECT_EQ(none.scroll_height, 0);
  // Beyond 500 dashcams nothing more is shown, and no id passes 6523.
  const StripGeometry many = LayoutStrip(620, 175);
  EXPECT_EQ(many.rows.size(), 500u);
  EXPECT_EQ(many.rows.back().id, 6523);
  // The height follows the capped row count, 67000 for 500 rows, so no empty space scrolls past
  // the last one.
  EXPECT_EQ(many.scroll_height, 500 * 134);
}

TEST(DeviceStrip, PictureFilesAndAddresses) {
  // The order counts, as the vectors are compared element by element: the _L picture fills both
  // the first and the third place.
  EXPECT_EQ(StripPictureFiles("/p/", "X1"),
            (std::vector<std::string>{"/p/ProductImages/X1_L.bmp", "/p/ProductImages/X1_S.bmp",
                                      "/p/ProductImages/X1_L.bmp", "/p/ProductImages/X1_M.bmp"}));
  // The model becomes part of a file path, so an empty name, a parent reference or a name with
  // either kind of slash gives no files at all.
  for (const char* model : {"", "..", "../etc", "a/b", "a\\b"}) EXPECT_TRUE(StripPictureFiles("/p/", model).empty()) << model;
  // Only http and https pass, in any letter case. The whole scheme has to match: httpx begins with
  // http and is still refused, and so is a bare path or an empty address.
  const struct {
    const char* url;
    bool web;
  } urls[] = {{"http://f/1", true},      {"HTTPS://f/1", true},         {"file:///etc/passwd", false},
              {"javascript:alert(1)", false}, {"/etc/passwd", false},   {"", false},
              {"ftp://f/1", false},       {"httpx://f", false}};
  for (const auto& u : urls) EXPECT_EQ(IsWebAddress(u.url), u.web) << u.url;
}

}  // namespace
}  // namespace velor::camwarden
