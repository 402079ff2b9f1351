// A card that fails: every stage of the FAT32 writer ends with its own code,
// failed writes are retried, read-backs that never match end the run without
// hanging, and Format_Low gives up after its attempts with the last code.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "diskprep/Diskprep.h"
#include "diskprep/SD_Manager.h"
#include "diskprep/tests/card_fixture.h"
#include "tests/support/wait_scale.h"

namespace velor::diskprep {
namespace {
using testing::kCardSectors;
using testing::kCardFatSectors;

using platform::Message;
using platform::RecordingTarget;
using testing::FakeCard;
using testing::Faults;
using testing::FaultyDisk;


class FaultyCard : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDiskHandleWrapperForTesting([this](std::unique_ptr<DiskHandle> h) -> std::unique_ptr<DiskHandle> {
      return std::make_unique<FaultyDisk>(std::move(h), &faults_);
    });
  }
  void TearDown() override { SetDiskHandleWrapperForTesting(nullptr); }
  FakeCard card_{kCardSectors};
  Faults faults_;
};

struct StageCase {
  const char* name;
  uint64_t sector;
  bool write_fails;  // else the read-back never matches
  int code;
  int writes;  // write calls that reached the sector in one attempt
};

class StageFailure : public FaultyCard, public ::testing::WithParamInterface<StageCase> {};

TEST_P(StageFailure, EndsWithTheStageCode) {
  const StageCase& c = GetParam();
  faults_.sector = static_cast<int64_t>(c.sector);
  (c.write_fails ? faults_.fail_writes : faults_.corrupt_reads) = -1;
  CSD_Manager m;
  EXPECT_EQ(m.LowLevelFormat(card_.Drive()), c.code);
  EXPECT_EQ(faults_.writes.load(), c.writes);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, StageFailure,
    ::testing::Values(
        // A write that fails 101 times ends the stage.
        StageCase{"boot", 8192, true, 201, 101}, StageCase{"fsinfo", 8193, true, 202, 101},
        StageCase{"zero_after_fsinfo", 8194, true, 203, 101}, StageCase{"backup_boot", 8198, true, 204, 101},
        StageCase{"backup_fsinfo", 8199, true, 205, 101}, StageCase{"zero_reserved", 8200, true, 203, 101},
        StageCase{"fat1", 8224, true, 206, 101}, StageCase{"fat1_rest", 8225, true, 203, 101},
        StageCase{"fat2", 8224 + kCardFatSectors, true, 207, 101},
        StageCase{"root_cluster", 8224 + 2 * kCardFatSectors + 7, true, 203, 101},
        // A read-back that never matches: written again until the failure
        // counter passes 100.
        // The boot sector is cleared before the rest and written after it:
        // one write more.
        StageCase{"boot_readback", 8192, false, 201, 103}, StageCase{"fsinfo_readback", 8193, false, 202, 102},
        StageCase{"backup_readback", 8198, false, 204, 102},
        StageCase{"backup_fsinfo_readback", 8199, false, 205, 102},
        StageCase{"fat1_readback", 8224, false, 206, 102}, StageCase{"fat2_readback", 8224 + kCardFatSectors, false, 207, 102}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(FaultyCard, WriteRetriesAndReadBackRetriesRecover) {
  struct Case {
    int fail_writes, corrupt_reads, writes;
  };
  // The boot sector takes one write more than its retries: it is cleared
  // before the rest is written and written after it.
  for (const Case c : {Case{5, 0, 7}, Case{100, 0, 102}, Case{0, 50, 52}, Case{3, 100, 105}}) {
    SCOPED_TRACE(::testing::Message() << c.fail_writes << "/" << c.corrupt_reads);
    faults_.sector = 8192;
    faults_.fail_writes = c.fail_writes;
    faults_.corrupt_reads = c.corrupt_reads;
    faults_.writes = 0;
    faults_.reads = 0;
    CSD_Manager m;
    EXPECT_EQ(m.LowLevelFormat(card_.Drive()), 1000);
    // The boot sector and its backup are written; only the boot sector is faulty.
    EXPECT_EQ(faults_.writes.load(), c.writes);
    EXPECT_EQ(card_.ReadSectors(8192, 1).substr(0, 3), "\xEB\x58\x90");
  }
}

TEST_F(FaultyCard, FormatLowReportsTheLastAttemptAfterEleven) {
  faults_.sector = 8224 + kCardFatSectors;  // FAT 2: half of the run is written each time
  faults_.fail_writes = -1;
  auto target = std::make_shared<RecordingTarget>();
  Format_Low(card_.Drive().c_str(), ::diskprep::WindowFor(target), 0);
  ASSERT_TRUE(target->WaitFor(
      [](const std::vector<Message>& ms) { return !ms.empty() && ms.back().msg == WM_DISKPREP_RETURNED; },
      velor::testing::WaitCeilingMs(60000)));
  EXPECT_EQ(faults_.writes.load(), 11 * 101);  // 11 attempts of 101 writes each
  const auto done = target->MessagesOf(WM_DISKPREP_DONE);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].wParam, 0u);
  EXPECT_EQ(done[0].lParam, 207);
  // Each attempt reports from 0 again.
  const auto progress = target->MessagesOf(WM_DISKPREP_PROGRESS);
  ASSERT_GT(progress.size(), 11u);
  size_t restarts = 0;
  for (size_t i = 1; i < progress.size(); ++i) restarts += progress[i].wParam < progress[i - 1].wParam;
  EXPECT_EQ(restarts, 10u);
  EXPECT_EQ(target->Messages().back().msg, WM_DISKPREP_RETURNED);
}

// What was written since the last flush (sector numbers) when the new boot
// sector, and when the first sector of the tables behind it, was written:
// what a card pulled at that moment may have kept or lost, in any order.
struct Unflushed {
  std::vector<uint64_t> at_boot{~uint64_t{0}};
  std::vector<uint64_t> at_tables{~uint64_t{0}};
};

// A handle whose program is gone after `limit` writes: what was written
// stays on the card, nothing after it is. It notes what was unflushed as
// the tables and the new boot sector were written.
class CutShort : public ForwardingDiskHandle {
 public:
  CutShort(std::unique_ptr<DiskHandle> inner, int limit, Unflushed* unflushed)
      : ForwardingDiskHandle(std::move(inner)), limit_(limit), noted_(unflushed) {}
  bool WriteAt(uint64_t off, const void* buf, uint64_t len) override {
    if (off == 8192 * 512 && std::memcmp(buf, "\xEB\x58\x90", 3) == 0) noted_->at_boot = unflushed_;
    if (off == 8193 * 512 && !tables_begun_) {
      tables_begun_ = true;
      noted_->at_tables = unflushed_;
    }
    if (!Count(off)) return false;
    return ForwardingDiskHandle::WriteAt(off, buf, len);
  }
  bool ZeroAt(uint64_t off, uint64_t len) override { return Count(off) && ForwardingDiskHandle::ZeroAt(off, len); }
  bool Flush() override {
    unflushed_.clear();
    return ForwardingDiskHandle::Flush();
  }

 private:
  bool Count(uint64_t off) {
    if (writes_++ >= limit_) return false;
    unflushed_.push_back(off / 512);
    return true;
  }
  int limit_;
  int writes_ = 0;
  bool tables_begun_ = false;
  std::vector<uint64_t> unflushed_;
  Unflushed* noted_;
};

// A card formatted before, whose FAT holds chains, is formatted again and
// the program is gone after each number of writes in turn: until the format
// is whole, the card shows either its old file system as it was or no boot
// sector where its file system begins, never a boot sector over tables half
// written, which would be taken for a formatted card. The boot sector goes
// out behind a flush of everything else (its backup alone is written with
// it), and the tables behind a flush of the old boot sector's clearing, so a
// card pulled mid-format, which may keep any of the writes since the last
// flush and lose the others, is no different.
TEST(Fat32Writer, AFormatCutShortLeavesNoBootSectorOverHalfWrittenTables) {
  FakeCard card(kCardSectors);
  ASSERT_EQ(CSD_Manager().LowLevelFormat(card.Drive()), 1000);
  const std::string chains(512, '\x5A');
  card.WriteSectors(8225, chains);  // the old FAT's second sector
  auto boot_sector = [&] { return card.ReadSectors(8192, 1).substr(0, 3) == "\xEB\x58\x90"; };
  ASSERT_TRUE(boot_sector());
  for (int limit = 0;; ++limit) {
    SCOPED_TRACE(::testing::Message() << "cut after " << limit << " writes");
    Unflushed unflushed;
    SetDiskHandleWrapperForTesting([&](std::unique_ptr<DiskHandle> h) -> std::unique_ptr<DiskHandle> {
      return std::make_unique<CutShort>(std::move(h), limit, &unflushed);
    });
    const int code = CSD_Manager().LowLevelFormat(card.Drive());
    SetDiskHandleWrapperForTesting(nullptr);
    if (code == 1000) {
      EXPECT_EQ(unflushed.at_boot, std::vector<uint64_t>{8192 + 6});
      EXPECT_EQ(unflushed.at_tables, std::vector<uint64_t>{});
      EXPECT_GT(limit, 10);
      break;
    }
    if (boot_sector()) ASSERT_EQ(card.ReadSectors(8225, 1), chains);
    ASSERT_LT(limit, 1000);
  }
  EXPECT_TRUE(boot_sector());
  EXPECT_NE(card.ReadSectors(8225, 1), chains);
}

// A disk of 4096-byte sectors has no layout here: 103, nothing written.
TEST_F(FaultyCard, LargeSectorDiskIsRefused) {
  class BigSectors : public ForwardingDiskHandle {
   public:
    using ForwardingDiskHandle::ForwardingDiskHandle;
    uint32_t SectorSize() const override { return 4096; }
  };
  SetDiskHandleWrapperForTesting([](std::unique_ptr<DiskHandle> h) -> std::unique_ptr<DiskHandle> {
    return std::make_unique<BigSectors>(std::move(h));
  });
  const std::string before = card_.Hash();
  EXPECT_EQ(CSD_Manager().LowLevelFormat(card_.Drive()), 103);
  EXPECT_EQ(CSD_Manager().AndroidFormat(card_.Drive()), 103);
  EXPECT_EQ(card_.Hash(), before);
}

// A file system that would not fit the disk is not started: the writer
// checks the whole region before its first write.
TEST(Fat32Writer, RegionBeyondTheDiskWritesNothing) {
  FakeCard small(1 << 20);  // 512 MiB
  const auto layout = CSD_Manager::ComputeLayout(4 << 20);  // a layout for 2 GiB
  ASSERT_TRUE(layout);
  CSD_Manager m;
  Sector boot{};
  m.BuildBootSector(boot, *layout);
  CardDrive drive;
  ASSERT_EQ(ResolveCard(small.Drive(), &drive), 1);
  auto small_disk = OpenDiskExclusive(drive);
  ASSERT_TRUE(small_disk);
  const std::string before = small.Hash();
  uint64_t next = 0;
  EXPECT_EQ(m.WriteFat32(boot, *small_disk, (1 << 20) - 100, &next), 201);
  EXPECT_EQ(m.WriteFat32(boot, *small_disk, ~uint64_t{0} - 10, &next), 201);
  small_disk.reset();
  EXPECT_EQ(small.Hash(), before);
}

}  // namespace
}  // namespace velor::diskprep
