// Real cards (loop devices, root only) through both backends: directly, and
// through a real udisks2 daemon as a user's program reaches them. After each
// outcome of a format the card is mounted again (where it was, or where
// udisks2 mounts cards) and the end message says where; where this kernel
// cannot mount FAT, the mount is asked for the new partition and its failure
// is reported. Without root or without the daemons these tests are skipped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "common/platform/blockdev.h"
#include "diskprep/Diskprep.h"
#include "diskprep/SD_Manager.h"
#include "diskprep/SystemFormat.h"
#include "diskprep/tests/card_fixture.h"
#include "diskprep/tests/udisks_stack.h"
#include "tests/support/wait_scale.h"

namespace velor::diskprep {
namespace {

using platform::DiskBackend;
using platform::Message;
using testing::Done;
using testing::DoneRoot;
using testing::Output;
using testing::LoopCard;
using testing::RunTool;


// Where a partition is mounted now, from the machine's mount table.
std::string MountPointOf(const std::string& node) {
  struct stat st {};
  if (::stat(node.c_str(), &st) != 0) return "";
  for (const auto& m : platform::ReadMountTable())
    if (m.major == major(st.st_rdev) && m.minor == minor(st.st_rdev)) return m.mount_point;
  return "";
}

const char* Name(DiskBackend b) { return b == DiskBackend::kDirect ? "direct" : "udisks2"; }

class RealCard : public ::testing::TestWithParam<DiskBackend> {
 protected:
  void SetUp() override {
    if (std::string why = testing::LoopDevicesMissing(); !why.empty()) GTEST_SKIP() << why;
    if (GetParam() == DiskBackend::kUdisks) {
      if (std::string why = stack_.Start(); !why.empty()) GTEST_SKIP() << why;
    }
    platform::SetDiskBackendForTesting(GetParam());
  }
  void TearDown() override {
    SetDiskHandleWrapperForTesting(nullptr);
    card_.reset();
    platform::SetDiskBackendForTesting(std::nullopt);
    stack_.Stop();
  }
  // A card of `mib` MiB with one partition from sector 2048 holding `fs`
  // ("ext4", "fat16", "fat32" or "" for none).
  LoopCard& MakeCard(uint64_t mib, const std::string& fs = "", const std::string& label = "",
                     bool partitions = true) {
    card_ = std::make_unique<LoopCard>(dir_.path() / "card.img", mib * 2048, partitions);
    EXPECT_TRUE(card_->ok());
    if (!partitions || !card_->ok()) return *card_;
    const auto table = RunTool({"sh", "-c", "echo 'start=2048, type=c' | sfdisk -q " + card_->device()});
    EXPECT_EQ(table.status, 0) << table.output;
    card_->Reread();
    const std::string part = card_->Partition(1);
    ToolResult r{0, ""};
    if (fs == "ext4") r = RunTool({"mkfs.ext4", "-q", "-F", "-L", label.empty() ? "OLDCARD" : label, part});
    if (fs == "fat16" || fs == "fat32") r = RunTool({"mkfs.fat", "-F", fs.substr(3), part});
    EXPECT_EQ(r.status, 0) << r.output;
    if (!label.empty() && fs != "ext4") {
      auto dev = platform::BlockDevice::Open(part, true);
      EXPECT_TRUE(dev);
      if (dev) {
        DiskHandle h(std::move(dev));
        EXPECT_TRUE(WriteFatLabel(h, 0, label));
      }
    }
    testing::SettleUdev(card_->Partition(1));
    return *card_;
  }
  fs::path MountFirst() {
    const fs::path where = dir_.path() / "card";
    fs::create_directories(where);
    EXPECT_EQ(::mount(card_->Partition(1).c_str(), where.c_str(), "ext4", 0, nullptr), 0) << std::strerror(errno);
    return where;
  }
  using ToolResult = testing::ToolResult;
  testing::UdisksStack stack_;
  velor::testing::TempDir dir_;
  std::unique_ptr<LoopCard> card_;
};

struct LowCase {
  const char* name;
  uint64_t mib;
  int fail_boot_writes;  // -1: every write of the new boot sector fails
  uint64_t ok;
  int64_t code;
};

// A card mounted from an ext4 volume, named by its mount root or by its
// device, through each outcome of the low-level format.
TEST_P(RealCard, FormatLowOutcomesLeaveTheCardMounted) {
  const bool vfat = testing::KernelHasVfat();
  for (const LowCase& c : {LowCase{"success", 600, 0, 1, 0}, LowCase{"retried success", 600, kWriteAttempts, 1, 0},
                           LowCase{"too small", 200, 0, 0, 103},
                           LowCase{"boot sector never written", 600, -1, 0, 201}}) {
    for (const bool by_root : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (by_root ? ", by mount root" : ", by device") + ", " + Name(GetParam()));
      LoopCard& card = MakeCard(c.mib, "ext4");
      const fs::path where = MountFirst();
      testing::Faults faults;
      faults.sector = 8192;
      faults.fail_writes = c.fail_boot_writes;
      SetDiskHandleWrapperForTesting([&](std::unique_ptr<DiskHandle> h) -> std::unique_ptr<DiskHandle> {
        return std::make_unique<testing::FaultyDisk>(std::move(h), &faults);
      });
      const auto ms = testing::RunToEnd(&Format_Low, by_root ? where.string() : card.device());
      SetDiskHandleWrapperForTesting(nullptr);
      SCOPED_TRACE(Output(ms));  // a failed attempt says which step failed
      testing::ExpectEnd(ms, c.ok, c.code);
      const std::string part = card.Partition(1), now = MountPointOf(part), root = DoneRoot(ms);
      if (c.code == 201) {
        // Nothing mountable is left, and the report says so.
        EXPECT_EQ(now, "");
        EXPECT_EQ(root, "");
        EXPECT_NE(Output(ms).find("no file system to mount on " + part), std::string::npos) << Output(ms);
      } else if (c.ok && !vfat) {
        // This kernel mounts no FAT: the mount was asked for the new
        // partition, and its failure is in the report.
        EXPECT_EQ(now, "");
        EXPECT_EQ(root, "");
        EXPECT_NE(Output(ms).find(part), std::string::npos) << Output(ms);
      } else {
        EXPECT_NE(now, "") << Output(ms);
        EXPECT_EQ(root, now);
        if (GetParam() == DiskBackend::kDirect) {
          EXPECT_EQ(now, where.string());
        }
      }
      card_.reset();
    }
  }
}

// A handle that, once let go, leaves its disk claimed a moment longer by
// someone else, as udisksd's own copy of a descriptor it handed over may be.
class LingeringClaim : public ForwardingDiskHandle {
 public:
  LingeringClaim(std::unique_ptr<DiskHandle> inner, std::string disk, std::mutex* mu,
                 std::vector<std::thread>* holds)
      : ForwardingDiskHandle(std::move(inner)), disk_(std::move(disk)), mu_(mu), holds_(holds) {}
  ~LingeringClaim() override {
    CloseInner();
    // udisksd may still hold its own copy of a descriptor it handed over
    // (a claim of the kind this one stands in for): ours is taken once that
    // one has gone, or the test would lose its claim to a busy machine.
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(velor::testing::WaitCeilingMs(30000));
    int fd = -1;
    while ((fd = ::open(disk_.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC)) < 0 && errno == EBUSY &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (fd < 0) return;
    std::lock_guard lock(*mu_);
    holds_->emplace_back([fd] {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      ::close(fd);
    });
  }

 private:
  std::string disk_;
  std::mutex* mu_;
  std::vector<std::thread>* holds_;
};

// Format_Low of the card's mount root, every disk handle it opens left
// claimed a moment by someone else once it is let go (each over `faults`
// when given); the messages, once every claim has ended.
std::vector<Message> FormatLowLeavingClaims(const LoopCard& card, const fs::path& where,
                                            testing::Faults* faults = nullptr) {
  std::mutex mu;
  std::vector<std::thread> holds;
  SetDiskHandleWrapperForTesting([&](std::unique_ptr<DiskHandle> h) -> std::unique_ptr<DiskHandle> {
    if (faults) h = std::make_unique<testing::FaultyDisk>(std::move(h), faults);
    return std::make_unique<LingeringClaim>(std::move(h), card.device(), &mu, &holds);
  });
  const auto ms = testing::RunToEnd(&Format_Low, where.string());
  SetDiskHandleWrapperForTesting(nullptr);
  std::lock_guard lock(mu);
  for (std::thread& t : holds) t.join();
  EXPECT_FALSE(holds.empty()) << "no claim was left behind";
  return ms;
}

// The card is mounted again although its disk stays claimed a moment after
// the format let it go: the mount waits the claim out, and the end says where.
TEST_P(RealCard, TheRemountWaitsOutAClaimThatLingers) {
  LoopCard& card = MakeCard(200, "ext4");  // too small: the format fails at once
  const auto ms = FormatLowLeavingClaims(card, MountFirst());
  testing::ExpectEnd(ms, 0, 103);
  const std::string now = MountPointOf(card.Partition(1));
  EXPECT_NE(now, "") << Output(ms);
  EXPECT_EQ(DoneRoot(ms), now) << Output(ms);
}

// The first attempt fails once it has written the table; its disk is then
// held a moment, as the re-reading of the table and udev's probes after it
// hold a disk: the next attempt waits that out and formats the card, where
// it took the hold for a card someone else keeps and failed as busy.
TEST_P(RealCard, TheNextAttemptWaitsOutTheHoldAfterAFailedOne) {
  LoopCard& card = MakeCard(600, "ext4");
  testing::Faults faults;
  faults.sector = 8192;
  faults.fail_writes = kWriteAttempts;  // the first attempt's boot sector, every try
  const auto ms = FormatLowLeavingClaims(card, MountFirst(), &faults);
  SCOPED_TRACE(Output(ms));
  testing::ExpectEnd(ms, 1, 0);
  EXPECT_NE(Output(ms).find("writing the old boot sector (sector 8192) failed"), std::string::npos);
}

// A handle whose disk's first partition is held open by someone else for a
// moment when the partitions are read again, as udev's probe holds it after
// a writer closed the disk.
class PartitionHeldAMoment : public ForwardingDiskHandle {
 public:
  PartitionHeldAMoment(std::unique_ptr<DiskHandle> inner, std::string partition, std::vector<std::thread>* holds)
      : ForwardingDiskHandle(std::move(inner)), partition_(std::move(partition)), holds_(holds) {}
  bool RereadPartitions() override {
    const int fd = ::open(partition_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      holds_->emplace_back([fd] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::close(fd);
      });
    }
    return ForwardingDiskHandle::RereadPartitions();
  }

 private:
  std::string partition_;
  std::vector<std::thread>* holds_;
};

// Where a partition starts on its disk, as the kernel lists it; 0 if none.
uint64_t KernelPartitionStart(const std::string& node) {
  const std::string name = node.substr(node.find_last_of('/') + 1);
  std::ifstream in("/sys/class/block/" + name + "/start");
  uint64_t start = 0;
  in >> start;
  return start;
}

// The kernel lists the partition the format wrote, not the old one, though
// the old one was held open a moment when the table was read again: the old
// ext4 volume is not what gets mounted after a failed format.
TEST_P(RealCard, ThePartitionsAreReadAgainThoughOneIsHeldAMoment) {
  LoopCard& card = MakeCard(600, "ext4");
  const fs::path where = MountFirst();
  ASSERT_EQ(KernelPartitionStart(card.Partition(1)), 2048u);
  std::vector<std::thread> holds;
  testing::Faults faults;
  faults.sector = 8192;
  faults.fail_writes = -1;
  SetDiskHandleWrapperForTesting([&](std::unique_ptr<DiskHandle> h) -> std::unique_ptr<DiskHandle> {
    auto faulty = std::make_unique<testing::FaultyDisk>(std::move(h), &faults);
    return std::make_unique<PartitionHeldAMoment>(std::move(faulty), card.Partition(1), &holds);
  });
  const auto ms = testing::RunToEnd(&Format_Low, card.device());
  SetDiskHandleWrapperForTesting(nullptr);
  for (std::thread& t : holds) t.join();
  ASSERT_FALSE(holds.empty()) << "the partitions were never read again";
  testing::ExpectEnd(ms, 0, 201);
  EXPECT_EQ(KernelPartitionStart(card.Partition(1)), 8192u);
  EXPECT_EQ(MountPointOf(card.Partition(1)), "") << Output(ms);
  EXPECT_EQ(DoneRoot(ms), "") << Output(ms);
}

// A card nobody mounted: the format does not wait for a partition it will
// not mount (a loop device without partition scanning has none).
TEST_P(RealCard, FormatLowOfAnUnmountedCardWaitsForNothing) {
  LoopCard& card = MakeCard(600, "", "", /*partitions=*/false);
  const uint64_t before = testing::SleptMs();
  testing::ExpectEnd(testing::RunToEnd(&Format_Low, card.device()), 1, 0);
  // The pause after the layout and the one before the end.
  EXPECT_EQ(testing::SleptMs() - before, 200u);
}

TEST_P(RealCard, CardHeldBySomeoneElseIsNotWritten) {
  LoopCard& card = MakeCard(600, "fat32");
  const std::string before = RunTool({"sh", "-c", "head -c 33554432 " + card.device() + " | sha1sum"}).output;
  const int held = ::open(card.device().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
  ASSERT_GE(held, 0);
  testing::ExpectEnd(testing::RunToEnd(&Format_Low, card.device()), 0, 103);
  const auto ex = testing::RunToEnd(&FormatEx, card.device());
  ::close(held);
  ASSERT_NE(Done(ex), nullptr);
  EXPECT_EQ(Done(ex)->lParam, 8);
  EXPECT_EQ(ex.back().lParam, 16);
  EXPECT_EQ(RunTool({"sh", "-c", "head -c 33554432 " + card.device() + " | sha1sum"}).output, before);
}

// The system routine has nothing for ext4: it fails before it unmounts
// anything, and the card stays mounted where it was, which the end says.
TEST_P(RealCard, FormatExOfAnExt4CardLeavesItMountedAndSaysWhere) {
  LoopCard& card = MakeCard(300, "ext4");
  const fs::path where = MountFirst();
  const auto ms = testing::RunToEnd(&FormatEx, card.device());
  ASSERT_NE(Done(ms), nullptr);
  EXPECT_EQ(Done(ms)->lParam, 7);
  EXPECT_EQ(Output(ms).find("busy"), std::string::npos) << Output(ms);
  EXPECT_EQ(MountPointOf(card.Partition(1)), where.string());
  EXPECT_EQ(DoneRoot(ms), where.string()) << Output(ms);
}

struct KeepCase {
  const char* name;
  uint64_t mib;
  const char* fs;
  std::string label;
  const char* version;
};

// The system routine keeps the FAT size and the label's bytes.
TEST_P(RealCard, FormatExKeepsTypeAndLabelBytes) {
  for (const KeepCase& c : {KeepCase{"fat16 of 256 MiB", 256, "fat16", "\xC4\xAB\xB5\xE5", "FAT16"},
                            KeepCase{"fat16 of 1 GiB", 1024, "fat16", "\xC1\xF6MAP", "FAT16"},
                            KeepCase{"fat32", 1024, "fat32", "VELORCARD", "FAT32"}}) {
    SCOPED_TRACE(std::string(c.name) + ", " + Name(GetParam()));
    LoopCard& card = MakeCard(c.mib, c.fs, c.label);
    const auto ms = testing::RunToEnd(&FormatEx, card.device());
    SCOPED_TRACE(Output(ms));
    testing::ExpectEnd(ms, 1, 0);
    const std::string part = card.Partition(1);
    const auto probe = RunTool({"blkid", "-p", "-o", "udev", part}).output;
    EXPECT_EQ(testing::UdevField(probe, "ID_FS_VERSION"), c.version) << probe;
    EXPECT_EQ(testing::UdevField(probe, "ID_FS_LABEL_FATBOOT_ENC"), c.label) << probe;
    EXPECT_EQ(testing::UdevField(probe, "ID_FS_LABEL_ENC"), c.label) << probe;
    EXPECT_EQ(testing::FsckProblems(part, c.label != "VELORCARD"), "");
    card_.reset();
  }
}

// The label a formatted card gets from the upgrade: the file system's own
// label (what blkid reads), mounted or not.
TEST_P(RealCard, SetLabelNamesTheVolume) {
  for (bool mounted : {false, true}) {
    SCOPED_TRACE(std::string(mounted ? "mounted, " : "unmounted, ") + Name(GetParam()));
    LoopCard& card = MakeCard(600, "fat32", "OLDCARD");
    const std::string part = card.Partition(1);
    if (mounted) {
      const fs::path where = dir_.path() / "card";
      fs::create_directories(where);
      if (::mount(part.c_str(), where.c_str(), "vfat", 0, nullptr) != 0) {
        ASSERT_EQ(errno, ENODEV) << std::strerror(errno);
        std::cout << "the mounted case is not run: this kernel has no vfat" << std::endl;
        card_.reset();
        continue;
      }
    }
    const auto ref = platform::DiskOfPath(part);
    ASSERT_TRUE(ref);
    const auto access = platform::AccessFor(*ref);
    ASSERT_TRUE(access);
    const platform::AccessResult r = access->SetLabel(part, "VELOR");
    EXPECT_TRUE(r) << r.message;
    card.UnmountAll();
    testing::SettleUdev(part);
    const auto probe = RunTool({"blkid", "-p", "-o", "udev", part}).output;
    EXPECT_EQ(testing::UdevField(probe, "ID_FS_LABEL_ENC"), "VELOR") << probe;
    EXPECT_EQ(testing::FsckProblems(part, false), "");
    card_.reset();
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, RealCard, ::testing::Values(DiskBackend::kDirect, DiskBackend::kUdisks),
                         [](const auto& p) { return std::string(p.param == DiskBackend::kDirect ? "Direct" : "Udisks2"); });

// A user whom udisks2's policy refuses (no polkit agent, no rights): every
// operation ends with its access failure, nothing is written, nothing hangs.
TEST(UdisksRefusal, AUserWithoutRightsGetsTheAccessFailure) {
  if (std::string why = testing::LoopDevicesMissing(); !why.empty()) GTEST_SKIP() << why;
  testing::UdisksStack stack;
  if (std::string why = stack.Start(); !why.empty()) GTEST_SKIP() << why;
  velor::testing::TempDir dir;
  LoopCard card(dir.path() / "card.img", 600 * 2048, true);
  ASSERT_TRUE(card.ok());
  ASSERT_EQ(RunTool({"sh", "-c", "echo 'start=2048, type=c' | sfdisk -q " + card.device()}).status, 0);
  card.Reread();
  ASSERT_EQ(RunTool({"mkfs.fat", "-F", "32", "-n", "OLDCARD", card.Partition(1)}).status, 0);
  testing::SettleUdev(card.Partition(1));
  const std::string before = RunTool({"sh", "-c", "head -c 33554432 " + card.device() + " | sha1sum"}).output;
  struct Case {
    const char* what;
    std::string want;
  };
  for (const Case& c : {Case{"FormatEx", "DONE 0 8\nRETURNED 0 16\n"}, Case{"Format_Low", "DONE 0 103\nRETURNED 0 0\n"},
                        Case{"FormatAndroid", "DONE 0 103\nRETURNED 0 0\n"}, Case{"Clear_MBR", "RESULT 0\n"}}) {
    SCOPED_TRACE(c.what);
    const auto r = RunTool({"env", "DBUS_SYSTEM_BUS_ADDRESS=" + stack.address(), AS_USER_PROGRAM, "65534", c.what,
                            card.device(), card.disk()});
    EXPECT_EQ(r.status, 0) << r.output;
    std::string ends;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("OUTPUT ", 0) != 0) ends += line + "\n";
    EXPECT_EQ(ends, c.want) << r.output;
  }
  EXPECT_EQ(RunTool({"sh", "-c", "head -c 33554432 " + card.device() + " | sha1sum"}).output, before);
}

}  // namespace
}  // namespace velor::diskprep
