// The card finder over fake volumes, and the card's setup.cfg and
// safety-data file in every form the dashcams write them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "common/platform/text.h"
#include "dashcam/BlackBoxInfo.h"
#include "dashcam/SDCardFinder.h"
#include "dashcam/tests/camwarden_fixture.h"

namespace velor::camwarden {
namespace {

using CardFinder = CamwardenTest;

// Compared byte for byte with the box text, CR LF pairs included. The count 2 is part of the
// sentence, so it fits only a scan that meets exactly two usable cards.
constexpr const char* kSeveral =
    "업그레이드가 가능한 메모리 2개가 검색되었습니다.\r\n설치 하실 메모리만 남기시고 PC에서 연결 해제하신 후 "
    "재시도 버튼을 눌러 주시기 바랍니다.\r\n\r\n";

// One scan and what it must give; label and free_mb are compared only when result is 1.
struct FindCase {
  const char* name;
  // Each volume gives its folder, drive type, volume label, capacity and free space, in that
  // order.
  std::vector<FakeVolume> volumes;
  // 1 means exactly one usable card, 0 means nothing that counts as a card, and 2 means the box
  // was answered No, because space was short or several cards were in.
  int result;           // of FindCard, the member answering 취소
  const char* label;    // of the card found
  uint32_t free_mb;
  size_t questions;     // message boxes shown
};

// The cases sit on both sides of each limit: 40 MB of capacity is ignored without a question while
// 51 MB counts, and 20 MB free raises a box while 21 MB passes. A fixed drive counts only under
// the label VILIV P2.
TEST_F(CardFinder, FindsExactlyOneUsableCard) {
  const FindCase cases[] = {
      {"one 8G card", {{"a", "removable", "CAM", "8G", "100M"}}, 1, "8G", 100, 0},
      {"40 MB is no card", {{"a", "removable", "CAM", "40M", "30M"}}, 0, "", 0, 0},
      {"51 MB is a card", {{"a", "removable", "CAM", "51M", "30M"}}, 1, "64M", 30, 0},
      {"20 MB free is too little", {{"a", "removable", "CAM", "4G", "20M"}}, 2, "", 0, 1},
      {"21 MB free", {{"a", "removable", "CAM", "4G", "21M"}}, 1, "4G", 21, 0},
      {"two cards", {{"a", "removable", "A", "8G", "1G"}, {"b", "removable", "B", "4G", "1G"}}, 2, "", 0, 1},
      {"fixed VILIV P2", {{"a", "fixed", "VILIV P2", "4G", "1G"}}, 1, "4G", 1024, 0},
      {"fixed, other label", {{"a", "fixed", "VILIV", "4G", "1G"}, {"b", "fixed", "DATA", "4G", "1G"}}, 0, "", 0, 0},
      {"cdrom and remote", {{"a", "cdrom", "", "4G", "1G"}, {"b", "remote", "", "4G", "1G"}}, 0, "", 0, 0},
      {"65536 MB", {{"a", "removable", "HDD", "65536M", "1G"}}, 1, "64 하드형 ", 1024, 0},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string root = SetVolumes(c.volumes);
    // No has to be the standing answer: Retry would scan the same unchanged volumes and ask again.
    ScriptedMessageBox boxes(kMbResultNo);
    CSDCardFinder finder;
    EXPECT_EQ(finder.FindCard(), c.result);
    EXPECT_EQ(boxes.Questions().size(), c.questions);
    // Every case with result 1 has a single volume, so root below is that volume's own root.
    if (c.result != 1) continue;
    EXPECT_EQ(finder.GetCardRoot(), root);
    EXPECT_EQ(finder.GetCard().CapacityLabel, c.label);
    EXPECT_EQ(finder.GetCard().FreeMB, c.free_mb);
  }
}

// The first scan meets two cards and asks; the card is pulled while the box is open, so the scan
// after Retry finds only b and returns 1 without a second box.
TEST_F(CardFinder, RetryScansAgain) {
  SetVolumes({{"a", "removable", "A", "8G", "1G"}, {"b", "removable", "B", "4G", "1G"}});
  // The member pulls one card, then chooses 다시시도.
  struct PullOne : IMessageBoxHost {
    std::function<void()> pull;
    std::vector<std::pair<int, std::string>> seen;
    int Show(int kind, const std::string& text, int picture, void*) override {
      // Packs both numbers into one: kMbRetryNo * 10 below therefore also says that picture is 0.
      seen.emplace_back(kind * 10 + picture, text);
      // Must run before the answer is returned, since the next scan starts from that answer.
      pull();
      return kMbResultRetry;
    }
  } host;
  host.pull = [this] { SetVolumes({{"b", "removable", "B", "4G", "1G"}}); };
  IMessageBoxHost* previous = GetMessageBoxHost();
  SetMessageBoxHost(&host);
  CSDCardFinder finder;
  EXPECT_EQ(finder.FindCard(), 1);
  // Restored before the ASSERT, which leaves the test on failure and would otherwise keep a
  // pointer to the dead local host installed.
  SetMessageBoxHost(previous);
  ASSERT_EQ(host.seen.size(), 1u);
  EXPECT_EQ(host.seen[0].first, kMbRetryNo * 10);
  EXPECT_EQ(host.seen[0].second, kSeveral);
  EXPECT_EQ(finder.GetCardRoot(), (dir_ / "b").string() + "/");
}

TEST_F(CardFinder, LowSpaceAndNoCardQuestions) {
  const std::string root = SetVolumes({{"a", "removable", "CAM", "4G", "20M"}});
  {
    ScriptedMessageBox boxes(kMbResultNo);
    CSDCardFinder finder;
    // Declining gives 0 here, where FindCard alone returns 2 for the same kind of volume.
    EXPECT_EQ(finder.FindCardAndReadSetup(), 0);
    ASSERT_EQ(boxes.Questions().size(), 1u);
    EXPECT_EQ(boxes.Questions()[0].text, "현재 메모리 " + root +
                                             "의 사용 가능 용량 20입니다.\r\n메모리 정리 후 재시도 버튼을 눌러 "
                                             "주시기 바랍니다.\r\n\r\n");
    EXPECT_EQ(boxes.Questions()[0].picture, 0);
  }
  SetVolumes({{"a", "removable", "CAM", "40M", "30M"}});
  {
    ScriptedMessageBox boxes(kMbResultNo);
    // The queued answer is used first and the constructor's No after it, hence two boxes. FindCard
    // asks nothing about a 40 MB volume, so this question comes from FindCardAndReadSetup.
    boxes.Answer(kMbResultRetry);  // once more, then 취소
    CSDCardFinder finder;
    EXPECT_EQ(finder.FindCardAndReadSetup(), 0);
    ASSERT_EQ(boxes.Questions().size(), 2u);
    for (const auto& q : boxes.Questions()) {
      EXPECT_EQ(q.kind, kMbRetryNo);
      EXPECT_EQ(q.text, "");
      EXPECT_EQ(q.picture, 1);  // the connection guide
    }
  }
}

// Sizes round up to the next power of two, so 17 gives 32M and 7600 gives 8G. Above 32768 MB the
// label is whole gigabytes rounded down, with a trailing space: 32769 / 1024 gives 32.
TEST_F(CardFinder, CapacityLabels) {
  const std::pair<uint32_t, const char*> cases[] = {
      {16, "16M"},   {17, "32M"},   {1024, "1G"},     {1025, "2G"},    {7600, "8G"},
      {32768, "32G"}, {32769, "32 하드형 "}, {65536, "64 하드형 "}, {1048576, "1024 하드형 "}};
  for (const auto& [mb, label] : cases) EXPECT_EQ(CSDCardFinder::CapacityLabel(mb), label) << mb;
}

// A setup.cfg built by code: fields NUL-padded at their offsets.
std::string Field(std::string text, size_t width) {
  // Text as long as the width gets no NUL at all, and longer text would be cut.
  text.resize(width, '\0');
  return text;
}

struct SetupCase {
  const char* name;
  std::string bytes;
  // 1 when all three texts are filled, -2 for a file that is too short, -5 when a text comes out
  // empty; with -5 the other texts are still stored.
  int result;
  const char* model;
  const char* device;
  const char* version;
};

// Layout 1 is 16 + 16 + 10 = 42 bytes, so 41 fail; layout 2 puts 8 bytes in front. Leading V and
// K7_ are dropped from the version, so VK7_ alone leaves nothing. In the CR LF case the device
// field takes 17 bytes on disk, which shrink to 16 and leave the version at offset 32.
TEST_F(CardFinder, SetupFileInBothLayouts) {
  const std::string layout2_head = "HDR12345";
  // The card holds the name in CP949, while the expected text is UTF-8.
  const std::string cp949_device = text::Utf8ToCp949("블랙박스");
  const SetupCase cases[] = {
      {"layout 1", Field("velor blackbox", 16) + Field("CAM-A", 16) + Field("V1.02", 10), 1, "velor blackbox",
       "CAM-A", "1.02"},
      {"layout 1, upper-case marker", Field("VELOR BLACKBOX", 16) + Field("CAM-A", 16) + Field("K7_1.05.02", 10), 1,
       "VELOR BLACKBOX", "CAM-A", "1.05.02"},
      {"layout 2", layout2_head + Field("QX-100", 16) + Field(cp949_device, 16) + Field("V2.0.1", 10), 1, "QX-100",
       "블랙박스", "2.0.1"},
      {"field filling its width", Field("VELOR BLACK 1234", 16) + "DEVICE-NAME-16ch" + "1.2.3.4.5X", 1,
       "VELOR BLACK 1234", "DEVICE-NAME-16ch", "1.2.3.4.5X"},
      {"41 bytes", Field("velor blackbox", 16) + Field("CAM-A", 16) + Field("1.0", 9), -2, "", "", ""},
      // CR LF reads as one byte: everything after it moves forward by one.
      {"CR LF inside a field", Field("VELOR BLACKBOX", 16) + "CA\r\nM" + Field("", 12) + Field("1.0", 11), 1,
       "VELOR BLACKBOX", "CA\nM", "1.0"},
      {"0x1A ends the data", Field("VELOR BLACKBOX", 16) + Field("CAM-A", 16) + "\x1A" + Field("1.0", 9), -5,
       "VELOR BLACKBOX", "CAM-A", ""},
      {"only V and K7_", Field("VELOR BLACKBOX", 16) + Field("CAM-A", 16) + Field("VK7_", 10), -5, "VELOR BLACKBOX",
       "CAM-A", ""},
      {"no device name", layout2_head + Field("QX-100", 16) + Field("", 16) + Field("1.0", 10), -5, "QX-100", "",
       "1.0"},
  };
  for (const SetupCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled texts are kept across reads, so without a new instance one case would see the texts
    // of the case before.
    CBlackBoxInfo::ReleaseInstance();
    dir_.Write("card/setting/setup.cfg", c.bytes);
    CSDCardFinder finder;
    EXPECT_EQ(finder.ReadSetupCfg((dir_ / "card").string() + "/", CSDCardFinder::kSetupFile), c.result);
    const _CARDSETUPINFO& s = CBlackBoxInfo::GetInstance()->GetSetupInfo();
    EXPECT_EQ(s.Model, c.model);
    EXPECT_EQ(s.DeviceName, c.device);
    EXPECT_EQ(s.FirmwareVersion, c.version);
  }
  CSDCardFinder finder;
  // A missing file gives -1, apart from the codes for a file that was read but is unusable.
  EXPECT_EQ(finder.ReadSetupCfg((dir_ / "nocard").string(), CSDCardFinder::kSetupFile), -1);
}

// Five bytes are too few for a setup file, yet the card is still reported as found, with no box
// and no text stored.
TEST_F(CardFinder, FoundCardCountsWhateverItsSetupFileHolds) {
  SetVolumes({{"card", "removable", "CAM", "8G", "1G"}});
  dir_.Write("card/setting/setup.cfg", "short");
  ScriptedMessageBox boxes(kMbResultNo);
  EXPECT_EQ(CSDCardFinder::GetInstance()->FindCardAndReadSetup(), 1);
  EXPECT_TRUE(boxes.Questions().empty());
  EXPECT_EQ(CBlackBoxInfo::GetInstance()->GetSetupInfo().DeviceName, "");

  // The failed read left the texts empty, so this one can still fill them.
  dir_.Write("card/setting/setup.cfg", Field("VELOR BLACKBOX", 16) + Field("CAM-A", 16) + Field("V3.1", 10));
  EXPECT_EQ(CSDCardFinder::GetInstance()->FindCardAndReadSetup(), 1);
  EXPECT_EQ(CBlackBoxInfo::GetInstance()->GetSetupInfo().FirmwareVersion, "3.1");
  // A filled text is never replaced by a later read.
  dir_.Write("card/setting/setup.cfg", Field("VELOR BLACKBOX", 16) + Field("CAM-B", 16) + Field("V4.0", 10));
  // Returns 1 although CAM-B and 4.0 are not taken over: the result tells that the file is good,
  // not that anything changed.
  EXPECT_EQ(CSDCardFinder::GetInstance()->ReadSetupCfg(CSDCardFinder::GetInstance()->GetCardRoot(),
                                                      CSDCardFinder::kSetupFile),
            1);
  EXPECT_EQ(CBlackBoxInfo::GetInstance()->GetSetupInfo().DeviceName, "CAM-A");
}

TEST_F(CardFinder, SafetyDataDate) {
  const std::string root = (dir_ / "card").string() + "/";
  // The length is given because the data starts with NULs, which would end a plain literal at
  // once. Bytes 4 to 6 are year, month and day: 0x09, 0x0c, 0x1f give 09.12.31. Six bytes lack the
  // day and give -4.
  dir_.Write("card/road.bin", std::string("\0\0\0\0\x09\x0c\x1f", 7));
  dir_.Write("card/short.bin", std::string("\0\0\0\0\x09\x0c", 6));
  dir_.Write("road.bin", std::string("\0\0\0\0\x0d\x05\x02", 7));  // beside the card, not on it
  struct Case {
    const char* file;
    int result;
    const char* date;
  };
  // Names that are empty or lead out of the card's root give the same -3 as a missing file, even
  // though ../road.bin does exist.
  const Case cases[] = {{"road.bin", 1, "09.12.31"}, {"short.bin", -4, ""}, {"missing.bin", -3, ""},
                        {"../road.bin", -3, ""},     {"sub/road.bin", -3, ""}, {"", -3, ""},
                        {"..", -3, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    CBlackBoxInfo::ReleaseInstance();
    CSDCardFinder finder;
    EXPECT_EQ(finder.ReadDbDate(root, c.file), c.result);
    EXPECT_EQ(CBlackBoxInfo::GetInstance()->GetSetupInfo().SafeRoadDate, c.date);
  }
}

// The card's files are read on the card only: a link (to a file or a folder
// off the card) is not followed, and a FIFO is not waited on.
TEST_F(CardFinder, CardFilesAreNeverReadThroughLinks) {
  namespace fs = std::filesystem;
  // A fully valid file: if a link were followed, the read would return 1 and store OUTSIDE, so the
  // checks below would notice.
  const std::string good = Field("VELOR BLACKBOX", 16) + Field("OUTSIDE", 16) + Field("V9.9", 10);
  dir_.Write("outside/setup.cfg", good);
  dir_.Write("outside/setting/setup.cfg", good);
  dir_.Write("outside/road.bin", std::string("\0\0\0\0\x0d\x05\x02", 7));
  const std::string root = (dir_ / "card").string();
  struct Case {
    const char* name;
    // Returns void because ASSERT_EQ needs that; a failure there leaves only the lambda, not the
    // test.
    std::function<void()> make;
  };
  // The relative link is resolved from the folder holding it, so it reaches the same
  // outside/setting as the absolute one. Opening the FIFO for a plain read would block, as nothing
  // writes to it.
  const Case cases[] = {
      {"file link", [&] { fs::create_symlink(dir_ / "outside/setup.cfg", dir_ / "card/setting/setup.cfg"); }},
      {"folder link", [&] { fs::create_directory_symlink(dir_ / "outside/setting", dir_ / "card/setting"); }},
      {"folder link up", [&] { fs::create_directory_symlink("../outside/setting", dir_ / "card/setting"); }},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo((dir_ / "card/setting/setup.cfg").c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes links themselves and not their targets, so the files under outside survive for the
    // next case.
    fs::remove_all(dir_ / "card");
    fs::create_directories(dir_ / "card/setting");
    // A link can't be created over an existing folder, so the folder cases first free the name.
    if (std::string(c.name).starts_with("folder")) fs::remove(dir_ / "card/setting");
    c.make();
    CBlackBoxInfo::ReleaseInstance();
    CSDCardFinder finder;
    EXPECT_EQ(finder.ReadSetupCfg(root, CSDCardFinder::kSetupFile), -1);
    EXPECT_EQ(CBlackBoxInfo::GetInstance()->GetSetupInfo().DeviceName, "");
  }
  fs::create_symlink(dir_ / "outside/road.bin", dir_ / "card/road.bin");
  CBlackBoxInfo::ReleaseInstance();
  CSDCardFinder finder;
  EXPECT_EQ(finder.ReadDbDate(root, "road.bin"), -3);
  EXPECT_EQ(CBlackBoxInfo::GetInstance()->GetSetupInfo().SafeRoadDate, "");
  // The card's own file under another case is the one FAT finds.
  fs::remove_all(dir_ / "card");
  // Neither part of the path matches kSetupFile in case, so on a case-sensitive file system it is
  // found only by comparing names without regard to case.
  dir_.Write("card/SETTING/Setup.CFG", good);
  EXPECT_EQ(finder.ReadSetupCfg(root, CSDCardFinder::kSetupFile), 1);
}

}  // namespace
}  // namespace velor::camwarden
