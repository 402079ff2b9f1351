// The card around a format: named by its mount root or by its device, after
// a success, each kind of failure or a success on a later attempt, a card
// that was mounted is mounted again where it was, and the end message says
// where. The system routine keeps a FAT16 card FAT16 and a label's bytes as
// the card holds them (CP949 from Windows).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "diskprep/Diskprep.h"
#include "diskprep/SD_Manager.h"
#include "diskprep/SystemFormat.h"
#include "diskprep/tests/card_fixture.h"

namespace velor::diskprep {
namespace {

using platform::Message;
using testing::Done;
using testing::DoneRoot;
using testing::Output;
using testing::FakeCard;
using testing::Faults;
using testing::FaultyDisk;
using testing::RunTool;


// A card with a partition at 2048 holding a FAT file system, mounted at
// <root>/card.
struct MountedCard {
  explicit MountedCard(uint64_t sectors, const char* fat = "32") : card(sectors) {
    const uint64_t part = sectors - 2048;
    card.WriteTable({{2048, static_cast<uint32_t>(part), 0x0C}});
    const auto r = RunTool({"mkfs.fat", "-F", fat, "-n", "OLDCARD", "--offset=2048", card.image().string(),
                            std::to_string(part / 2)});
    EXPECT_EQ(r.status, 0) << r.output;
    fs::create_directory(where);
    card.AddMount(where, 1, "vfat", "rw,uid=1000");
  }
  FakeCard card;
  fs::path where = card.root() / "card";
};

struct LowCase {
  const char* name;
  uint64_t sectors;
  int fail_boot_writes;  // writes of the new boot sector that fail (-1: all)
  bool hold_disk;        // someone else holds the disk
  uint64_t ok;
  int64_t code;
  bool mounted_after;  // false: nothing left that could be mounted, said so
};

class FormatLowCardLife : public ::testing::TestWithParam<std::tuple<LowCase, bool>> {
 protected:
  void TearDown() override { SetDiskHandleWrapperForTesting(nullptr); }
};

TEST_P(FormatLowCardLife, CardEndsMountedWhereItWasWithTheCodeOfTheLastAttempt) {
  const auto& [c, by_root] = GetParam();
  MountedCard m(c.sectors);
  Faults faults;
  faults.sector = 8192;  // the new boot sector
  faults.fail_writes = c.fail_boot_writes;
  SetDiskHandleWrapperForTesting([&](std::unique_ptr<DiskHandle> h) -> std::unique_ptr<DiskHandle> {
    return std::make_unique<FaultyDisk>(std::move(h), &faults);
  });
  int lock = -1;
  if (c.hold_disk) {
    lock = ::open(m.card.image().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  }
  const auto ms = testing::RunToEnd(&Format_Low, by_root ? m.where.string() : m.card.Drive());
  if (lock >= 0) ::close(lock);
  testing::ExpectEnd(ms, c.ok, c.code);

  EXPECT_EQ(m.card.MountedAt(m.where), c.mounted_after) << Output(ms);
  if (c.mounted_after) {
    EXPECT_EQ(DoneRoot(ms), m.where.string());
    ASSERT_FALSE(m.card.mounted.empty());
    // The new volume where the table now puts it, or the old one where it was.
    EXPECT_EQ(m.card.mounted.back().offset, (c.ok ? 8192ull : 2048ull) * 512);
  } else {
    EXPECT_EQ(DoneRoot(ms), "");
    EXPECT_NE(Output(ms).find("no file system"), std::string::npos) << Output(ms);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, FormatLowCardLife,
    ::testing::Combine(
        ::testing::Values(LowCase{"success", 2097152, 0, false, 1, 0, true},
                          LowCase{"retried_success", 2097152, kWriteAttempts, false, 1, 0, true},
                          LowCase{"too_small", 400000, 0, false, 0, 103, true},
                          LowCase{"disk_held", 2097152, 0, true, 0, 103, true},
                          LowCase{"boot_sector_never_written", 2097152, -1, false, 0, 201, false}),
        ::testing::Bool()),
    [](const auto& p) {
      return std::string(std::get<0>(p.param).name) + (std::get<1>(p.param) ? "_by_mount_root" : "_by_device");
    });

struct ExCase {
  const char* name;
  std::function<void(MountedCard&)> setup;
  uint64_t ok;
  int64_t code;
  bool mounted_after;
};

class FormatExCardLife : public ::testing::TestWithParam<std::tuple<ExCase, bool>> {};

TEST_P(FormatExCardLife, CardEndsMountedWhereItWas) {
  const auto& [c, by_root] = GetParam();
  MountedCard m(2097152);
  int lock = -1;
  if (c.setup) c.setup(m);
  if (std::string(c.name) == "disk_held") {
    lock = ::open(m.card.image().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  }
  const auto ms = testing::RunToEnd(&FormatEx, by_root ? m.where.string() : m.card.Drive());
  if (lock >= 0) ::close(lock);
  const Message* done = Done(ms);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->wParam, c.ok);
  EXPECT_EQ(done->lParam, c.code) << Output(ms);
  EXPECT_EQ(ms.back().msg, WM_DISKPREP_RETURNED);
  EXPECT_EQ(m.card.MountedAt(m.where), c.mounted_after) << Output(ms);
  EXPECT_EQ(DoneRoot(ms), c.mounted_after ? m.where.string() : "");
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, FormatExCardLife,
    ::testing::Combine(
        ::testing::Values(
            ExCase{"success", nullptr, 1, 0, true},
            ExCase{"disk_held", nullptr, 0, 8, true},
            ExCase{"unmount_refused", [](MountedCard& m) { m.card.allow_unmount = false; }, 0, 8, true},
            // A FAT16 file system on a partition too large for FAT16: mkfs fails.
            ExCase{"routine_fails",
                   [](MountedCard& m) {
                     m.card.WriteTable({{2048, 10485760, 0x06}});  // 5 GiB of a 1 GiB card's image
                     fs::resize_file(m.card.image(), (2048ull + 10485760) * 512);
                     ASSERT_EQ(RunTool({"mkfs.fat", "-F", "16", "--offset=2048", m.card.image().string(),
                                        "1000000"})
                                   .status,
                               0);
                   },
                   0, 11, true}),
        ::testing::Bool()),
    [](const auto& p) {
      return std::string(std::get<0>(p.param).name) + (std::get<1>(p.param) ? "_by_mount_root" : "_by_device");
    });

// The upgrade manager's road: the system format fails, then the low-level
// format is asked for the same mount root and finds the card.
TEST(CardLife, LowLevelFormatAfterAFailedSystemFormatFindsTheCard) {
  MountedCard m(2097152);
  m.card.WriteTable({{2048, 10485760, 0x06}});
  fs::resize_file(m.card.image(), (2048ull + 10485760) * 512);
  ASSERT_EQ(RunTool({"mkfs.fat", "-F", "16", "--offset=2048", m.card.image().string(), "1000000"}).status, 0);
  const auto failed = testing::RunToEnd(&FormatEx, m.where.string());
  ASSERT_NE(Done(failed), nullptr);
  EXPECT_EQ(Done(failed)->lParam, 11);
  testing::ExpectEnd(testing::RunToEnd(&Format_Low, m.where.string()), 1, 0);
  EXPECT_TRUE(m.card.MountedAt(m.where));
}

TEST(CardLife, ClearingTheTableLeavesTheCardMounted) {
  MountedCard m(2097152);
  EXPECT_EQ(Clear_MBR(m.where.c_str()), 1);
  EXPECT_TRUE(m.card.unmounted.empty());
  EXPECT_TRUE(m.card.MountedAt(m.where));
  EXPECT_EQ(m.card.ReadSectors(0, 1), std::string(512, '\0'));
}

TEST(CardLife, LayoutCheckOfAPathWithoutDiskCannotReadSectorZero) {
  velor::testing::TempDir dir;
  FakeCard card(2097152);
  EXPECT_EQ(CSD_Manager().CheckFastBootLayout((dir.path() / "missing").string()), kCheckUnreadable);
  EXPECT_EQ(CSD_Manager().CheckFastBootLayout(dir.path().string()), kCheckUnreadable);
}

// The card keeps its FAT size and its label's bytes.
struct KeepCase {
  const char* name;
  uint64_t part_sectors;
  const char* fat;
  std::string label;  // bytes as Windows writes them
  const char* version;
};

class FormatExKeeps : public ::testing::TestWithParam<KeepCase> {};

TEST_P(FormatExKeeps, TypeAndLabelBytes) {
  const KeepCase& c = GetParam();
  FakeCard card(2048 + c.part_sectors);
  card.WriteTable({{2048, static_cast<uint32_t>(c.part_sectors), 0x0C}});
  ASSERT_EQ(RunTool({"mkfs.fat", "-F", c.fat, "--offset=2048", card.image().string(),
                     std::to_string(c.part_sectors / 2)})
                .status,
            0);
  // The label as a Windows system writes it: boot sector and root entry.
  {
    auto dev = platform::BlockDevice::Open(card.image(), true);
    ASSERT_TRUE(dev);
    DiskHandle h(std::move(dev));
    ASSERT_TRUE(WriteFatLabel(h, 2048ull * 512, c.label));
  }
  const auto ms = testing::RunToEnd(&FormatEx, card.Drive());
  testing::ExpectEnd(ms, 1, 0);

  const fs::path after = card.Extract(2048ull * 512, c.part_sectors * 512, "after.img");
  const auto probe = RunTool({"blkid", "-p", "-o", "udev", after.string()}).output;
  EXPECT_NE(probe.find(std::string("ID_FS_VERSION=") + c.version), std::string::npos) << probe;
  // The label's bytes in the boot sector and in the root directory's entry.
  EXPECT_EQ(testing::UdevField(probe, "ID_FS_LABEL_FATBOOT_ENC"), c.label) << probe;
  EXPECT_EQ(testing::UdevField(probe, "ID_FS_LABEL_ENC"), c.label) << probe;
  if (c.label == "VELORCARD") {
    EXPECT_EQ(RunTool({"fatlabel", after.string()}).output, "VELORCARD\n");
  }
  EXPECT_EQ(testing::FsckProblems(after, c.label != "VELORCARD"), "");
}

INSTANTIATE_TEST_SUITE_P(Cards, FormatExKeeps,
                         ::testing::Values(KeepCase{"fat16_1gib_card_word", 2095104, "16", "\xC4\xAB\xB5\xE5", "FAT16"},
                                           KeepCase{"fat16_map_label", 1048576, "16", "\xC1\xF6MAP", "FAT16"},
                                           KeepCase{"fat32_ascii", 2095104, "32", "VELORCARD", "FAT32"}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace velor::diskprep
