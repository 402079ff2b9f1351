// The launcher windows' decisions without windows: the start rule, the keys,
// the tray callback, the device picture and the message box geometry.
#include <gtest/gtest.h>

#include <string>

#include "common/service/ParserRecords.h"
#include "launcher/WindowRules.h"

namespace velor::launcher {
namespace {

// The token counts as a plain substring, alone, inside a word or before other text, while the
// lower-case v_suite and the cut V_SUIT do not match. With the token, first picks between kRun
// (true) and kActivateRunning (false); without it both values of first end silently, so an
// unrelated start leaves the running launcher alone.
TEST(StartRule, TheTokenAnywhereAndOnlyInItsCase) {
  const struct {
    bool first;
    const char* line;
    StartDecision want;
  } cases[] = {
      {true, "V_SUITE", StartDecision::kRun},
      {true, "--x V_SUITE|Begin tail", StartDecision::kRun},
      {true, "abcV_SUITEdef", StartDecision::kRun},
      {true, "v_suite", StartDecision::kEndSilently},
      {true, "", StartDecision::kEndSilently},
      {true, "V_SUIT", StartDecision::kEndSilently},
      {false, "V_SUITE", StartDecision::kActivateRunning},
      {false, "", StartDecision::kEndSilently},  // never touches the running one
  };
  // The rows share this one assertion, so the message carries the row's input; the quotes make an
  // empty line visible.
  for (const auto& c : cases) EXPECT_EQ(DecideStart(c.first, c.line), c.want) << c.first << " '" << c.line << "'";
}

// Tab goes round five controls: id, password, login, save id, save password and back to id. Enter
// asks for a login only from the two edits; on the login button it yields neither a step nor a
// login, just as a letter key does in the id edit.
TEST(FrameKeys, TabRingAndEnterInTheEdits) {
  const struct {
    // A next of 0 means that the rule moves no focus. That differs from the IDC_CHANGE_DEVICE row,
    // where next names the focused control itself and the focus stays put.
    int focus, key, next;
    bool login;
  } cases[] = {
      {IDC_ID_EDIT, kKeyTab, IDC_PASSWORD_EDIT, false},
      {IDC_PASSWORD_EDIT, kKeyTab, IDC_LOGIN, false},  // not the check boxes
      {IDC_LOGIN, kKeyTab, IDC_SAVE_ID, false},
      {IDC_SAVE_ID, kKeyTab, IDC_SAVE_PASSWORD, false},
      {IDC_SAVE_PASSWORD, kKeyTab, IDC_ID_EDIT, false},  // wraps
      {IDC_CHANGE_DEVICE, kKeyTab, IDC_CHANGE_DEVICE, false},
      {IDC_AUTO_LOGIN, kKeyTab, 0, false},  // left to the default
      {IDC_START_MAPWRIGHT, kKeyTab, 0, false},
      {IDC_ID_EDIT, kKeyEnter, 0, true},
      {IDC_PASSWORD_EDIT, kKeyEnter, 0, true},
      {IDC_LOGIN, kKeyEnter, 0, false},
      {IDC_SAVE_ID, kKeyEnter, 0, false},
      {IDC_ID_EDIT, 'A', 0, false},
  };
  for (const auto& c : cases) {
    const KeyStep s = FrameKeyDown(c.focus, c.key);
    EXPECT_EQ(s.next_focus, c.next) << c.focus << " key " << c.key;
    EXPECT_EQ(s.login, c.login) << c.focus << " key " << c.key;
  }
}

// The result tells whose callback it was, not whether something happened: with the matching icon
// id it is 1 even for a mouse move that leads to kNone, and with another id it is 0 even for a
// button message that would otherwise act.
TEST(TrayIcon, CallbackTable) {
  const struct {
    uint64_t wparam;
    int64_t lparam;
    TrayAction action;
    int64_t result;
  } cases[] = {
      {kTrayIconId, kWmRButtonUp, TrayAction::kShowMenu, 1},
      {kTrayIconId, kWmLButtonDblClk, TrayAction::kSendDefaultCommand, 1},
      {kTrayIconId, kWmLButtonUp, TrayAction::kNone, 1},
      {kTrayIconId, kWmMouseMove, TrayAction::kNone, 1},
      {kTrayIconId, kWmRButtonDown, TrayAction::kNone, 1},
      {kTrayIconId, 0x7FFF0000 | kWmRButtonUp, TrayAction::kShowMenu, 1},  // only the low word counts
      {kTrayIconId + 1, kWmRButtonUp, TrayAction::kNone, 0},               // another icon
      {0, kWmLButtonDblClk, TrayAction::kNone, 0},
  };
  for (const auto& c : cases) {
    const TrayCallbackStep s = TrayCallback(kTrayIconId, c.wparam, c.lparam);
    EXPECT_EQ(s.action, c.action) << c.wparam << " " << c.lparam;
    EXPECT_EQ(s.result, c.result) << c.wparam << " " << c.lparam;
  }
  // The menu's first entry is the default command, and it is "열기".
  ASSERT_FALSE(QuickMenu().empty());
  // The emptiness check above is an ASSERT because it has to end the test there: front() on an
  // empty menu is undefined behaviour, and an EXPECT would carry on into it.
  EXPECT_EQ(QuickMenu().front().command, ID_MENU_OPEN);
  EXPECT_STREQ(QuickMenu().front().caption, "열기");
  EXPECT_EQ(QuickMenu().size(), 12u);
}

// FileThere ignores the path it is asked about and answers with this flag, so no row depends on
// the disk. The flag keeps its value between rows and has to be set before each call.
bool g_file_there = false;
bool FileThere(const std::string&) { return g_file_there; }

// The checks overrule one another, and the rows show it by leaving file_there true where the file
// must not matter. Logged out, no device and an ended service each give a resource and no file; a
// member count of 0 gives neither, although a device is passed.
TEST(WindowSkin, DevicePictureChoice) {
  _NAVILIST device;
  device.Name = "NX500";
  device.TerminalName = "내비 NX500";
  device.ProductCode = "NX5";
  _NAVILIST ended = device;
  ended.EndService = "Y";
  // Only Name differs from the good device, and its row says that the file exists. The expected
  // NOIMAGE_L.bmp can therefore come only from the name being turned down, not from a missing
  // picture.
  _NAVILIST escaping = device;
  escaping.Name = "../../etc/x";
  const std::string folder = "/opt/velor/";
  const struct {
    const char* name;
    bool logged_in;
    const _NAVILIST* device;
    int32_t count;
    bool file_there;
    int resource;
    std::string file;
    bool texts;
  } cases[] = {
      {"logged out", false, &device, 3, true, kNoDevicePicture, "", false},
      {"no device chosen", true, nullptr, 3, true, kNoDevicePicture, "", false},
      {"no member list", true, &device, 0, true, 0, "", false},
      {"service ended", true, &ended, 3, true, kEndServicePicture, "", false},
      {"own picture", true, &device, 3, true, 0, folder + "ProductImages/NX500_L.bmp", true},
      {"no picture file", true, &device, 3, false, 0, folder + "ProductImages/NOIMAGE_L.bmp", true},
      {"name leaving the folder", true, &escaping, 3, true, 0, folder + "ProductImages/NOIMAGE_L.bmp", true},
  };
  for (const auto& c : cases) {
    g_file_there = c.file_there;
    const DevicePicture p = ChooseDevicePicture(c.logged_in, c.device, c.count, folder, &FileThere);
    EXPECT_EQ(p.resource, c.resource) << c.name;
    EXPECT_EQ(p.file, c.file) << c.name;
    EXPECT_EQ(p.replace_texts, c.texts) << c.name;
  }
}

// An empty text still counts as one line, and each "\n" adds one: "a\n\n\nb" gives 4. The break
// counts towards a line's length, so "abc\r\n" with 5 units beats "xyz" with 3. In the row of 300
// x and 300 y the cut at 520 leaves 219 y after the break, so the first line wins with 301.
TEST(LauncherMessageBox, MeasuringTheText) {
  const struct {
    std::string text;
    int lines;
    std::string longest;
  } cases[] = {
      {"", 1, ""},
      {"한 줄", 1, "한 줄"},
      {"ab\r\nabc\r\nxyz", 3, "abc\r\n"},    // the line break belongs to the line
      {"abc\r\nxyz", 2, "abc\r\n"},          // equal length: the first stays
      {"a\n\n\nb", 4, "a\n"},
      {std::string(600, 'x'), 1, std::string(520, 'x')},  // only 520 characters count
      {std::string(300, 'x') + "\n" + std::string(300, 'y'), 2, std::string(300, 'x') + "\n"},
  };
  for (const auto& c : cases) {
    const MeasuredText m = MeasureMessageText(c.text);
    EXPECT_EQ(m.lines, c.lines) << c.text.substr(0, 20);
    EXPECT_EQ(m.longest_line, c.longest) << c.text.substr(0, 20);
  }
  // 520 Korean characters are 520 units, not 1560 bytes.
  std::string korean;
  // The character takes three bytes in UTF-8, so a limit that counted bytes would stop after 173
  // of them and fail the size check below.
  for (int i = 0; i < 600; ++i) korean += "가";
  EXPECT_EQ(MeasureMessageText(korean).longest_line.size(), 520u * 3);
}

// The expected numbers hang together. Text is 13 high per line and 5 wider than px. The height is
// 44 + 13 per line + 55 but at least 135: two lines would need 125 and get 135, three get 138.
// Buttons sit 40 above the lower edge, and a pair of 80 with a gap of 4 is centred: (300 - 164) /
// 2 = 68.
TEST(LauncherMessageBox, LayoutTable) {
  using B = std::vector<std::pair<int, Rect>>;
  const struct {
    const char* name;
    int kind, picture, lines, px;
    int w, h;
    bool text_shown;
    Rect text;
    B buttons;
  } cases[] = {
      {"empty text, kind 0", 0, 0, 1, 0, 300, 135, true, {148, 44, 5, 13}, B{{IDC_LMB_OK, {110, 95, 80, 30}}}},
      {"two lines", 0, 0, 2, 100, 300, 135, true, {98, 44, 105, 26}, B{{IDC_LMB_OK, {110, 95, 80, 30}}}},
      {"three lines", 1, 0, 3, 100, 300, 138, true, {98, 44, 105, 39},
       B{{IDC_LMB_YES, {68, 98, 80, 30}}, {IDC_LMB_NO, {152, 98, 80, 30}}}},
      {"four lines, wide", 2, 0, 4, 400, 437, 151, true, {16, 44, 405, 52},
       B{{IDC_LMB_OK, {136, 111, 80, 30}}, {IDC_LMB_RETRY, {220, 111, 80, 30}}}},
      {"guide picture, kind 2", 2, 1, 9, 900, 417, 222, false, {},
       B{{IDC_LMB_GUIDE, {63, 140, 276, 35}}, {IDC_LMB_OK, {126, 182, 80, 30}}, {IDC_LMB_RETRY, {210, 182, 80, 30}}}},
  };
  for (const auto& c : cases) {
    const LauncherBoxLayout l = LayoutLauncherBox(c.kind, c.picture, c.lines, c.px);
    EXPECT_EQ(l.width, c.w) << c.name;
    EXPECT_EQ(l.height, c.h) << c.name;
    EXPECT_EQ(l.text_shown, c.text_shown) << c.name;
    // The guide picture row shows no text and leaves its rectangle at the default, so there is
    // nothing to compare.
    if (c.text_shown) {
      EXPECT_EQ(l.text, c.text) << c.name;
    }
    EXPECT_EQ(l.buttons, c.buttons) << c.name;
  }
  // OK and Yes share the result 0, so a caller cannot tell them apart by it; the guide button
  // gives -1, outside the 0 to 2 of the others.
  const struct {
    int command, result;
  } results[] = {{IDC_LMB_OK, 0}, {IDC_LMB_YES, 0}, {IDC_LMB_NO, 1}, {IDC_LMB_RETRY, 2}, {IDC_LMB_GUIDE, -1}};
  for (const auto& r : results) EXPECT_EQ(LauncherBoxResult(r.command), r.result) << r.command;
}

}  // namespace
}  // namespace velor::launcher
