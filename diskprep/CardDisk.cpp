#include "diskprep/CardDisk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <sstream>

#include "common/platform/clock.h"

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

// The udev form of a value (ID_FS_LABEL_ENC): every byte that is not plain
// written \xNN, so that a label's bytes come back exactly as the card holds
// them, whatever its code page.
std::string UnescapeUdev(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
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
  out->access = platform::AccessFor(*ref);
  return 1;
}

std::string MountTypeOf(const std::string& fs_name) {
  if (fs_name == "FAT32" || fs_name == "FAT") return "vfat";
  if (fs_name == "exFAT") return "exfat";
  if (fs_name == "NTFS") return "ntfs3";
  return "";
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

std::unique_ptr<DiskHandle> OpenDiskExclusive(const CardDrive& card, platform::AccessResult* why) {
  platform::AccessResult local;
  platform::AccessResult& r = why ? *why : local;
  if (!card.access) {
    r = {platform::AccessResult::kNotFound, "no card"};
    return nullptr;
  }
  if (!(r = platform::UnmountDisk(card.ref.disk, *card.access))) return nullptr;
  return Wrap(card.access->Open(card.ref.disk_path, true, &r));
}

std::unique_ptr<DiskHandle> OpenDiskInPlace(const CardDrive& card) {
  if (!card.access) return nullptr;
  // Nothing mounted: the disk is taken as for a format, so that no other
  // writer holds it meanwhile.
  const bool mounted = !platform::MountsOnDisk(card.ref.disk).empty();
  return Wrap(card.access->Open(card.ref.disk_path, !mounted, nullptr));
}

std::optional<VolumeInformation> GetVolumeInformation(const VolumeLocation& volume) {
  auto blkid = FindProgram("blkid");
  if (!blkid) return std::nullopt;
  std::vector<std::string> argv{blkid->string(), "-p", "-o", "udev"};
  if (volume.offset != 0 || volume.size != 0) {
    argv.insert(argv.end(), {"-O", std::to_string(volume.offset)});
    if (volume.size) argv.insert(argv.end(), {"-S", std::to_string(volume.size)});
  }
  argv.push_back(volume.device.string());
  std::string type, version, label;
  const int rc = RunProgram(argv, [&](const std::string& line) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) return;
    const std::string key = line.substr(0, eq), value = UnescapeUdev(line.substr(eq + 1));
    if (key == "ID_FS_TYPE") type = value;
    if (key == "ID_FS_VERSION") version = value;
    if (key == "ID_FS_LABEL_ENC") label = value;
  });
  if (rc != 0 || type.empty()) return std::nullopt;
  VolumeInformation info{FsName(type, version), label, 0};
  if (type == "vfat") info.fat_bits = version == "FAT32" ? 32 : version == "FAT12" ? 12 : 16;
  return info;
}

std::optional<fs::path> MountCardVolume(const CardDrive& before, const VolumeLocation* volume,
                                        const std::string& fstype, const fs::path& fallback,
                                        std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<fs::path> {
    if (error) *error = why;
    return std::nullopt;
  };
  // Nothing was mounted and nothing is wanted: no partition to wait for.
  if (before.mounts.empty() && fallback.empty()) return std::nullopt;
  if (!before.access) return fail("no card");
  std::optional<VolumeLocation> where_from;
  if (volume) {
    where_from = *volume;
  } else {
    CardDrive now = before;
    now.ref.partition.clear();
    now.ref.partition_number = 0;
    where_from = LocateVolume(now);
    // The kernel lists a new partition as soon as the table is read again;
    // its device node follows from udev where /dev is not the kernel's own.
    std::error_code ec;
    for (int waited = 0; where_from && !now.ref.image && !fs::exists(where_from->device, ec) && waited < 2000;
         waited += 20)
      platform::Sleep(20);
  }
  if (!where_from) return fail("no volume on " + before.ref.disk_path.string());
  std::string type = fstype;
  if (type.empty()) {
    const auto info = GetVolumeInformation(*where_from);
    type = info ? MountTypeOf(info->fs_name) : "";
    if (type.empty()) return fail("no file system to mount on " + where_from->device.string());
  }
  fs::path where = fallback;
  std::string options;
  if (!before.mounts.empty()) {
    const platform::MountEntry& root = before.mounts.back();  // the shortest: the card's own root
    where = root.mount_point;
    options = root.fs_type == type ? root.super_options : OwnerOptions(where);
  }
  fs::path mounted;
  const platform::AccessResult r =
      before.access->Mount(where_from->device, where_from->offset, where, type, options, &mounted);
  if (!r) return fail(r.message);
  return mounted;
}

}  // namespace velor::diskprep
