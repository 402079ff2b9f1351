// Disks from the mount table and sysfs (fake ones written by the test), and
// the bounds and exclusivity of a raw handle.
#include "common/platform/blockdev.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <vector>

#include "tests/support/temp_dir.h"

namespace velor::platform {
namespace {

// Builds a small sysfs tree in a temporary folder and points the block-device code at it. Device
// numbers lead to disks through links named major:minor under dev/block, as in the real sysfs. A
// test changes tables_ where it needs to, then calls Write, which puts the tables in force.
class FakeSystem : public ::testing::Test {
 protected:
  // sda (sda1, sda2) under a device-mapper volume dm-0; sdb (sdb1); mmcblk0 (mmcblk0p1).
  void SetUp() override {
    Disk("sda", 8, 0, {{"sda1", 1}, {"sda2", 2}}, "0");
    Disk("sdb", 8, 16, {{"sdb1", 17}}, "1");
    Disk("mmcblk0", 179, 0, {{"mmcblk0p1", 1}}, "0");
    const fs::path dm = sys() / "block" / "dm-0";
    fs::create_directories(dm / "slaves");
    // The volume's slaves folder names the partition it lies on, so a walk from 254:0 goes to sda2
    // and from there to the disk sda.
    fs::create_directory_symlink(sys() / "block" / "sda" / "sda2", dm / "slaves" / "sda2");
    fs::create_directory_symlink(dm, sys() / "dev" / "block" / "254:0");
    tables_.mountinfo = dir_ / "mountinfo";
    tables_.swaps = dir_ / "swaps";
    tables_.sysfs = sys();
    tables_.dev = dir_ / "dev";
    // These calls come after the paths in tables_ are filled in, because Write also hands tables_
    // over.
    Write("swaps", "Filename\tType\tSize\tUsed\tPriority\n");
    Write("mountinfo", "");
  }
  // The override outlives the fixture object, so it is taken back here; a later test would
  // otherwise look into a deleted temporary folder.
  void TearDown() override { SetBlockTablesForTesting(std::nullopt); }

  fs::path sys() const { return dir_ / "sys"; }
  // The number paired with a partition is its full device minor, not its place on the disk: sdb1
  // is 17, giving 8:17, while its "partition" file says 1.
  void Disk(const std::string& name, unsigned major, unsigned minor,
            const std::vector<std::pair<std::string, unsigned>>& parts, const std::string& removable) {
    const fs::path d = sys() / "block" / name;
    fs::create_directories(d);
    std::ofstream(d / "removable") << removable << "\n";
    fs::create_directories(sys() / "dev" / "block");
    fs::create_directory_symlink(d, sys() / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor)));
    int n = 1;
    for (const auto& [part, pminor] : parts) {
      fs::create_directories(d / part);
      // Partition numbers follow the order of the list, starting at 1 for each disk.
      std::ofstream(d / part / "partition") << n++ << "\n";
      fs::create_directory_symlink(d / part,
                                   sys() / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(pminor)));
    }
  }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
    // Handing the tables over with each file means that a change to tables_, such as a new image,
    // must be made before the next Write to go along with it.
    SetBlockTablesForTesting(tables_);
  }
  velor::testing::TempDir dir_;
  BlockTables tables_;
};

// The first line has an optional field (shared:1) before the lone dash and the second has none, so
// the type and source must be found from the dash and not by counting fields. \040 is the octal
// escape for a space, and the malformed line is skipped without losing the others.
TEST_F(FakeSystem, MountTableFields) {
  Write("mountinfo",
        "36 25 8:17 / /media/u/MY\\040CARD rw,nosuid shared:1 - vfat /dev/sdb1 rw,uid=1000,gid=1000\n"
        "37 25 254:0 / / rw - ext4 /dev/mapper/root rw\n"
        "broken line\n");
  const auto t = ReadMountTable();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].mount_point, "/media/u/MY CARD");
  EXPECT_EQ(t[0].major, 8u);
  EXPECT_EQ(t[0].minor, 17u);
  EXPECT_EQ(t[0].fs_type, "vfat");
  EXPECT_EQ(t[0].source, "/dev/sdb1");
  EXPECT_EQ(t[0].super_options, "rw,uid=1000,gid=1000");
  EXPECT_EQ(t[1].mount_point, "/");
}

// A partition (8:17) and its whole disk (8:16) both give sdb, the mapped volume gives the disk
// under it, and a number without a sysfs entry gives an empty list.
TEST_F(FakeSystem, DisksBelowLayers) {
  EXPECT_EQ(DisksOfDevice(8, 17), std::vector<std::string>{"sdb"});
  EXPECT_EQ(DisksOfDevice(8, 16), std::vector<std::string>{"sdb"});
  EXPECT_EQ(DisksOfDevice(254, 0), std::vector<std::string>{"sda"});
  EXPECT_TRUE(DisksOfDevice(9, 9).empty());
}

TEST_F(FakeSystem, SystemFolderOnTheDisk) {
  struct Case {
    const char* mountinfo;
    const char* swaps;
    bool sda, sdb;
  };
  // The last case shows that folder names are compared whole: /bootstrap begins with /boot but is
  // no system folder.
  const Case cases[] = {
      {"1 0 254:0 / / rw - ext4 /dev/mapper/root rw\n", "", true, false},  // root through device mapper
      {"1 0 8:17 / /boot/efi rw - vfat /dev/sdb1 rw\n", "", false, true},
      {"1 0 8:17 / /usr rw - ext4 /dev/sdb1 rw\n", "", false, true},
      {"1 0 8:17 / /home rw - ext4 /dev/sdb1 rw\n", "", false, true},
      {"1 0 8:17 / /media/card rw - vfat /dev/sdb1 rw\n", "", false, false},  // a card mounted as a card
      {"1 0 8:17 / /bootstrap rw - vfat /dev/sdb1 rw\n", "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mountinfo);
    Write("mountinfo", c.mountinfo);
    EXPECT_EQ(DiskHoldsSystemFolder("sda"), c.sda);
    EXPECT_EQ(DiskHoldsSystemFolder("sdb"), c.sdb);
  }
  // A swap area on an image standing for sdb.
  const fs::path img = dir_.Write("sdb.img", std::string(1024, '\0'));
  tables_.images["sdb"] = img;
  // With the mount table emptied, the swap line alone can make sdb a system disk. It names the
  // image's path, so the match has to go through tables_.images and not through a /dev name.
  Write("mountinfo", "");
  Write("swaps", "Filename\tType\tSize\tUsed\tPriority\n" + img.string() + "\tpartition\t4\t0\t-2\n");
  EXPECT_TRUE(DiskHoldsSystemFolder("sdb"));
  EXPECT_FALSE(DiskHoldsSystemFolder("sda"));
}

// sdb is removable by its sysfs flag of 1, while mmcblk0 counts as removable although its flag is
// 0. An empty name, or one that would climb out of the block folder, is answered with false.
TEST_F(FakeSystem, Removable) {
  EXPECT_TRUE(IsRemovableDisk("sdb"));
  EXPECT_FALSE(IsRemovableDisk("sda"));
  EXPECT_TRUE(IsRemovableDisk("mmcblk0"));  // SD cards, whatever sysfs says
  EXPECT_FALSE(IsRemovableDisk("../sdb"));
  EXPECT_FALSE(IsRemovableDisk(""));
}

TEST_F(FakeSystem, DiskOfMountRootAndImage) {
  const fs::path mnt = dir_.path() / "card";
  fs::create_directory(mnt);
  const fs::path img = dir_.Write("sdb.img", std::string(1024, '\0'));
  tables_.images["sdb"] = img;
  Write("mountinfo", "1 0 8:17 / " + mnt.string() + " rw - vfat /dev/sdb1 rw\n");
  // The mount root leads by its device number 8:17 to sdb1 and so to sdb, whose path is the image
  // that stands for it.
  auto ref = DiskOfPath(mnt);
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->disk, "sdb");
  EXPECT_EQ(ref->partition, "sdb1");
  EXPECT_EQ(ref->partition_number, 1);
  EXPECT_EQ(ref->disk_path, img);
  EXPECT_TRUE(ref->image);
  // The image's own path means the whole disk, so no partition is named.
  ref = DiskOfPath(img);
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->disk, "sdb");
  EXPECT_TRUE(ref->partition.empty());
  EXPECT_EQ(MountsOnDisk("sdb").size(), 1u);
  // Folders that are no mount root, files that stand for no disk.
  EXPECT_FALSE(DiskOfPath(dir_.path()));
  EXPECT_FALSE(DiskOfPath(dir_.Write("other.img", "x")));
  EXPECT_FALSE(DiskOfPath(dir_.path() / "missing"));
}

// An access whose unmounts answer from a script: each answer is given once,
// and an answer of success takes the card's mount out of the table.
class ScriptedUnmounts : public DiskAccess {
 public:
  ScriptedUnmounts(std::vector<AccessResult> answers, std::function<void()> unmounted)
      : answers_(std::move(answers)), unmounted_(std::move(unmounted)) {}
  DiskBackend Backend() const override { return DiskBackend::kUdisks; }
  std::optional<VolumeId> Identify(const fs::path&, uint64_t, uint64_t) override { return std::nullopt; }
  std::unique_ptr<BlockDevice> OpenRead(const fs::path&) override { return nullptr; }
  AccessResult Unmount(const MountEntry&) override {
    // Past the end of the script the answer is a default AccessResult, which counts as success; a
    // script therefore lists just the refusals that come first.
    const AccessResult r = calls < answers_.size() ? answers_[calls] : AccessResult{};
    ++calls;
    if (r) unmounted_();
    return r;
  }
  std::unique_ptr<BlockDevice> Open(const fs::path&, bool, AccessResult*) override { return nullptr; }
  AccessResult Mount(const fs::path&, uint64_t, const fs::path&, const std::string&, const std::string&,
                     fs::path*) override {
    return {AccessResult::kUnsupported, ""};
  }
  AccessResult Format(const VolumeFormat&, const std::function<void(const std::string&)>&) override {
    return {AccessResult::kUnsupported, ""};
  }
  AccessResult SetLabel(const fs::path&, const std::string&) override { return {AccessResult::kUnsupported, ""}; }
  // Counts every ask, including those answered after the script has run out.
  size_t calls = 0;

 private:
  std::vector<AccessResult> answers_;
  std::function<void()> unmounted_;
};

// udisks2 does not know a card that appeared a moment ago until it has
// handled udev's news of it: the unmount asks again. Any other refusal ends
// the unmount at once, with what the system said.
TEST_F(FakeSystem, UnmountAsksAgainWhileTheDeviceIsNotYetKnown) {
  const std::string mounted = "1 0 8:17 / " + (dir_.path() / "card").string() + " rw - vfat /dev/sdb1 rw\n";
  const AccessResult unknown{AccessResult::kNotFound, "udisks2 does not know /dev/sdb1"};
  const AccessResult refused{AccessResult::kDenied, "unmount: not authorised"};
  struct Case {
    const char* name;
    std::vector<AccessResult> answers;
    bool ok;
    size_t calls;
  };
  // Two unknown answers are followed by the default success, hence three calls. A refusal ends the
  // asking where it stands: after one call, or after two when an unknown came first.
  for (const Case& c : {Case{"known at the third ask", {unknown, unknown}, true, 3},
                        Case{"refused", {refused}, false, 1},
                        Case{"unknown, then refused", {unknown, refused}, false, 2}}) {
    SCOPED_TRACE(c.name);
    // Each case needs the card mounted again, since a successful one before it has emptied the
    // table.
    Write("mountinfo", mounted);
    ScriptedUnmounts access(c.answers, [&] { Write("mountinfo", ""); });
    const AccessResult r = UnmountDisk("sdb", access);
    EXPECT_EQ(static_cast<bool>(r), c.ok) << r.message;
    EXPECT_EQ(access.calls, c.calls);
    if (!c.ok) {
      EXPECT_EQ(r.message, c.answers.back().message);
    }
  }
}

TEST(BlockDevice, AccessStaysInsideTheDevice) {
  velor::testing::TempDir dir;
  const fs::path img = dir.Write("d.img", std::string(4096, 'a'));
  auto dev = BlockDevice::Open(img, true);
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->SizeBytes(), 4096u);
  EXPECT_EQ(dev->LogicalSectorSize(), 512u);
  const std::string b(512, 'b');
  // The last sector that fits: 3584 + 512 = 4096, exactly the size.
  EXPECT_TRUE(dev->WriteAt(3584, b.data(), 512));
  EXPECT_FALSE(dev->WriteAt(3585, b.data(), 512));       // one byte past the end
  // The offset is 2^64 - 11, and adding 512 wraps to 501, which a plain "end <= size" test would
  // let through.
  EXPECT_FALSE(dev->WriteAt(~uint64_t{0} - 10, b.data(), 512));  // wraps around
  EXPECT_FALSE(dev->ZeroAt(4096, 1));
  char buf[512];
  // A read that runs over the end (4000 + 512 = 4512) fails as a whole instead of returning the 96
  // bytes that are there.
  EXPECT_FALSE(dev->ReadAt(4000, buf, 512));
  dev.reset();
  // The refused writes neither lengthened the file nor changed a byte: just the last sector
  // differs from the start.
  EXPECT_EQ(fs::file_size(img), 4096u);
  EXPECT_EQ(dir.Read("d.img"), std::string(3584, 'a') + b);
}

TEST(BlockDevice, WritersAreExclusive) {
  velor::testing::TempDir dir;
  const fs::path img = dir.Write("d.img", std::string(4096, 'a'));
  auto first = BlockDevice::Open(img, true);
  ASSERT_TRUE(first);
  BlockDevice::OpenError err{};
  // The second writer is refused although it is in the same process, so the exclusion goes with
  // the open handle and not with the process.
  EXPECT_FALSE(BlockDevice::Open(img, true, &err));
  EXPECT_EQ(err, BlockDevice::OpenError::kBusy);
  EXPECT_TRUE(BlockDevice::Open(img, false));  // readers are not kept out
  // Destroying the handle gives up its claim, and the next writer gets in.
  first.reset();
  EXPECT_TRUE(BlockDevice::Open(img, true));
  EXPECT_FALSE(BlockDevice::Open(dir.path(), false, &err));  // a folder is no device
  EXPECT_FALSE(BlockDevice::Open(dir.path() / "missing", false, &err));
  EXPECT_EQ(err, BlockDevice::OpenError::kNotFound);
}

// Whether the page holding byte `at` of a file is in the page cache.
bool Cached(const fs::path& file, uint64_t at) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  const size_t size = static_cast<size_t>(fs::file_size(file));
  // Mapping the file loads none of its pages, so the probe does not itself bring in what it asks
  // about. The mapping stays valid after the descriptor is closed.
  void* map = fd >= 0 ? ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
  if (fd >= 0) ::close(fd);
  // A failed probe reads as "not cached". The test below also demands true before it drops the
  // cache, so a probe that always failed could not pass there.
  if (map == MAP_FAILED) return false;
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  unsigned char in = 0;
  // mincore wants an address on a page boundary, so the offset is rounded down: with 4096-byte
  // pages, 16896 / 4096 * 4096 = 16384.
  const bool ok = ::mincore(static_cast<char*>(map) + at / page * page, page, &in) == 0;
  ::munmap(map, size);
  // Only the lowest bit of the answer has a defined meaning.
  return ok && (in & 1);
}

// A read-back checks what reached the disk: dropping the cache of a single
// sector, wherever it lies in its page, leaves nothing of it to be read from
// memory.
TEST(BlockDevice, DroppingOneSectorsCacheHasItReadFromTheDisk) {
  velor::testing::TempDir dir;
  struct statfs sfs {};
  ASSERT_EQ(::statfs(dir.path().c_str(), &sfs), 0);
  // On tmpfs the page cache is the storage itself, so there is nothing behind it to read back.
  if (sfs.f_type == TMPFS_MAGIC) GTEST_SKIP() << "a tmpfs file has no disk to read from";
  const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  const fs::path img = dir.Write("d.img", std::string(8 * page, 'a'));
  auto dev = BlockDevice::Open(img, true);
  ASSERT_TRUE(dev);
  const std::string b(512, 'b');
  // A sector at the start of a page, one inside a page and one at the very end of a page; with
  // 4096-byte pages these are 8192, 16896 and 28160.
  for (const uint64_t at : {2 * page, 4 * page + 512, 7 * page - 512}) {
    SCOPED_TRACE(at);
    ASSERT_TRUE(dev->WriteAt(at, b.data(), b.size()));
    // The kernel keeps dirty pages when asked to drop its cache, so the sector has to be written
    // out first.
    ASSERT_TRUE(dev->Flush());
    ASSERT_TRUE(Cached(img, at));  // what was written stays in memory until dropped
    // The range is smaller than a page, yet the whole page around it must go, or the sector would
    // still be served from memory.
    dev->DropCache(at, b.size());
    EXPECT_FALSE(Cached(img, at));
    // The buffer starts as zeros, so a match with the written bytes can come only from the read.
    std::string back(512, '\0');
    ASSERT_TRUE(dev->ReadAt(at, back.data(), back.size()));
    EXPECT_EQ(back, b);
  }
}

}  // namespace
}  // namespace velor::platform
