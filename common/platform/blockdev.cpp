/*
 * Ties paths, mount points and device numbers to the disks beneath them, and opens, zeroes,
 * formats, mounts and unmounts those disks. Lookups start from GetBlockTables, so one table set
 * for testing redirects sysfs, the mount list and the swap list together. A path becomes a DiskRef
 * through stat and sysfs; AccessFor then picks the backend, with DirectAccess doing the work in
 * this process. UnmountDisk has to come before an exclusive open, because a mounted file system
 * makes O_EXCL fail. An open BlockDevice owns its descriptor and checks reads, writes and zeroing
 * against the size taken at opening.
 */
#include "common/platform/blockdev.h"

#include "common/platform/files.h"
#include "common/platform/programs.h"
#include "common/platform/udisks.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/blkpg.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace velor::platform {

namespace {

// Guards g_test_tables while it is read or replaced. GetBlockTables returns a reference that
// outlives the lock, so the tables must not be replaced while a caller still uses one.
std::mutex g_tables_mu;
std::optional<BlockTables> g_test_tables;

// Gives an empty string when the file cannot be opened, which the sysfs readers below take as "no
// such fact". getline drops the newline, so a flag file can be compared with "1" directly.
std::string ReadFirstLine(const fs::path& p) {
  std::ifstream in(p);
  std::string line;
  if (in) std::getline(in, line);
  return line;
}


// Resolves links and needs the path to exist. An error becomes an empty path instead of an
// exception, so callers test empty() before they use the result.
fs::path Canonical(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? fs::path() : c;
}

// The sysfs folder of a block device number, resolved through its link.
fs::path SysDirOf(unsigned major, unsigned minor) {
  // For 8:17 the link dev/block/8:17 leads to a folder ending in sdb/sdb1. A partition's folder
  // lies inside its disk's, which is what lets parent_path() name the disk in the functions below.
  return Canonical(GetBlockTables().sysfs / "dev" / "block" /
                   (std::to_string(major) + ":" + std::to_string(minor)));
}

// Walks from a device's sysfs folder down to the disks under it and appends their names. A
// partition ends the walk with its parent's name; a layered device is followed through the links
// in slaves. A disk can be appended twice, as when two partitions of sda carry one array, so the
// list serves membership tests, not counting. The depth limit bounds the recursion.
void CollectDisks(const fs::path& dir, std::vector<std::string>& out, int depth) {
  if (dir.empty() || depth > 8) return;
  std::error_code ec;
  if (fs::exists(dir / "partition", ec)) {
    out.push_back(dir.parent_path().filename().string());
    return;
  }
  const fs::path slaves = dir / "slaves";
  bool any = false;
  if (fs::is_directory(slaves, ec)) {
    for (const auto& e : fs::directory_iterator(slaves, ec)) {
      any = true;
      CollectDisks(Canonical(e.path()), out, depth + 1);
    }
  }
  // Nothing lies beneath this device, so it is a disk itself. A layered device does not get here
  // once a slave was found, and its own name stays out of the list.
  if (!any) out.push_back(dir.filename().string());
}

// Device numbers of what a mount entry or a path stands on.
std::optional<std::pair<unsigned, unsigned>> DevNumOfSource(const std::string& source) {
  // Sources such as tmpfs or proc are not paths and give nullopt, as does a path that is no block
  // device node. st_rdev is the number of the device the node stands for; st_dev would name the
  // file system the node is stored on.
  struct stat st {};
  if (source.empty() || source[0] != '/' || ::stat(source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
    return std::nullopt;
  return std::make_pair(major(st.st_rdev), minor(st.st_rdev));
}

// An empty list means that no disk is known for the mount, as with proc or tmpfs.
std::vector<std::string> DisksOfMount(const MountEntry& m) {
  if (m.major != 0) return DisksOfDevice(m.major, m.minor);
  // Some file systems (btrfs) show an anonymous number; their source names the device.
  if (auto num = DevNumOfSource(m.source)) return DisksOfDevice(num->first, num->second);
  return {};
}

// /boot counts with everything below it, the other folders only as mount points themselves:
// /boot/efi matches, while /bootcamp and /home/user do not. The slash in the "/boot/" prefix makes
// that difference.
bool IsSystemFolder(const fs::path& mp) {
  const std::string s = mp.lexically_normal().string();
  return s == "/" || s == "/usr" || s == "/home" || s == "/boot" || s.rfind("/boot/", 0) == 0;
}

// Builds the DiskRef from a device's sysfs folder, where only partitions have a file called
// partition. Layers are not followed as in CollectDisks: a device-mapper node is named as itself.
std::optional<DiskRef> RefOfSysDir(const fs::path& dir) {
  if (dir.empty()) return std::nullopt;
  DiskRef ref;
  std::error_code ec;
  if (fs::exists(dir / "partition", ec)) {
    ref.partition = dir.filename().string();
    ref.disk = dir.parent_path().filename().string();
    // The number is read from sysfs and not cut out of the name, so sdb1 and mmcblk0p1 need no
    // separate parsing.
    ref.partition_number = std::atoi(ReadFirstLine(dir / "partition").c_str());
  } else {
    ref.disk = dir.filename().string();
  }
  const BlockTables& t = GetBlockTables();
  // The lookup uses the disk's name, so a partition of a disk that has an image also gets the
  // image as its disk_path.
  if (auto it = t.images.find(ref.disk); it != t.images.end()) {
    ref.disk_path = it->second;
    ref.image = true;
  } else {
    ref.disk_path = t.dev / ref.disk;
  }
  return ref;
}

}  // namespace

const BlockTables& GetBlockTables() {
  static const BlockTables kSystem;
  std::lock_guard lock(g_tables_mu);
  return g_test_tables ? *g_test_tables : kSystem;
}

void SetBlockTablesForTesting(std::optional<BlockTables> tables) {
  std::lock_guard lock(g_tables_mu);
  g_test_tables = std::move(tables);
}

std::vector<MountEntry> ReadMountTable() {
  // The read is capped at kMaxMountInfoBytes. When it yields no text the result is an empty list,
  // not an error.
  const auto text = ReadFileBounded(GetBlockTables().mountinfo, kMaxMountInfoBytes);
  return text ? ParseMountInfo(*text) : std::vector<MountEntry>{};
}

std::vector<std::string> DisksOfDevice(unsigned major, unsigned minor) {
  std::vector<std::string> out;
  CollectDisks(SysDirOf(major, minor), out, 0);
  return out;
}

// Tries the path as a test image, then as a block device node, then as a mount root. Links are
// resolved first, so a link under /dev/disk leads to its node. A folder somewhere inside a mount
// gives nullopt: only the mount point itself matches.
std::optional<DiskRef> DiskOfPath(const fs::path& path) {
  const BlockTables& t = GetBlockTables();
  const fs::path want = Canonical(path);
  if (want.empty()) return std::nullopt;
  // Images have to be tried before the stat below: they are regular files, and those are refused
  // further down as neither device nor folder.
  for (const auto& [disk, image] : t.images) {
    if (Canonical(image) == want) {
      DiskRef ref;
      ref.disk = disk;
      ref.disk_path = image;
      ref.image = true;
      return ref;
    }
  }
  struct stat st {};
  if (::stat(want.c_str(), &st) != 0) return std::nullopt;
  if (S_ISBLK(st.st_mode)) return RefOfSysDir(SysDirOf(major(st.st_rdev), minor(st.st_rdev)));
  if (!S_ISDIR(st.st_mode)) return std::nullopt;
  // A mount root: the last mount on that folder is the one that shows.
  std::optional<MountEntry> found;
  for (auto& m : ReadMountTable())
    if (m.mount_point == want) found = std::move(m);
  if (!found) return std::nullopt;
  if (found->major == 0) {
    auto num = DevNumOfSource(found->source);
    if (!num) return std::nullopt;
    return RefOfSysDir(SysDirOf(num->first, num->second));
  }
  return RefOfSysDir(SysDirOf(found->major, found->minor));
}

bool IsRemovableDisk(const std::string& disk) {
  // The name becomes one component of a sysfs path. An empty name or one with a slash would lead
  // to some other file.
  if (disk.empty() || disk.find('/') != std::string::npos) return false;
  if (disk.rfind("mmcblk", 0) == 0) return true;
  const BlockTables& t = GetBlockTables();
  if (t.removable.count(disk)) return true;
  return ReadFirstLine(t.sysfs / "block" / disk / "removable") == "1";
}

bool DiskHoldsSystemFolder(const std::string& disk) {
  // A mount or swap file may stand on several disks, as with an array, so being one of them is
  // enough.
  auto holds = [&](const std::vector<std::string>& disks) {
    return std::find(disks.begin(), disks.end(), disk) != disks.end();
  };
  for (const auto& m : ReadMountTable())
    if (IsSystemFolder(m.mount_point) && holds(DisksOfMount(m))) return true;
  std::ifstream in(GetBlockTables().swaps);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string name;
    if (!(ls >> name)) continue;
    // The kernel writes a space in a swap file's name as \040; stat needs the real name.
    name = UnescapeMountField(name);
    if (auto ref = DiskOfPath(name)) {  // a swap partition (or a test image)
      if (ref->disk == disk) return true;
      continue;
    }
    // A swap file: the disk of the file system it lives on.
    struct stat st {};
    // st_dev is the number of the file system that holds the file, here the one whose disk is
    // wanted. S_ISREG keeps other kinds of file out of this branch.
    if (::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        holds(DisksOfDevice(major(st.st_dev), minor(st.st_dev))))
      return true;
  }
  return false;
}

std::vector<MountEntry> MountsOnDisk(const std::string& disk) {
  std::vector<MountEntry> out;
  for (auto& m : ReadMountTable()) {
    const auto disks = DisksOfMount(m);
    if (std::find(disks.begin(), disks.end(), disk) != disks.end()) out.push_back(std::move(m));
  }
  // A mount inside another has the longer path, so sorting by length puts it first:
  // /media/card/sub comes before /media/card, which could not be unmounted while the inner one is
  // there. Mounts of equal length keep the table's order.
  std::stable_sort(out.begin(), out.end(), [](const MountEntry& a, const MountEntry& b) {
    return a.mount_point.size() > b.mount_point.size();
  });
  return out;
}

std::optional<std::pair<uint64_t, uint64_t>> PartitionExtent(const std::string& partition) {
  const fs::path dir = GetBlockTables().sysfs / "class" / "block" / partition;
  char* end = nullptr;
  const std::string start_text = ReadFirstLine(dir / "start");
  const std::string size_text = ReadFirstLine(dir / "size");
  // Has to come before the parsing: strtoull turns an empty string into 0 with nothing left over,
  // and a missing file would pass as a partition at sector 0.
  if (start_text.empty() || size_text.empty()) return std::nullopt;
  const uint64_t start = std::strtoull(start_text.c_str(), &end, 10);
  // end stands on the first character that is not part of the number, so "2048" is accepted and
  // "2048x" refused.
  if (*end) return std::nullopt;
  const uint64_t size = std::strtoull(size_text.c_str(), &end, 10);
  if (*end) return std::nullopt;
  return std::make_pair(start, size);
}

std::optional<std::string> PartitionName(const std::string& disk, int n) {
  if (disk.empty() || n <= 0) return std::nullopt;
  // A disk name that ends in a digit needs the "p" to keep the numbers apart: partition 2 of loop7
  // is loop7p2, while loop72 would be another disk.
  const bool digit_end = std::isdigit(static_cast<unsigned char>(disk.back()));
  const std::string name = disk + (digit_end ? "p" : "") + std::to_string(n);
  std::error_code ec;
  if (!fs::exists(GetBlockTables().sysfs / "class" / "block" / name, ec)) return std::nullopt;
  return name;
}

namespace {

std::mutex g_backend_mu;
std::optional<DiskBackend> g_test_backend;

// The backend for the process's rights: root does the work itself.
// The udev form of a value (ID_FS_LABEL_ENC): bytes that are not valid
// UTF-8 are written \xNN, so the value comes back byte for byte.
std::string UnescapeUdev(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Only a backslash, an x and two hex digits count as an escape, so stoi below cannot throw;
    // anything else is copied as it stands. "A\x20B" becomes "A B".
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(s[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 3]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16));
      i += 3;
      continue;
    }
    out += s[i];
  }
  return out;
}

// Keeps no state between calls, so each instance does the same work. The calls run with the rights
// of this process, and their failures come back as an AccessResult or an empty value.
class DirectAccess : public DiskAccess {
 public:
  DiskBackend Backend() const override { return DiskBackend::kDirect; }

  std::optional<VolumeId> Identify(const fs::path& node, uint64_t offset, uint64_t size) override {
    auto blkid = FindProgram("blkid");
    if (!blkid) return std::nullopt;
    // -p makes blkid probe the device itself instead of answering from its cache, which could
    // still describe the file system from before a format. -o udev prints one KEY=value per line.
    std::vector<std::string> argv{blkid->string(), "-p", "-o", "udev"};
    // With both at 0 the whole node is probed. An offset without a size probes from there to the
    // end, since -S is left out.
    if (offset != 0 || size != 0) {
      argv.insert(argv.end(), {"-O", std::to_string(offset)});
      if (size) argv.insert(argv.end(), {"-S", std::to_string(size)});
    }
    argv.push_back(node.string());
    VolumeId id;
    const int rc = RunProgram(argv, [&](const std::string& line) {
      const auto eq = line.find('=');
      if (eq == std::string::npos) return;
      // Cut at the first equals sign only, so a label that contains one stays whole.
      const std::string key = line.substr(0, eq), value = UnescapeUdev(line.substr(eq + 1));
      if (key == "ID_FS_TYPE") id.type = value;
      if (key == "ID_FS_VERSION") id.version = value;
      if (key == "ID_FS_LABEL_ENC") id.label = value;
    });
    if (rc != 0 || id.type.empty()) return std::nullopt;
    return id;
  }

  std::unique_ptr<BlockDevice> OpenRead(const fs::path& node) override { return BlockDevice::Open(node, false); }

  AccessResult Unmount(const MountEntry& entry) override {
    const BlockTables& t = GetBlockTables();
    if (t.unmount) {
      if (t.unmount(entry.mount_point)) return {};
      return {AccessResult::kBusy, "cannot unmount " + entry.mount_point};
    }
    // umount2 gives EINVAL for a folder that is not a mount point. That counts as done here, since
    // the entry may have gone since the table was read; UnmountDisk reads the table again to see
    // what is left.
    if (::umount2(entry.mount_point.c_str(), 0) == 0 || errno == EINVAL) return {};
    return Errno(errno, "umount " + entry.mount_point);
  }

  // An exclusive open goes through BlockDevice::Open and its O_EXCL or flock; a shared one goes
  // through OpenShared and works while the volume is mounted. A null result is allowed and drops
  // the reason for a failure.
  std::unique_ptr<BlockDevice> Open(const fs::path& node, bool exclusive, AccessResult* result) override {
    BlockDevice::OpenError err{};
    auto dev = exclusive ? BlockDevice::Open(node, true, &err) : OpenShared(node, &err);
    if (result) {
      *result = {};
      if (!dev) {
        result->error = err == BlockDevice::OpenError::kNotFound ? AccessResult::kNotFound
                        : err == BlockDevice::OpenError::kBusy   ? AccessResult::kBusy
                        : err == BlockDevice::OpenError::kDenied ? AccessResult::kDenied
                                                                 : AccessResult::kFailed;
        result->message = "cannot open " + node.string() +
                           (err == BlockDevice::OpenError::kBusy     ? ": busy"
                            : err == BlockDevice::OpenError::kDenied ? ": access denied"
                            : err == BlockDevice::OpenError::kNotFound ? ": not found"
                                                                       : "");
      }
    }
    return dev;
  }

  AccessResult Mount(const fs::path& device, uint64_t offset, const fs::path& where,
                     const std::string& fstype, const std::string& options, fs::path* root) override {
    const BlockTables& t = GetBlockTables();
    bool ok = false;
    int err = 0;
    if (t.mount) {
      ok = t.mount(device, offset, where, fstype, options);
      // The test hook reports only true or false, so its failure gets a general error, which Errno
      // maps to kFailed.
      err = EIO;
    } else if (offset == 0 && !where.empty()) {
      // mount(2) takes a node and not an offset, hence the condition above. MS_NOSUID and MS_NODEV
      // keep set-user-ID programs and device nodes on the card from taking effect.
      ok = ::mount(device.c_str(), where.c_str(), fstype.c_str(), MS_NOSUID | MS_NODEV,
                   options.empty() ? nullptr : options.c_str()) == 0;
      err = errno;
    } else {
      err = EINVAL;
    }
    if (!ok) return Errno(err, "mount " + device.string() + " at " + where.string());
    if (root) *root = where;
    return {};
  }

  AccessResult Format(const VolumeFormat& spec,
                      const std::function<void(const std::string&)>& on_line) override {
    const auto argv = MkfsCommand(spec, spec.device, true);
    if (!argv) return {AccessResult::kUnsupported, "no format routine for " + spec.type};
    // The routine takes the volume for itself; it runs only when nobody else holds it.
    if (!BlockDevice::Open(spec.device, true))
      return {AccessResult::kBusy, spec.device.string() + " is in use"};
    const int rc = RunProgram(*argv, on_line);
    // A negative result is reported as a program that could not be run, any other non-zero one as
    // a failure of the program itself.
    if (rc < 0) return {AccessResult::kUnsupported, "cannot run " + argv->front()};
    if (rc != 0) return {AccessResult::kFailed, argv->front() + " ended with " + std::to_string(rc)};
    return {};
  }

  // The file system has to be identified first, because each type has its own label program. An
  // unknown type and a program that is not installed both end as kUnsupported.
  AccessResult SetLabel(const fs::path& node, const std::string& label) override {
    const auto id = Identify(node, 0, 0);
    if (!id) return {AccessResult::kNotFound, "no file system on " + node.string()};
    const char* tool = id->type == "vfat" ? "fatlabel" : id->type == "exfat" ? "exfatlabel"
                       : id->type == "ntfs" ? "ntfslabel" : nullptr;
    const auto program = tool ? FindProgram(tool) : std::nullopt;
    if (!program) return {AccessResult::kUnsupported, "no label program for " + id->type};
    // The label is one argument: no shell reads it.
    const int rc = RunProgram({program->string(), node.string(), label}, nullptr);
    if (rc != 0) return {AccessResult::kFailed, std::string(tool) + " ended with " + std::to_string(rc)};
    return {};
  }

 private:
  // Sorts an errno into the kinds callers act on. ENODEV is what mount(2) gives for a file system
  // type the kernel does not have, hence kUnsupported.
  static AccessResult Errno(int e, const std::string& what) {
    AccessResult r;
    r.error = (e == EBUSY) ? AccessResult::kBusy
              : (e == EPERM || e == EACCES) ? AccessResult::kDenied
              : (e == ENODEV) ? AccessResult::kUnsupported
                              : AccessResult::kFailed;
    r.message = what + ": " + std::strerror(e);
    return r;
  }
  // Read-write without exclusivity, for a write that leaves the card mounted.
  static std::unique_ptr<BlockDevice> OpenShared(const fs::path& node, BlockDevice::OpenError* err) {
    // Without O_EXCL the kernel does not refuse a node whose file system is mounted.
    const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      *err = errno == ENOENT ? BlockDevice::OpenError::kNotFound
             : (errno == EACCES || errno == EPERM || errno == EROFS) ? BlockDevice::OpenError::kDenied
                                                                     : BlockDevice::OpenError::kOther;
      return nullptr;
    }
    // Adopt owns fd from here on and closes it when it fails. With no rescan function,
    // RereadPartitions on this handle depends on BLKRRPART alone.
    return BlockDevice::Adopt(fd, nullptr, err);
  }
};

}  // namespace

// A backend set for testing wins over the environment variable, and that over the effective user.
// An unknown value in the variable is ignored and the user decides.
DiskBackend CurrentDiskBackend() {
  {
    std::lock_guard lock(g_backend_mu);
    if (g_test_backend) return *g_test_backend;
  }
  if (const char* v = std::getenv("VELOR_DISK_BACKEND")) {
    const std::string s = v;
    if (s == "udisks2" || s == "udisks") return DiskBackend::kUdisks;
    if (s == "direct") return DiskBackend::kDirect;
  }
  return ::geteuid() == 0 ? DiskBackend::kDirect : DiskBackend::kUdisks;
}

void SetDiskBackendForTesting(std::optional<DiskBackend> backend) {
  std::lock_guard lock(g_backend_mu);
  g_test_backend = backend;
}

std::shared_ptr<DiskAccess> AccessFor(const DiskRef& ref) {
  if (ref.image || CurrentDiskBackend() == DiskBackend::kDirect) return std::make_shared<DirectAccess>();
  return MakeUdisksAccess();
}

AccessResult UnmountDisk(const std::string& disk, DiskAccess& access) {
  // udisks2 learns of mounts from the mount table in its own time: a card
  // mounted a moment ago is "not mounted" to it, the unmount answers at once
  // and the card stays mounted, so that the exclusive open after it fails.
  // Nor does it know a device that appeared a moment ago before it has
  // handled udev's news of it. What the table still lists is asked again,
  // for a bounded while.
  constexpr int kRounds = 50;
  constexpr auto kPause = std::chrono::milliseconds(100);
  // Each round reads the table afresh, and only an empty list counts as success, whatever the
  // unmount calls answered. Pauses start with the second round, so a disk whose mounts go at once
  // costs no wait. Rounds 1 to 49 sleep 100 ms each, about 4.9 seconds in all, before round 50
  // gives up.
  for (int round = 0;; ++round) {
    const std::vector<MountEntry> mounts = MountsOnDisk(disk);
    if (mounts.empty()) return {};
    if (round == kRounds) return {AccessResult::kBusy, "cannot unmount " + mounts.front().mount_point};
    if (round > 0) std::this_thread::sleep_for(kPause);
    std::set<std::string> done;
    for (const auto& m : mounts) {
      // Mounts stacked on one folder share a mount point. One unmount per round takes the top one
      // off, and the next round finds what lay beneath it.
      if (!done.insert(m.mount_point).second) continue;
      AccessResult r = access.Unmount(m);
      // Only kNotFound is worth another try; any other failure ends the call at once. In the last
      // working round even kNotFound is returned, so that the backend's own message reaches the
      // caller.
      if (!r && r.error != AccessResult::kNotFound) return r;
      if (!r && round + 1 == kRounds) return r;
    }
  }
}

// Builds the argument list without running it; nullopt means an unknown type, a missing program or
// an offset the tool cannot honour. Zero or empty fields of the spec add no option and leave the
// choice to the tool.
std::optional<std::vector<std::string>> MkfsCommand(const VolumeFormat& spec, const fs::path& target,
                                                    bool at_offset) {
  const bool fat = spec.type == "vfat";
  const std::string tool = fat ? "mkfs.fat" : spec.type == "exfat" ? "mkfs.exfat"
                                            : spec.type == "ntfs"  ? "mkfs.ntfs"
                                                                   : "";
  // Only mkfs.fat can write at an offset into an image.
  if (tool.empty() || (!fat && at_offset && spec.offset != 0)) return std::nullopt;
  const auto program = FindProgram(tool);
  if (!program) return std::nullopt;
  std::vector<std::string> argv{program->string()};
  if (fat) {
    if (spec.fat_bits) argv.insert(argv.end(), {"-F", std::to_string(spec.fat_bits)});
    if (!spec.label.empty()) argv.insert(argv.end(), {"-n", spec.label});
    // mkfs.fat takes sectors where the spec holds bytes: a cluster of 32768 gives 64, and an
    // offset of 1048576 gives 2048.
    if (spec.cluster_bytes) argv.insert(argv.end(), {"-s", std::to_string(spec.cluster_bytes / 512)});
    if (at_offset && spec.offset) argv.push_back("--offset=" + std::to_string(spec.offset / 512));
    // mkfs.fat refuses a whole disk without -I.
    if (spec.whole_disk) argv.push_back("-I");
  } else if (spec.type == "exfat") {
    if (!spec.label.empty()) argv.insert(argv.end(), {"-L", spec.label});
    if (spec.cluster_bytes) argv.insert(argv.end(), {"-c", std::to_string(spec.cluster_bytes)});
  } else {
    // -Q skips zeroing the volume and the check for bad sectors; -F lets mkfs.ntfs go on where it
    // would refuse the target, such as an image file.
    argv.insert(argv.end(), {"-Q", "-F"});
    if (!spec.label.empty()) argv.insert(argv.end(), {"-L", spec.label});
    if (spec.cluster_bytes) argv.insert(argv.end(), {"-c", std::to_string(spec.cluster_bytes)});
  }
  argv.push_back(target.string());
  // The size after the target is a count of 1024-byte blocks, so 64 MiB is passed as 65536. It has
  // to be the last argument.
  if (fat && spec.size) argv.push_back(std::to_string(spec.size / 1024));
  return argv;
}

BlockDevice::BlockDevice(int fd, uint64_t size, uint32_t sector_size, bool image)
    : fd_(fd), size_(size), sector_size_(sector_size), image_(image) {}

BlockDevice::~BlockDevice() {
  if (fd_ >= 0) ::close(fd_);
}

// Returns null on failure, with the reason in error when the caller gave one. Only block devices
// and regular files are accepted; for a folder or a character device the result is kOther.
std::unique_ptr<BlockDevice> BlockDevice::Open(const fs::path& path, bool writable, OpenError* error) {
  OpenError dummy;
  OpenError& err = error ? *error : dummy;
  err = OpenError::kNone;
  auto fail = [&](int e) -> std::unique_ptr<BlockDevice> {
    err = e == ENOENT ? OpenError::kNotFound
          : (e == EBUSY || e == EWOULDBLOCK) ? OpenError::kBusy
          : (e == EACCES || e == EPERM || e == EROFS) ? OpenError::kDenied
                                                       : OpenError::kOther;
    return nullptr;
  };
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(errno);
  const bool is_block = S_ISBLK(st.st_mode);
  if (!is_block && !S_ISREG(st.st_mode)) return fail(EINVAL);
  int flags = O_CLOEXEC | (writable ? O_RDWR : O_RDONLY);
  // On a block device O_EXCL without O_CREAT makes the open fail with EBUSY while it is mounted or
  // held exclusively by someone else.
  if (is_block && writable) flags |= O_EXCL;
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return fail(errno);
  uint64_t size = 0;
  uint32_t sector_size = 512;
  if (is_block) {
    int ssz = 0;
    if (::ioctl(fd, BLKGETSIZE64, &size) != 0 || ::ioctl(fd, BLKSSZGET, &ssz) != 0 || ssz <= 0) {
      // close may overwrite errno, so it is saved first. The same holds for the two failures
      // below.
      const int e = errno;
      ::close(fd);
      return fail(e);
    }
    sector_size = static_cast<uint32_t>(ssz);
  } else {
    // An image stands for a disk: writers take it exclusively, readers do not
    // lock, as with O_EXCL on a device node.
    if (writable && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int e = errno;
      ::close(fd);
      return fail(e);
    }
    struct stat fst {};
    if (::fstat(fd, &fst) != 0) {
      const int e = errno;
      ::close(fd);
      return fail(e);
    }
    // The size is read after the lock is taken, so another writer that honours the lock cannot
    // change the file in between.
    size = static_cast<uint64_t>(fst.st_size);
  }
  return std::unique_ptr<BlockDevice>(new BlockDevice(fd, size, sector_size, !is_block));
}

// Takes ownership of fd in every case: on failure it is closed here, so the caller must not close
// it again. No lock is taken and no access mode checked; exclusivity is whatever the opener
// arranged.
std::unique_ptr<BlockDevice> BlockDevice::Adopt(int fd, std::function<bool()> rescan, OpenError* error) {
  OpenError dummy;
  OpenError& err = error ? *error : dummy;
  err = OpenError::kNone;
  struct stat st {};
  uint64_t size = 0;
  int ssz = 512;
  bool ok = fd >= 0 && ::fstat(fd, &st) == 0;
  if (ok && S_ISBLK(st.st_mode))
    ok = ::ioctl(fd, BLKGETSIZE64, &size) == 0 && ::ioctl(fd, BLKSSZGET, &ssz) == 0 && ssz > 0;
  else if (ok && S_ISREG(st.st_mode))
    size = static_cast<uint64_t>(st.st_size);
  else
    ok = false;
  if (!ok) {
    err = OpenError::kOther;
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  auto dev = std::unique_ptr<BlockDevice>(
      new BlockDevice(fd, size, static_cast<uint32_t>(ssz), !S_ISBLK(st.st_mode)));
  dev->rescan_ = std::move(rescan);
  return dev;
}

bool BlockDevice::InRange(uint64_t offset, uint64_t len) const {
  // Subtracting avoids the overflow that offset + len could run into. With a size of 1000, offset
  // 900 and length 200 fail because only 100 bytes remain, while offset 1000 with length 0 passes.
  return offset <= size_ && len <= size_ - offset;
}

// Whole transfers of len bytes at offset, through pread or pwrite.
template <class Io, class Ptr>
static bool Transfer(Io io, int fd, Ptr p, uint64_t offset, uint64_t len) {
  // pread and pwrite may move fewer bytes than asked, so the loop goes on from where they stopped.
  // A result of 0 counts as failure and cannot loop forever. After a failure, part of the range
  // may already have been transferred.
  while (len > 0) {
    const ssize_t n = io(fd, p, len, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    offset += static_cast<uint64_t>(n);
    len -= static_cast<uint64_t>(n);
  }
  return true;
}

bool BlockDevice::ReadAt(uint64_t offset, void* buf, uint64_t len) {
  return InRange(offset, len) && Transfer(::pread, fd_, static_cast<char*>(buf), offset, len);
}

bool BlockDevice::WriteAt(uint64_t offset, const void* buf, uint64_t len) {
  return InRange(offset, len) && Transfer(::pwrite, fd_, static_cast<const char*>(buf), offset, len);
}

bool BlockDevice::ZeroAt(uint64_t offset, uint64_t len) {
  if (!InRange(offset, len)) return false;
  if (len == 0) return true;
  // Let the kernel zero the range (a device's write-zeroes command, or a hole
  // in an image); write zero pages where it cannot.
  if (image_) {
    // Both calls keep the file's size. Punching a hole is the second choice for file systems that
    // cannot zero a range, and the hole reads back as zeros.
    if (::fallocate(fd_, FALLOC_FL_ZERO_RANGE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                    static_cast<off_t>(len)) == 0 ||
        ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                    static_cast<off_t>(len)) == 0)
      return true;
  } else if (offset % sector_size_ == 0 && len % sector_size_ == 0) {
    // BLKZEROOUT takes start and length in bytes and needs both aligned to sectors. A range that
    // is not aligned, or a refusal, goes on to the plain writes.
    uint64_t range[2] = {offset, len};
    if (::ioctl(fd_, BLKZEROOUT, range) == 0) return true;
  }
  // One shared block of 1 MiB, made on first use. A range of 2.5 MiB takes two full writes and one
  // of half the size.
  static const std::vector<char> kZeros(1 << 20, 0);
  while (len > 0) {
    const uint64_t n = std::min<uint64_t>(len, kZeros.size());
    if (!WriteAt(offset, kZeros.data(), n)) return false;
    offset += n;
    len -= n;
  }
  return true;
}

bool BlockDevice::Flush() { return ::fdatasync(fd_) == 0; }

// The kernel drops only the folios a range covers whole, and a file's cache
// keeps folios of up to 2 MiB: a range of one sector would drop nothing, and
// its read would come from memory. Neighbouring pages dropped with it are
// read again when needed.
static std::pair<off_t, off_t> WholeFolios(uint64_t offset, uint64_t len) {
  // With 4 KiB pages the unit is 2 MiB. A 512-byte range at 3 MiB then widens to 2 MiB up to 4
  // MiB: the start is rounded down and the end up.
  const uint64_t unit = std::max<uint64_t>(static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)), 2u << 20);
  const uint64_t from = offset / unit * unit, to = (offset + len + unit - 1) / unit * unit;
  return {static_cast<off_t>(from), static_cast<off_t>(to - from)};
}

void BlockDevice::DropCache(uint64_t offset, uint64_t len) {
  // To posix_fadvise a length of 0 means "to the end of the file", so an empty range must not get
  // that far.
  if (len == 0) return;
  const auto [from, n] = WholeFolios(offset, len);
  ::posix_fadvise(fd_, from, n, POSIX_FADV_DONTNEED);
}

void BlockDevice::ReadAgain(uint64_t offset, uint64_t len) {
  if (len == 0) return;
  // The drop has to come before the request to read ahead: pages still in the cache would count as
  // read, and nothing would be fetched from the disk.
  const auto [from, n] = WholeFolios(offset, len);
  ::posix_fadvise(fd_, from, n, POSIX_FADV_DONTNEED);
  ::posix_fadvise(fd_, from, n, POSIX_FADV_WILLNEED);
}

std::optional<std::pair<uint32_t, uint32_t>> BlockDevice::Geometry() const {
  if (image_) return std::nullopt;
  struct hd_geometry geo {};
  // A geometry with zero heads or sectors is treated as none, so callers that divide by either
  // number are spared a zero.
  if (::ioctl(fd_, HDIO_GETGEO, &geo) != 0 || geo.heads == 0 || geo.sectors == 0) return std::nullopt;
  return std::make_pair(static_cast<uint32_t>(geo.heads), static_cast<uint32_t>(geo.sectors));
}

bool BlockDevice::RereadPartitions() {
  if (image_) return true;
  // The kernel is asked itself where the process may (root); otherwise
  // the descriptor's owner asks it (udisks2). A partition someone holds open
  // for a moment (udev's probe, after a writer closed the disk) makes the
  // kernel refuse as busy and keep listing the old partitions, and what was
  // mounted next would be the old file system: such a hold ends within
  // moments, and is waited out in real time. A mounted partition stays
  // busy: nothing is waited for then.
  auto mounted = [this] {
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISBLK(st.st_mode)) return false;
    for (const std::string& disk : DisksOfDevice(major(st.st_rdev), minor(st.st_rdev)))
      if (!MountsOnDisk(disk).empty()) return true;
    return false;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
  bool reread = false;
  // errno is looked at only when the ioctl has just failed, so what mounted() and the sleep do to
  // it does not matter. Any error but EBUSY ends the loop at once.
  for (bool first = true; !(reread = ::ioctl(fd_, BLKRRPART) == 0) && errno == EBUSY; first = false) {
    // The mounts are checked after the first refusal only; later rounds just wait, for at most 3
    // seconds in all.
    if ((first && mounted()) || std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The adopted descriptor's rescan is tried only when the kernel did not reread the table for us.
  // Without either, the result is false.
  const bool ok = reread || (rescan_ && rescan_());
  // Runs even after a failed reread, and its outcome does not change the value returned.
  AddMissingPartitions();
  return ok;
}

void WaitForDeviceEvents(int max_ms) {
  std::error_code ec;
  if (!fs::exists("/run/udev/control", ec)) return;
  // A steady clock keeps the limit true when the system time is changed meanwhile.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
  while (fs::exists("/run/udev/queue", ec) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void BlockDevice::AddMissingPartitions() {
  // A kernel built without the parser of this table keeps the disk without
  // partitions: the primary entries are handed to it one by one, as partx
  // does (where the process may; the kernel refuses what it has already).
  uint8_t s0[512];
  // The entries count in logical sectors, and the arithmetic below is fixed to 512 bytes, so disks
  // with other sector sizes are left alone. Without the bytes 55 AA at the end, the sector holds
  // no partition table.
  if (sector_size_ != 512 || !ReadAt(0, s0, sizeof s0) || s0[510] != 0x55 || s0[511] != 0xAA) return;
  for (int n = 1; n <= 4; ++n) {
    // The four entries of 16 bytes start at byte 446, so entry 2 lies at 462. In each, byte 4 is
    // the type, bytes 8 to 11 the first sector and 12 to 15 the sector count, low byte first.
    const uint8_t* e = s0 + 446 + 16 * (n - 1);
    auto le32 = [](const uint8_t* p) {
      return static_cast<uint64_t>(p[0]) | (static_cast<uint64_t>(p[1]) << 8) | (static_cast<uint64_t>(p[2]) << 16) |
             (static_cast<uint64_t>(p[3]) << 24);
    };
    const uint64_t start = le32(e + 8), count = le32(e + 12);
    // Types 05, 0F and 85 are extended partitions, containers for logical ones and not volumes.
    // The values are 64 bits wide, so the sum times 512 cannot overflow, and an entry that reaches
    // past the end of the disk is skipped.
    if (e[4] == 0 || e[4] == 0x05 || e[4] == 0x0F || e[4] == 0x85 || count == 0 || (start + count) * 512 > size_)
      continue;
    struct blkpg_partition part {};
    // BLKPG wants bytes: a start of 2048 sectors becomes 1048576. pno is the entry's place in the
    // table, so a skipped entry leaves a gap and the later ones keep their numbers.
    part.start = static_cast<long long>(start * 512);
    part.length = static_cast<long long>(count * 512);
    part.pno = n;
    struct blkpg_ioctl_arg arg {};
    arg.op = BLKPG_ADD_PARTITION;
    arg.datalen = sizeof part;
    arg.data = &part;
    ::ioctl(fd_, BLKPG, &arg);
  }
}

}  // namespace velor::platform
