// The two-partition card: FormatAndroid lays it out and proves the new
// volume with a test file; the layout check answers each of its codes on a
// card made for that answer; Clear_MBR takes the table away.
#include <gtest/gtest.h>

#include <fstream>

#include "common/platform/files.h"

#include "diskprep/Diskprep.h"
#include "diskprep/SD_Manager.h"
#include "diskprep/tests/card_fixture.h"

namespace velor::diskprep {
namespace {
using testing::kCardSectors;

using testing::FakeCard;
using testing::RunTool;

constexpr uint32_t kData1 = 1658864;        // partition 1 of the two-partition layout
constexpr uint32_t kFat1 = 1620;

TEST(FormatAndroid, LaysOutTwoPartitionsAndWritesTheTestFile) {
  FakeCard card(kCardSectors);
  const auto ms = testing::RunToEnd(&FormatAndroid, card.Drive());
  testing::ExpectEveryPercentOnce(ms);
  testing::ExpectEnd(ms, 1, 0);

  EXPECT_EQ(testing::SfdiskPartitions(card.image()),
            "8192,1658864,c\n" + std::to_string(8192 + kData1) + ",421872,f\n");
  const std::string boot = card.ReadSectors(8192, 1);
  EXPECT_EQ(boot.substr(0, 3), "\xEB\x58\x90");
  EXPECT_EQ(card.ReadSectors(8192 + 32 + kFat1, 1), card.ReadSectors(8192 + 32, 1));
  EXPECT_EQ(testing::FsckProblems(card.Extract(8192ull * 512, uint64_t{kData1} * 512, "p1.img")), "");
  EXPECT_EQ(RunTool({"mdir", "-i", testing::MtoolsImage(card.image(), 8192), "::"}).status, 0);

  // The new volume was mounted (the card had no mount of its own: a private
  // folder) for the test file, which is gone again.
  ASSERT_EQ(card.mounted.size(), 1u);
  EXPECT_EQ(card.mounted[0].device, card.image());
  EXPECT_EQ(card.mounted[0].offset, 8192ull * 512);
  EXPECT_EQ(card.mounted[0].fstype, "vfat");
  EXPECT_FALSE(fs::exists(fs::path(card.mounted[0].mount_point) / "test"));

  EXPECT_EQ(IsSupportFastBoot(card.Drive().c_str()), 1);
  // The same card named by its mount root gives the same answer.
  const fs::path mnt = card.root() / "mnt";
  fs::create_directory(mnt);
  card.AddMount(mnt, 1);
  EXPECT_EQ(IsSupportFastBoot(mnt.c_str()), 1);
}

// The outcome is success exactly when the test file was written and deleted;
// a link standing at its name goes itself, and the PC file it leads to keeps
// its bytes.
TEST(FormatAndroid, TestFileOutcome) {
  enum class AtName { kNothing, kFolder, kLinkToAPcFile };
  struct Case {
    const char* name;
    bool mount_ok;
    AtName at_name;  // what stands where the file goes
    uint64_t ok;
    int64_t code;
  };
  for (const Case c : {Case{"written", true, AtName::kNothing, 1, 0}, Case{"no volume", false, AtName::kNothing, 0, 400},
                       Case{"not writable", true, AtName::kFolder, 0, 400},
                       Case{"a link at its name", true, AtName::kLinkToAPcFile, 1, 0}}) {
    SCOPED_TRACE(c.name);
    FakeCard card(kCardSectors);
    card.allow_mount = c.mount_ok;
    const fs::path pc_file = card.root() / "pc_file";
    { std::ofstream(pc_file) << "the PC's own"; }
    if (c.at_name != AtName::kNothing) {
      platform::BlockTables t = platform::GetBlockTables();
      auto inner = t.mount;
      t.mount = [inner, c, pc_file](const fs::path& d, uint64_t o, const fs::path& mp, const std::string& ty,
                                     const std::string& op) {
        if (c.at_name == AtName::kFolder) fs::create_directories(mp / "test");
        else fs::create_symlink(pc_file, mp / "test");
        return inner(d, o, mp, ty, op);
      };
      platform::SetBlockTablesForTesting(t);
    }
    testing::ExpectEnd(testing::RunToEnd(&FormatAndroid, card.Drive()), c.ok, c.code);
    EXPECT_EQ(platform::ReadFileBounded(pc_file, 64), "the PC's own");
    for (const auto& m : card.mounted) {
      if (c.ok == 1) EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(m.mount_point) / "test")));
      fs::remove_all(m.mount_point);  // the private folder and its "test"
    }
    // The layout stands either way.
    EXPECT_EQ(IsSupportFastBoot(card.Drive().c_str()), 1);
  }
}

// Cards outside the layouts' range, too small for a FAT32 of 65,525
// clusters or beyond 32-bit sector numbers, get 103 before any byte changes.
TEST(Layouts, CardsOutOfRangeGet103AndKeepTheirBytes) {
  for (const uint64_t sectors : {uint64_t{400000}, uint64_t{900000}, (uint64_t{1} << 32) + 16}) {
    SCOPED_TRACE(sectors);
    FakeCard card(sectors);
    card.WriteSectors(0, std::string(512, '\x11'));
    card.WriteSectors(8192, std::string(512, '\x22'));
    const std::string before = card.Hash();
    if (sectors != 900000)  // 900,000 sectors still hold the one-partition layout
      testing::ExpectEnd(testing::RunToEnd(&Format_Low, card.Drive()), 0, 103);
    testing::ExpectEnd(testing::RunToEnd(&FormatAndroid, card.Drive()), 0, 103);
    EXPECT_EQ(card.Hash(), before);
  }
}

// One card per answer of the layout check.
TEST(LayoutCheck, AnswersEachCode) {
  struct Case {
    const char* name;
    std::function<void(FakeCard&)> make;
    int code;
  };
  const std::string mkfs = "mkfs.fat";
  const Case cases[] = {
      {"two partitions", [](FakeCard& c) { CSD_Manager().AndroidFormat(c.Drive()); }, 306},
      {"one partition", [](FakeCard& c) { CSD_Manager().LowLevelFormat(c.Drive()); }, 305},
      {"fat32 without table",
       [&](FakeCard& c) { RunTool({mkfs, "-F", "32", c.image().string()}); }, 304},
      {"fat16", [&](FakeCard& c) { RunTool({mkfs, "-F", "16", c.image().string(), "262144"}); }, 301},
      {"nothing", [](FakeCard&) {}, 307},
      {"no boot sector at partition 1",
       [](FakeCard& c) {
         CSD_Manager().AndroidFormat(c.Drive());
         std::string boot = c.ReadSectors(8192, 1);
         boot[1] = '\x5A';  // a jump all the same, but not one the card layouts use
         c.WriteSectors(8192, boot);
       },
       303},
      {"partition 1 beyond the card",
       [&](FakeCard& c) {
         RunTool({mkfs, "-F", "32", c.image().string()});
         std::string s0 = c.ReadSectors(0, 1);
         const char entry[16] = {0, 0, 0, 0, 0x0C, 0, 0, 0, 0, 0, 0, '\x7F', 0, 0, 1, 0};
         std::copy(entry, entry + 16, s0.begin() + 446);
         c.WriteSectors(0, s0);
       },
       302},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCard card(kCardSectors);
    c.make(card);
    CSD_Manager m;
    EXPECT_EQ(m.CheckFastBootLayout(card.Drive()), c.code);
    EXPECT_EQ(IsSupportFastBoot(card.Drive().c_str()), c.code == 306 ? 1 : 0);
  }
}

TEST(LayoutCheck, EmptyDriveIsNoCard) {
  EXPECT_EQ(IsSupportFastBoot(""), 0);
  EXPECT_EQ(IsSupportFastBoot(nullptr), 0);
  EXPECT_EQ(Clear_MBR(""), 0);
}

TEST(ClearMbr, ClearsSectorZeroOnly) {
  FakeCard card(kCardSectors);
  ASSERT_EQ(CSD_Manager().AndroidFormat(card.Drive()), 1000);
  const std::string boot = card.ReadSectors(8192, 1);
  EXPECT_EQ(Clear_MBR(card.Drive().c_str()), 1);
  EXPECT_EQ(card.ReadSectors(0, 1), std::string(512, '\0'));
  EXPECT_EQ(card.ReadSectors(8192, 1), boot);  // the file system stays where it was
  CSD_Manager m;
  EXPECT_EQ(m.CheckFastBootLayout(card.Drive()), 307);  // nothing the probe finds any more
}

}  // namespace
}  // namespace velor::diskprep
