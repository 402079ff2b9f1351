/*
 * Checks how volumes are found, described and watched, using three kinds of source. Fixture builds
 * small copies of the system's tables in a temporary folder and passes their paths to
 * ListSystemVolumes through VolumeSources. ManifestTest instead names a text file in
 * VELOR_VOLUMES, which then decides what ListVolumes, DiskSpace, the file attributes, the watcher
 * and VolumeRoots report. The remaining tests compare the results with the running machine, one of
 * them by mounting a loop device. VELOR_VOLUMES belongs to the whole process, so a test that sets
 * it has to clear it before one that expects the real system.
 */
#include "common/platform/volumes.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <fstream>
#include <set>

#include <map>

#include "common/platform/mountinfo.h"

#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_scale.h"

namespace velor::platform {
namespace {

using velor::testing::TempDir;

// A machine with a USB card reader, a built-in SD slot, a USB hard disk, the
// system disk, the card mounted a second time and a bind mount of one of its
// folders, plus the usual pseudo file systems.
constexpr const char* kMountInfo =
    "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw,errors=remount-ro\n"
    "23 22 0:21 / /proc rw,nosuid shared:12 - proc proc rw\n"
    "24 22 0:5 / /dev rw,nosuid shared:2 - devtmpfs udev rw,size=8000k\n"
    "90 22 8:17 / /media/kim/NAVI rw,nosuid,nodev shared:40 - vfat /dev/sdb1 rw,fmask=0022\n"
    "91 22 179:1 / /media/kim/SD\\040CARD rw,nosuid,nodev shared:41 - vfat /dev/mmcblk0p1 rw\n"
    "92 22 8:33 / /media/kim/Big\\040Disk rw,nosuid,nodev shared:42 - exfat /dev/sdc1 rw\n"
    "93 22 8:17 /mapdata /srv/maps rw,relatime shared:40 - vfat /dev/sdb1 rw\n"
    "94 22 8:17 / /mnt/again rw,relatime shared:40 - vfat /dev/sdb1 rw\n"
    "95 22 0:45 / /run/user/1000 rw,nosuid shared:50 - tmpfs tmpfs rw\n"
    "garbage line without the separator\n";

// Holds the fake trees and the VolumeSources that point into them. The sizes callback captures
// this, so a Fixture must stay where it was built: a copy would still look up the totals of the
// first object.
struct Fixture {
  TempDir dir;
  VolumeSources src;
  std::map<std::string, uint64_t> totals;

  Fixture() {
    // /sys/block: disk folders with dev, removable and partition folders.
    dir.Write("sys/block/nvme0n1/dev", "259:0\n");
    dir.Write("sys/block/nvme0n1/removable", "0\n");
    dir.Write("sys/block/nvme0n1/nvme0n1p2/dev", "259:2\n");
    dir.Write("sys/block/sdb/dev", "8:16\n");
    dir.Write("sys/block/sdb/removable", "1\n");
    // The partition's folder lies inside its disk's folder. That is how 8:17 from the mount table
    // leads to sdb and its removable flag of 1.
    dir.Write("sys/block/sdb/sdb1/dev", "8:17\n");
    dir.Write("sys/block/mmcblk0/dev", "179:0\n");
    // The flag is 0 for the built-in slot, yet the card in it is expected as kDriveRemovable, so
    // the flag alone cannot decide the kind.
    dir.Write("sys/block/mmcblk0/removable", "0\n");
    dir.Write("sys/block/mmcblk0/mmcblk0p1/dev", "179:1\n");
    dir.Write("sys/block/sdc/dev", "8:32\n");
    dir.Write("sys/block/sdc/removable", "0\n");
    dir.Write("sys/block/sdc/sdc1/dev", "8:33\n");
    // udev knows the card reader and the SD slot (a label with a blank).
    dir.Write("udev/b8:17", "S:disk/by-uuid/1234-ABCD\nE:ID_FS_LABEL=NAVI\nE:ID_FS_UUID=1234-ABCD\n");
    // The plain label has an underscore where the card's name has a blank; the encoded one keeps
    // it as \x20. The expected label "SD CARD" can come only from decoding the second.
    dir.Write("udev/b179:1",
              "E:ID_FS_LABEL=SD_CARD\nE:ID_FS_LABEL_ENC=SD\\x20CARD\nE:ID_FS_UUID=5E1F-0A2B\n");
    // The hard disk is known only by its links.
    std::filesystem::create_directories(dir / "by-label");
    std::filesystem::create_directories(dir / "by-uuid");
    // The link's name carries the label, with the blank as \x20, and the last part of its target
    // names the partition. The target does not exist in the temporary tree, so the link cannot be
    // followed to a device here.
    std::filesystem::create_symlink("../../sdc1", dir / "by-label" / "Big\\x20Disk");
    std::filesystem::create_symlink("../../sdc1", dir / "by-uuid" / "64F1-99AA");
    std::filesystem::create_symlink("../../sdb1", dir / "by-uuid" / "1234-ABCD");
    dir.Write("mountinfo", kMountInfo);

    src.mountinfo = dir / "mountinfo";
    src.sys_block = dir / "sys/block";
    src.udev_data = dir / "udev";
    src.by_label = dir / "by-label";
    src.by_uuid = dir / "by-uuid";
    // Keys are volume roots with their closing slash. The ull suffix matters: 500 << 30 does not
    // fit in an int.
    totals = {{"/", 500ull << 30},
              {"/media/kim/NAVI/", 4000ull << 20},
              {"/media/kim/SD CARD/", 7600ull << 20},
              {"/media/kim/Big Disk/", 1000ull << 30}};
    // The totals are looked up at call time, so a test may replace them after construction. A root
    // without an entry returns false and leaves the volume untouched. For NAVI, 4000 MiB gives
    // 1000 MiB free and 800 MiB available, three different numbers that cannot be mistaken for one
    // another.
    src.sizes = [this](const fs::path& root, Volume& v) {
      const auto it = totals.find(root.string());
      if (it == totals.end()) return false;
      v.total_bytes = it->second;
      v.free_bytes = it->second / 4;
      v.avail_bytes = it->second / 5;
      v.sizes_known = true;
      return true;
    };
  }
};

TEST(MountInfo, ParsesFieldsAndUnescapes) {
  const auto entries = ParseMountInfo(kMountInfo);
  ASSERT_EQ(entries.size(), 9u);  // the garbage line is dropped
  // The table writes a blank as \040, its octal code, because blanks separate the fields.
  EXPECT_EQ(entries[4].mount_point, "/media/kim/SD CARD");
  EXPECT_EQ(entries[4].major, 179u);
  EXPECT_EQ(entries[4].minor, 1u);
  EXPECT_EQ(entries[4].fs_type, "vfat");
  EXPECT_EQ(entries[4].source, "/dev/mmcblk0p1");
  EXPECT_EQ(entries[6].root, "/mapdata");
}

TEST(SystemVolumes, KindsLabelsSerialsAndSizesFromFixtureTrees) {
  Fixture fx;
  const auto vols = ListSystemVolumes(fx.src);
  // The pseudo file systems, the bind mount and the second mount are not volumes.
  ASSERT_EQ(vols.size(), 4u);

  struct Expect {
    const char* root;
    int type;
    const char* label;
    const char* serial;
    uint64_t total;
  };
  // The order is that of the mount table. The system disk has neither a udev file nor a link in
  // the fake trees, so its label and serial are expected empty.
  const Expect table[] = {
      {"/", kDriveFixed, "", "", 500ull << 30},
      {"/media/kim/NAVI/", kDriveRemovable, "NAVI", "1234-ABCD", 4000ull << 20},        // card reader
      {"/media/kim/SD CARD/", kDriveRemovable, "SD CARD", "5E1F-0A2B", 7600ull << 20},  // SD slot
      {"/media/kim/Big Disk/", kDriveFixed, "Big Disk", "64F1-99AA", 1000ull << 30},    // USB disk
  };
  for (size_t i = 0; i < std::size(table); ++i) {
    SCOPED_TRACE(table[i].root);
    EXPECT_EQ(vols[i].root, table[i].root);
    EXPECT_EQ(vols[i].type, table[i].type);
    EXPECT_EQ(vols[i].label, table[i].label);
    EXPECT_EQ(vols[i].serial, table[i].serial);
    EXPECT_TRUE(vols[i].sizes_known);
    EXPECT_EQ(vols[i].total_bytes, table[i].total);
    EXPECT_EQ(vols[i].free_bytes, table[i].total / 4);
  }
  EXPECT_EQ(vols[1].device, "/dev/sdb1");
}

// btrfs shows an anonymous device number and, mounted by subvolume, the
// subvolume as the mount's root: the system disk of such a machine is still
// a fixed volume, found through its source, and a bind mount is still none.
TEST(SystemVolumes, BtrfsSubvolumesAreVolumesOfTheirSourceDevice) {
  Fixture fx;
  fx.dir.Write("sys/block/nvme0n1/nvme0n1p3/dev", "259:3\n");
  fx.dir.Write("sys/block/dm-0/dev", "253:0\n");
  fx.dir.Write("sys/block/dm-0/removable", "0\n");
  fx.dir.Write("udev/b259:3", "E:ID_FS_LABEL=fedora\nE:ID_FS_UUID=9c1e-77\n");
  fx.dir.Write("dev/dm-0", "");
  std::filesystem::create_directories(fx.dir / "dev/mapper");
  // The mount's source, /dev/mapper/vg-data, matches no folder name in sys/block. Following this
  // link gives dm-0, whose dev file holds 253:0; the empty file it points to could not supply that
  // number.
  std::filesystem::create_symlink("../dm-0", fx.dir / "dev/mapper/vg-data");
  fx.src.dev = fx.dir / "dev";
  fx.dir.Write("mountinfo",
               "30 1 0:32 /@ / rw,relatime shared:1 - btrfs /dev/nvme0n1p3 rw,ssd,subvolid=256,subvol=/@\n"
               "31 30 0:32 /@home /home rw,relatime shared:2 - btrfs /dev/nvme0n1p3 rw,subvolid=257,subvol=/@home\n"
               "32 30 0:32 /@home/kim/maps /srv/maps rw shared:2 - btrfs /dev/nvme0n1p3 rw,subvolid=257,subvol=/@home\n"
               "33 30 0:32 /@ /mnt/again rw,relatime shared:1 - btrfs /dev/nvme0n1p3 rw,subvolid=256,subvol=/@\n"
               "34 30 0:40 / /data rw,relatime shared:3 - btrfs /dev/mapper/vg-data rw,subvolid=5,subvol=/\n"
               "35 30 0:41 / /gone rw,relatime shared:4 - btrfs /dev/sdz9 rw,subvolid=5,subvol=/\n");
  // Replaces the fixture's totals, which the sizes callback sees at once. /home/ needs an entry of
  // its own although it shares a device with the root.
  fx.totals = {{"/", 500ull << 30}, {"/home/", 500ull << 30}, {"/data/", 2000ull << 30}};

  const auto vols = ListSystemVolumes(fx.src);
  std::vector<std::string> roots;
  for (const Volume& v : vols) roots.push_back(v.root);
  // Three of the six mounts drop out. /srv/maps shows /@home/kim/maps while its subvolume is
  // /@home, so it is a bind mount; /mnt/again repeats /@ of the same device; and the source of
  // /gone is in none of the fake trees. /home/ stays because its subvolume differs from that of
  // the root.
  EXPECT_EQ(roots, (std::vector<std::string>{"/", "/home/", "/data/"}));
  ASSERT_EQ(vols.size(), 3u);
  for (const Volume& v : vols) {
    SCOPED_TRACE(v.root);
    EXPECT_EQ(v.type, kDriveFixed);
    EXPECT_TRUE(v.sizes_known);
  }
  EXPECT_EQ(vols[0].label, "fedora");
  EXPECT_EQ(vols[0].serial, "9c1e-77");
  // The anonymous 0:32 and 0:40 of the table must have been replaced by the numbers of the source
  // devices.
  EXPECT_EQ(std::make_pair(vols[0].major, vols[0].minor), std::make_pair(259u, 3u));
  EXPECT_EQ(std::make_pair(vols[2].major, vols[2].minor), std::make_pair(253u, 0u));
}

TEST(SystemVolumes, MissingTableGivesNoVolumes) {
  VolumeSources src;
  src.mountinfo = "/nonexistent/mountinfo";
  EXPECT_TRUE(ListSystemVolumes(src).empty());
}

// The machine's own table: every block-device volume mounted whole is listed,
// in mount order, with the sizes statvfs gives for it; the root is among them
// when it is a block device.
TEST(SystemVolumes, RealMachineListsTheRootWithSizes) {
  std::ifstream in("/proc/self/mountinfo");
  const std::string table((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::string> expected;
  // Keyed by device and by root within the file system, so two subvolumes of one device both count
  // while a second mount of the same one does not.
  std::set<std::pair<std::pair<uint32_t, uint32_t>, std::string>> seen;
  bool root_is_block = false;
  for (const MountEntry& e : ParseMountInfo(table)) {
    if (e.source.rfind("/dev/", 0) != 0) continue;
    std::pair<uint32_t, uint32_t> dev{e.major, e.minor};
    bool whole = e.root == "/";
    if (e.major == 0) {
      // btrfs: the source's device; a subvolume mounted is whole.
      struct stat st {};
      // st_rdev is the number of the device that the node stands for; st_dev would be that of the
      // file system holding the node. A source that is gone or is no block device cannot be a
      // volume.
      if (::stat(e.source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) continue;
      dev = {major(st.st_rdev), minor(st.st_rdev)};
      whole = whole || e.super_options.find("subvol=" + e.root) != std::string::npos;
    }
    // The order of the two conditions matters: a bind mount is dropped before it reaches the set,
    // so it cannot hide a later whole mount.
    if (!whole || !seen.insert({dev, e.root}).second) continue;
    // Roots end in a slash. "/" already does and must not become "//".
    expected.push_back(e.mount_point == "/" ? "/" : e.mount_point + "/");
    root_is_block = root_is_block || e.mount_point == "/";
  }
  if (expected.empty()) GTEST_SKIP() << "no block-device volume is mounted here (a container's overlay root)";

  const std::vector<Volume> vols = ListSystemVolumes();
  std::vector<std::string> roots;
  for (const Volume& v : vols) roots.push_back(v.root);
  EXPECT_EQ(roots, expected);
  if (root_is_block) {
    EXPECT_NE(std::find(roots.begin(), roots.end(), "/"), roots.end());
  }
  for (const Volume& v : vols) {
    SCOPED_TRACE(v.root);
    EXPECT_EQ(v.device.rfind("/dev/", 0), 0u) << v.device;
    ASSERT_TRUE(v.sizes_known);
    struct statvfs st {};
    ASSERT_EQ(::statvfs(v.root.c_str(), &st), 0);
    // statvfs counts blocks in units of f_frsize; f_bsize stands in when that is zero. With a unit
    // of 4096, 1000 blocks make 4096000 bytes.
    const uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    EXPECT_GT(v.total_bytes, 0u);
    EXPECT_EQ(v.total_bytes, static_cast<uint64_t>(st.f_blocks) * unit);
    // Other programs may write between the listing and the statvfs call above, so the free sizes
    // are checked by their order and not by exact values. Available is at most free because a file
    // system may keep blocks back for root.
    EXPECT_LE(v.free_bytes, v.total_bytes);
    EXPECT_LE(v.avail_bytes, v.free_bytes);
  }
}

// Gives each test a manifest with a fixed disk and a removable card, both plain folders in a
// temporary directory. SetUp writes the file before naming it in VELOR_VOLUMES, and TearDown
// clears the variable so that later tests see the real machine.
class ManifestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    card_ = dir_ / "card";
    fixed_ = dir_ / "disk";
    std::filesystem::create_directories(card_);
    std::filesystem::create_directories(fixed_);
    WriteManifest(true);
    setenv("VELOR_VOLUMES", (dir_ / "volumes.txt").c_str(), 1);
  }
  void TearDown() override { unsetenv("VELOR_VOLUMES"); }

  // Rewrites the whole file, so calling it with false and then true pulls the card and puts it
  // back. The two sections differ on purpose in form: the card has blanks around some equals
  // signs, gives no avail, and names one file for hidden and system in different letter case.
  void WriteManifest(bool with_card) {
    std::string m = "# test machine\n[volume]\nroot=" + fixed_.string() +
                    "\nkind=fixed\nlabel=VILIV P2\ntotal=100G\nfree=60G\navail=50G\n";
    if (with_card)
      m += "[volume]\nroot = " + card_.string() +
           "\nkind = removable\nlabel = NAVI CARD\nserial=1234-ABCD\ntotal=4000M\nfree=900M\n"
           "hidden=System/boot.bin\nsystem=system/BOOT.bin\n";
    dir_.Write("volumes.txt", m);
  }

  TempDir dir_;
  fs::path card_, fixed_;
};

TEST_F(ManifestTest, ListsFakeVolumesInOrder) {
  const auto vols = ListVolumes();
  ASSERT_EQ(vols.size(), 2u);
  EXPECT_EQ(vols[0].type, kDriveFixed);
  EXPECT_EQ(vols[0].label, "VILIV P2");
  EXPECT_EQ(vols[0].avail_bytes, 50ull << 30);
  EXPECT_EQ(vols[1].root, card_.string() + "/");
  EXPECT_EQ(vols[1].type, kDriveRemovable);
  EXPECT_EQ(vols[1].label, "NAVI CARD");
  EXPECT_EQ(vols[1].serial, "1234-ABCD");
  EXPECT_EQ(vols[1].total_bytes, 4000ull << 20);
  EXPECT_EQ(vols[1].free_bytes, 900ull << 20);
  // Sizes in the manifest count in powers of two: 900M is 900 << 20, which is 943718400 bytes.
  EXPECT_EQ(vols[1].avail_bytes, 900ull << 20);  // avail defaults to free
}

// What a manifest says is what the volume is: a byte-order mark does not
// drop the first volume, and a total given in another spelling is not
// replaced by the host's own size.
TEST_F(ManifestTest, ManifestSpellingsKeepTheirVolumesAndSizes) {
  struct Case {
    const char* name;
    std::string text;
    uint64_t total, free_bytes;
  };
  const std::string root = "[volume]\nroot=" + card_.string() + "\n";
  // 3.5G is 7 << 29, or 3758096384 bytes, which is why the fraction comes out exact. Where free is
  // left out it equals the total, and a total that cannot be read counts as 0.
  const Case cases[] = {
      {"BOM", "\xEF\xBB\xBF" + root + "total=4000M\nfree=900M\n", 4000ull << 20, 900ull << 20},
      {"BOM and CR LF", "\xEF\xBB\xBF[volume]\r\nroot=" + card_.string() + "\r\ntotal=2G\r\n", 2ull << 30, 2ull << 30},
      {"MB", root + "total=4000MB\nfree=900 MB\n", 4000ull << 20, 900ull << 20},
      {"MiB", root + "total=4000 MiB\n", 4000ull << 20, 4000ull << 20},
      {"fraction", root + "total=3.5G\nfree=0.5g\n", 7ull << 29, 1ull << 29},
      {"bytes", root + "total=31914983424\n", 31914983424ull, 31914983424ull},
      {"terabytes", root + "total=2T\n", 2ull << 40, 2ull << 40},
      {"unreadable", root + "total=lots\n", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write("volumes.txt", c.text);
    const auto vols = ListVolumes();
    ASSERT_EQ(vols.size(), 1u);
    EXPECT_EQ(vols[0].root, card_.string() + "/");
    // Holds for the unreadable total as well: 0 is then the manifest's answer, and marking it
    // unknown would invite the host's size in its place.
    EXPECT_TRUE(vols[0].sizes_known);
    EXPECT_EQ(vols[0].total_bytes, c.total);
    EXPECT_EQ(vols[0].free_bytes, c.free_bytes);
    // Starts at 1 because one case expects 0; a call that never wrote the total would otherwise
    // pass.
    uint64_t total = 1;
    // Mapdata is never created, so the answer has to come from the path alone. The null pointers
    // ask for no free or available size.
    ASSERT_TRUE(DiskSpace(card_ / "Mapdata", &total, nullptr, nullptr));
    EXPECT_EQ(total, c.total);
  }
}

TEST_F(ManifestTest, VolumeOfAndDiskSpaceFollowTheLongestRoot) {
  const auto v = VolumeOf(card_ / "mapdata" / "x.bin");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->label, "NAVI CARD");
  uint64_t total = 0, free_all = 0, avail = 0;
  ASSERT_TRUE(DiskSpace(fixed_ / "Download", &total, &free_all, &avail));
  EXPECT_EQ(total, 100ull << 30);
  EXPECT_EQ(free_all, 60ull << 30);
  EXPECT_EQ(avail, 50ull << 30);
  // While the manifest is in force the machine's own root is not a volume, so a path outside both
  // folders belongs to none.
  EXPECT_FALSE(VolumeOf("/definitely/elsewhere"));
}

TEST_F(ManifestTest, AttributesOfAFakeCard) {
  dir_.Write("card/System/boot.bin", "x");
  dir_.Write("card/plain.txt", "x");
  const fs::path boot = card_ / "System" / "boot.bin";
  // The manifest says System/boot.bin for hidden and system/BOOT.bin for system. Both bits on one
  // file show that these paths are matched without regard to case.
  EXPECT_EQ(GetFileAttributes(boot).value(), kAttrHidden | kAttrSystem);
  EXPECT_EQ(GetFileAttributes(card_ / "plain.txt").value(), 0u);
  EXPECT_EQ(GetFileAttributes(card_ / "System").value(), uint32_t{kAttrDirectory});
  EXPECT_FALSE(GetFileAttributes(card_ / "missing"));
  // The same answers for files visited one by one, the file system asked once.
  TreeAttributes tree(card_);
  for (const fs::path& p : {boot, card_ / "plain.txt", card_ / "System"}) {
    // OfPath is handed the caller's lstat result, so a walk that already has one for each file
    // need not ask again.
    struct stat st {};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0);
    EXPECT_EQ(tree.OfPath(p.string(), st), GetFileAttributes(p).value()) << p;
  }

  // Read-only is the write bits.
  ASSERT_TRUE(SetFileAttributes(card_ / "plain.txt", kAttrReadOnly));
  struct stat st {};
  ASSERT_EQ(::stat((card_ / "plain.txt").c_str(), &st), 0);
  // 0222 covers the write bits of owner, group and others; read-only means that none of the three
  // is left.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  EXPECT_EQ(GetFileAttributes(card_ / "plain.txt").value(), uint32_t{kAttrReadOnly});

  // Normal clears everything, the manifest's bits included.
  ASSERT_TRUE(SetFileAttributes(boot, kAttrNormal));
  EXPECT_EQ(GetFileAttributes(boot).value(), 0u);
  ASSERT_TRUE(SetFileAttributes(card_ / "plain.txt", kAttrNormal));
  ASSERT_EQ(::stat((card_ / "plain.txt").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);
  EXPECT_FALSE(SetFileAttributes(card_ / "missing", kAttrNormal));
}

TEST_F(ManifestTest, WatcherReportsArrivalAndRemoval) {
  auto target = std::make_shared<RecordingTarget>();
  VolumeWatcher watcher(target);
  ASSERT_TRUE(watcher.Start());
  // Start has already taken the first listing, against which Rescan compares. The two volumes
  // present then are not announced: the removal below must be the first message.
  EXPECT_EQ(watcher.Current().size(), 2u);

  WriteManifest(false);
  watcher.Rescan();
  ASSERT_TRUE(target->WaitFor([](const std::vector<Message>& ms) { return ms.size() >= 1; },
                              velor::testing::WaitCeilingMs(10000)));
  auto msgs = target->MessagesOf(WM_DEVICECHANGE);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].wParam, DBT_DEVICEREMOVECOMPLETE);
  // The card is no longer in the manifest at this point, so its label has to come from the listing
  // the watcher kept.
  EXPECT_EQ(msgs[0].Payload<Volume>()->label, "NAVI CARD");

  WriteManifest(true);
  watcher.Rescan();
  ASSERT_TRUE(target->WaitFor([](const std::vector<Message>& ms) { return ms.size() >= 2; },
                              velor::testing::WaitCeilingMs(10000)));
  msgs = target->MessagesOf(WM_DEVICECHANGE);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[1].wParam, DBT_DEVICEARRIVAL);
  EXPECT_EQ(msgs[1].Payload<Volume>()->root, card_.string() + "/");
  watcher.Stop();
}

// The kept roots follow the manifest from one call to the next: the card
// pulled and put back (a new file), its kind rewritten in place at the same
// size (within one tick of the file times: only the bytes differ), and
// another manifest named.
TEST_F(ManifestTest, VolumeRootsFollowEveryChangeOfTheManifest) {
  const VolumeRoot disk{fixed_.string() + "/", kDriveFixed}, card{card_.string() + "/", kDriveRemovable};
  using Roots = std::vector<VolumeRoot>;
  EXPECT_EQ(VolumeRoots(), (Roots{disk, card}));
  // Asked again with nothing changed, so that an answer from the kept roots is compared as well as
  // a fresh one.
  EXPECT_EQ(VolumeRoots(), (Roots{disk, card}));
  WriteManifest(false);
  EXPECT_EQ(VolumeRoots(), (Roots{disk}));
  WriteManifest(true);
  EXPECT_EQ(VolumeRoots(), (Roots{disk, card}));

  const fs::path manifest = dir_ / "volumes.txt";
  struct stat before {}, after {};
  ASSERT_EQ(::stat(manifest.c_str(), &before), 0);
  {
    // Opening for both reading and writing keeps the contents and the inode; output alone would
    // cut the file to nothing. The enclosing block closes the stream, so the new bytes are in the
    // file before the next stat.
    std::fstream f(manifest, std::ios::in | std::ios::out | std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t at = text.find("kind = removable");
    ASSERT_NE(at, std::string::npos);
    // A file stream needs a seek between reading and writing. The iterators above read from the
    // buffer directly and leave the stream's end-of-file flag unset, so this seek still works.
    f.seekp(static_cast<std::streamoff>(at));
    // Four blanks pad the line to the 16 characters of "kind = removable", which keeps the size
    // equal. The reader has to ignore them to arrive at kDriveFixed.
    f << "kind = fixed    ";
  }
  ASSERT_EQ(::stat(manifest.c_str(), &after), 0);
  ASSERT_EQ(after.st_ino, before.st_ino);
  ASSERT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(VolumeRoots(), (Roots{disk, {card.root, kDriveFixed}}));

  TempDir other;
  other.Write("v.txt", "[volume]\nroot=" + card_.string() + "\nkind=removable\n");
  setenv("VELOR_VOLUMES", (other / "v.txt").c_str(), 1);
  EXPECT_EQ(VolumeRoots(), (Roots{card}));
  unsetenv("VELOR_VOLUMES");
  // With the variable cleared the machine's own mounts count again, and the card's folder is not
  // one of them.
  for (const VolumeRoot& v : VolumeRoots()) EXPECT_NE(v.root, card.root);
}

// A block device (a loop device over an ext4 image; root only, skipped
// otherwise) mounted and unmounted is seen by the very next call: by the
// process's roots as a volume, and as a card by a cache whose /sys/block
// calls the loop device's disk an SD card.
TEST(VolumeRootsOfTheSystem, MountAndUnmountSeenAtTheNextCall) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  unsetenv("VELOR_VOLUMES");
  TempDir dir;
  const fs::path image = dir / "card.img", mnt = dir / "mnt";
  fs::create_directories(mnt);
  if (!velor::testing::ShellOutput("truncate -s 8M '" + image.string() + "' && mkfs.ext4 -q -F '" +
                                   image.string() + "'"))
    GTEST_SKIP() << "mkfs.ext4 is missing";
  const auto device = velor::testing::ShellOutput("losetup --find --show '" + image.string() + "'");
  if (!device || device->empty()) GTEST_SKIP() << "no loop device";
  // Locals are destroyed in reverse order, so the mount declared further down goes first, then the
  // loop device, then the folder with the image. Moving these declarations would detach a device
  // that is still mounted.
  struct Detach {
    std::string device;
    ~Detach() { velor::testing::ShellOutput("losetup -d " + device); }
  } detach{*device};
  struct stat st {};
  ASSERT_EQ(::stat(device->c_str(), &st), 0);
  // Gives the loop device's own number to a disk folder called mmcblk9, so the same mount looks
  // like an SD card to the cache built from this tree.
  dir.Write("sys/block/mmcblk9/dev", std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)));
  VolumeSources src;
  src.sys_block = dir / "sys/block";
  VolumeRootCache cards(src);

  const std::string root = mnt.string() + "/";
  auto kind_in = [&](const std::vector<VolumeRoot>& roots) {
    for (const VolumeRoot& v : roots)
      if (v.root == root) return v.type;
    // kDriveUnknown here means that the root is not listed. The cast makes both returns the same
    // type, which the lambda's deduced return type requires.
    return static_cast<int>(kDriveUnknown);
  };
  // Asked before the mount so that both have an earlier answer to keep; the checks after the mount
  // then prove that it was renewed.
  EXPECT_EQ(kind_in(VolumeRoots()), kDriveUnknown);
  EXPECT_EQ(kind_in(cards.Roots()), kDriveUnknown);
  if (::mount(device->c_str(), mnt.c_str(), "ext4", 0, nullptr) != 0)
    GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
  // Unmounts when a failed assertion leaves the test early. MNT_DETACH works even while the mount
  // is busy, and done prevents a second attempt after the normal unmount.
  struct Unmount {
    fs::path at;
    bool done = false;
    ~Unmount() {
      if (!done) ::umount2(at.c_str(), MNT_DETACH);
    }
  } unmount{mnt};
  EXPECT_EQ(kind_in(VolumeRoots()), kDriveFixed);
  EXPECT_EQ(kind_in(cards.Roots()), kDriveRemovable);
  // Without flags, umount2 fails with EBUSY if something still has a file or folder open there, so
  // this also shows that listing the roots holds nothing open on the volume.
  ASSERT_EQ(::umount2(mnt.c_str(), 0), 0) << std::strerror(errno);
  unmount.done = true;
  EXPECT_EQ(kind_in(VolumeRoots()), kDriveUnknown);
  EXPECT_EQ(kind_in(cards.Roots()), kDriveUnknown);
}

}  // namespace
}  // namespace velor::platform
