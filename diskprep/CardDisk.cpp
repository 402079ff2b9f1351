#include "diskprep/CardDisk.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <sstream>

#include "common/platform/clock.h"

extern char** environ;

namespace velor::diskprep {

namespace {

std::mutex g_wrapper_mu;
DiskHandleWrapper g_wrapper;

std::unique_ptr<DiskHandle> Wrap(std::unique_ptr<platform::BlockDevice> device) {
  if (!device) return nullptr;
  auto handle = std::make_unique<DiskHandle>(std::move(device));
  std::lock_guard lock(g_wrapper_mu);
  return g_wrapper ? g_wrapper(std::move(handle)) : std::move(handle);
}

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// An image has no kernel partition table: its volume is read from sector 0.
std::optional<VolumeLocation> LocateInImage(const CardDrive& card) {
  VolumeLocation whole{card.ref.disk_path, 0, 0};
  auto dev = platform::BlockDevice::Open(card.ref.disk_path, false);
  if (!dev) return std::nullopt;
  std::array<uint8_t, kSectorSize> s0{};
  if (!dev->ReadAt(0, s0.data(), s0.size())) return whole;
  const bool bpb = s0[11] == 0x00 && s0[12] == 0x02 && s0[13] != 0 && (s0[16] == 1 || s0[16] == 2);
  const bool signed_table = s0[510] == 0x55 && s0[511] == 0xAA;
  const int n = card.ref.partition_number > 0 ? card.ref.partition_number : 1;
  if (bpb || !signed_table || n > 4) return whole;
  const uint8_t* e = s0.data() + 446 + 16 * (n - 1);
  const uint64_t start = Le32(e + 8), count = Le32(e + 12);
  if (count == 0 || (start + count) * kSectorSize > dev->SizeBytes()) return whole;
  return VolumeLocation{card.ref.disk_path, start * kSectorSize, count * kSectorSize};
}

std::string FsName(const std::string& type, const std::string& version) {
  if (type == "vfat") return version == "FAT32" ? "FAT32" : "FAT";
  if (type == "exfat") return "exFAT";
  if (type == "ntfs") return "NTFS";
  return type;
}

// blkid's export format escapes unsafe characters with a backslash.
std::string UnescapeExport(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) ++i;
    out += s[i];
  }
  return out;
}

std::string OwnerOptions(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return "";
  return "uid=" + std::to_string(st.st_uid) + ",gid=" + std::to_string(st.st_gid) +
         ",shortname=mixed,utf8";
}

}  // namespace

DiskHandle::DiskHandle(std::unique_ptr<platform::BlockDevice> device) : device_(std::move(device)) {}
DiskHandle::~DiskHandle() = default;
uint64_t DiskHandle::SizeBytes() const { return device_->SizeBytes(); }
uint32_t DiskHandle::SectorSize() const { return device_->LogicalSectorSize(); }
bool DiskHandle::ReadAt(uint64_t offset, void* buf, uint64_t len) { return device_->ReadAt(offset, buf, len); }
bool DiskHandle::WriteAt(uint64_t offset, const void* buf, uint64_t len) {
  return device_->WriteAt(offset, buf, len);
}
bool DiskHandle::ZeroAt(uint64_t offset, uint64_t len) { return device_->ZeroAt(offset, len); }
bool DiskHandle::Flush() { return device_->Flush(); }
void DiskHandle::DropCache(uint64_t offset, uint64_t len) { device_->DropCache(offset, len); }
std::optional<std::pair<uint32_t, uint32_t>> DiskHandle::Geometry() const { return device_->Geometry(); }
bool DiskHandle::RereadPartitions() { return device_->RereadPartitions(); }

void SetDiskHandleWrapperForTesting(DiskHandleWrapper wrapper) {
  std::lock_guard lock(g_wrapper_mu);
  g_wrapper = std::move(wrapper);
}

int ResolveCard(const std::string& drive, CardDrive* out) {
  if (drive.empty()) return -1;
  auto ref = platform::DiskOfPath(drive);
  if (!ref) return -1;
  if (!platform::IsRemovableDisk(ref->disk) || platform::DiskHoldsSystemFolder(ref->disk)) return 0;
  out->ref = *ref;
  out->mounts = platform::MountsOnDisk(ref->disk);
  return 1;
}

std::optional<VolumeLocation> LocateVolume(const CardDrive& card) {
  if (card.ref.image) return LocateInImage(card);
  const fs::path dev = platform::GetBlockTables().dev;
  if (!card.ref.partition.empty()) return VolumeLocation{dev / card.ref.partition, 0, 0};
  if (auto first = platform::PartitionName(card.ref.disk, 1)) return VolumeLocation{dev / *first, 0, 0};
  return VolumeLocation{card.ref.disk_path, 0, 0};
}

std::unique_ptr<DiskHandle> OpenDiskForRead(const CardDrive& card) {
  return Wrap(platform::BlockDevice::Open(card.ref.disk_path, false));
}

std::unique_ptr<DiskHandle> OpenDiskExclusive(const CardDrive& card) {
  if (!platform::UnmountDisk(card.ref.disk)) return nullptr;
  return Wrap(platform::BlockDevice::Open(card.ref.disk_path, true));
}

std::optional<VolumeInformation> GetVolumeInformation(const VolumeLocation& volume) {
  auto blkid = FindProgram("blkid");
  if (!blkid) return std::nullopt;
  std::vector<std::string> argv{blkid->string(), "-p", "-o", "export"};
  if (volume.offset != 0 || volume.size != 0) {
    argv.insert(argv.end(), {"-O", std::to_string(volume.offset)});
    if (volume.size) argv.insert(argv.end(), {"-S", std::to_string(volume.size)});
  }
  argv.push_back(volume.device.string());
  std::string type, version, label;
  const int rc = RunProgram(argv, [&](const std::string& line) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) return;
    const std::string key = line.substr(0, eq), value = UnescapeExport(line.substr(eq + 1));
    if (key == "TYPE") type = value;
    if (key == "VERSION") version = value;
    if (key == "LABEL") label = value;
  });
  if (rc != 0 || type.empty()) return std::nullopt;
  return VolumeInformation{FsName(type, version), label};
}

std::optional<fs::path> MountCardVolume(const CardDrive& before, const VolumeLocation* volume,
                                        const std::string& fstype, const fs::path& fallback) {
  std::optional<VolumeLocation> where_from;
  if (volume) {
    where_from = *volume;
  } else {
    CardDrive now = before;
    now.ref.partition.clear();
    now.ref.partition_number = 0;
    // After a new table the kernel and udev need a moment for the partition node.
    for (int i = 0; i < 20; ++i) {
      where_from = LocateVolume(now);
      std::error_code ec;
      if (now.ref.image || (where_from && where_from->device != now.ref.disk_path &&
                            fs::exists(where_from->device, ec)))
        break;
      platform::Sleep(100);
    }
  }
  if (!where_from) return std::nullopt;
  fs::path where = fallback;
  std::string options;
  if (!before.mounts.empty()) {
    const platform::MountEntry& root = before.mounts.back();  // the shortest: the card's own root
    where = root.mount_point;
    options = root.fs_type == fstype ? root.super_options : OwnerOptions(where);
  }
  if (where.empty()) return std::nullopt;
  if (!platform::MountVolume(where_from->device, where_from->offset, where, fstype, options))
    return std::nullopt;
  return where;
}

std::optional<fs::path> FindProgram(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  std::string dirs;
  if (const char* p = std::getenv("PATH")) dirs = p;
  dirs += ":/usr/local/sbin:/usr/sbin:/sbin:/usr/bin:/bin";
  std::istringstream in(dirs);
  for (std::string dir; std::getline(in, dir, ':');) {
    if (dir.empty() || dir[0] != '/') continue;
    const fs::path candidate = fs::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

int RunProgram(const std::vector<std::string>& argv,
               const std::function<void(const std::string&)>& on_line) {
  if (argv.empty()) return -1;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return -1;
  }
  std::string pending;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (on_line) on_line(line);
    }
  }
  ::close(fds[0]);
  if (!pending.empty() && on_line) on_line(pending);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace velor::diskprep
