#include "diskprep/CardDisk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

#include "common/platform/clock.h"

namespace velor::diskprep {

namespace {

// How long a mount waits out a volume that is busy for a moment.
constexpr int kBusyVolumeWaitMs = 5000;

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
void DiskHandle::ReadAgain(uint64_t offset, uint64_t len) { device_->ReadAgain(offset, len); }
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
  return fs_name;  // another file system: the probe's name is its mount type
}

std::optional<VolumeLocation> LocateVolume(const CardDrive& card) {
  if (card.ref.image) return LocateInImage(card);
  const fs::path dev = platform::GetBlockTables().dev;
  if (!card.ref.partition.empty()) return VolumeLocation{dev / card.ref.partition, 0, 0};
  if (auto first = platform::PartitionName(card.ref.disk, 1)) return VolumeLocation{dev / *first, 0, 0};
  return VolumeLocation{card.ref.disk_path, 0, 0};
}

std::unique_ptr<DiskHandle> OpenDiskForRead(const CardDrive& card) {
  return card.access ? Wrap(card.access->OpenRead(card.ref.disk_path)) : nullptr;
}

std::unique_ptr<DiskHandle> OpenDiskExclusive(const CardDrive& card, platform::AccessResult* why, int busy_wait_ms) {
  platform::AccessResult local;
  platform::AccessResult& r = why ? *why : local;
  if (!card.access) {
    r = {platform::AccessResult::kNotFound, "no card"};
    return nullptr;
  }
  // udisks2 passes the kernel's EBUSY on as a plain failure in its words.
  auto busy = [&] {
    return r.error == platform::AccessResult::kBusy ||
           (r.error == platform::AccessResult::kFailed && r.message.find("busy") != std::string::npos);
  };
  // The wait is real time, whatever clock the caller keeps.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(busy_wait_ms);
  for (;;) {
    if (!(r = platform::UnmountDisk(card.ref.disk, *card.access))) return nullptr;
    if (auto disk = card.access->Open(card.ref.disk_path, true, &r)) return Wrap(std::move(disk));
    // Held while nothing of it is mounted: the re-read of its table and the
    // probes that follow it, which end within moments.
    if (!busy() || std::chrono::steady_clock::now() >= until || !platform::MountsOnDisk(card.ref.disk).empty())
      return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::unique_ptr<DiskHandle> OpenDiskInPlace(const CardDrive& card) {
  if (!card.access) return nullptr;
  // Nothing mounted: the disk is taken as for a format, so that no other
  // writer holds it meanwhile.
  const bool mounted = !platform::MountsOnDisk(card.ref.disk).empty();
  return Wrap(card.access->Open(card.ref.disk_path, !mounted, nullptr));
}

std::optional<VolumeInformation> GetVolumeInformation(const CardDrive& card, const VolumeLocation& volume) {
  if (!card.access) return std::nullopt;
  const auto id = card.access->Identify(volume.device, volume.offset, volume.size);
  if (!id) return std::nullopt;
  VolumeInformation info{FsName(id->type, id->version), id->label, 0};
  if (id->type == "vfat") {
    info.fat_bits = id->version == "FAT32" ? 32 : id->version == "FAT12" ? 12 : 16;
    // A FAT label is in the card's code page: its bytes are read from the
    // volume itself, which the probe of udisks2 passes on only as UTF-8.
    auto dev = card.access->OpenRead(volume.device);
    if (dev) {
      DiskHandle handle(std::move(dev));
      if (auto label = ReadFatLabel(handle, volume.offset)) info.label = *label;
    }
  }
  return info;
}

std::optional<std::string> ReadFatLabel(DiskHandle& disk, uint64_t offset) {
  const auto fat = ReadFatGeometry(disk, offset);
  if (!fat) return std::nullopt;
  std::string label(reinterpret_cast<const char*>(&fat->boot[fat->fat32 ? 71 : 43]), 11);
  std::vector<uint8_t> dir(fat->root_sectors * kSectorSize);
  if (disk.ReadAt(offset + fat->root * kSectorSize, dir.data(), dir.size())) {
    for (size_t e = 0; e + 32 <= dir.size() && dir[e] != 0x00; e += 32) {
      const uint8_t attr = dir[e + 11];
      if (dir[e] == 0xE5 || attr == 0x0F || (attr & 0x18) != 0x08) continue;
      label.assign(reinterpret_cast<const char*>(&dir[e]), 11);
      if (static_cast<uint8_t>(label[0]) == 0x05) label[0] = static_cast<char>(0xE5);
      break;
    }
  }
  while (!label.empty() && (label.back() == ' ' || label.back() == '\0')) label.pop_back();
  if (label == "NO NAME") label.clear();
  return label;
}

std::optional<FatGeometry> ReadFatGeometry(DiskHandle& disk, uint64_t offset) {
  FatGeometry g;
  if (!disk.ReadAt(offset, g.boot.data(), g.boot.size())) return std::nullopt;
  const auto& b = g.boot;
  auto get16 = [&](size_t at) { return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8); };
  auto get32 = [&](size_t at) { return get16(at) | (get16(at + 2) << 16); };
  const uint32_t bps = get16(11), spc = b[13], reserved = get16(14), fats = b[16];
  const uint32_t root_entries = get16(17), fat16 = get16(22);
  if (bps != kSectorSize || spc == 0 || fats == 0 || reserved == 0 || b[510] != 0x55 || b[511] != 0xAA)
    return std::nullopt;
  g.fat32 = fat16 == 0;
  g.reserved = reserved;
  if (g.fat32) {
    const uint64_t data = reserved + uint64_t{fats} * get32(36);
    const uint32_t root_cluster = get32(44);
    if (root_cluster < 2) return std::nullopt;
    g.root = data + (uint64_t{root_cluster} - 2) * spc;
    g.root_sectors = spc;
    g.backup_boot = get16(50);
  } else {
    g.root = reserved + uint64_t{fats} * fat16;
    g.root_sectors = (uint64_t{root_entries} * 32 + kSectorSize - 1) / kSectorSize;
  }
  if (g.root_sectors == 0) return std::nullopt;
  return g;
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
  // A volume that is still mounted (the operation failed before it unmounted
  // anything) is where it is: mounting it again would only fail as busy.
  struct stat st {};
  const bool node = ::stat(where_from->device.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
  std::optional<fs::path> still;
  for (const platform::MountEntry& m : platform::MountsOnDisk(before.ref.disk)) {
    const bool same = node ? m.major == major(st.st_rdev) && m.minor == minor(st.st_rdev)
                           : m.source == where_from->device.string();
    if (same) still = m.mount_point;  // the last is the shortest: the volume's own root
  }
  if (still) return still;
  std::string type = fstype;
  // udisks2 probes the volume itself once udev has seen it.
  if (type.empty() && before.access->Backend() != platform::DiskBackend::kUdisks) {
    const auto info = GetVolumeInformation(before, *where_from);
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
  // A volume is busy for a moment after an exclusive handle on its disk was
  // let go: udisksd closes its own copy of a descriptor it handed over only
  // once its answer has gone out, and a mount asked for at once meets that
  // claim. Such a claim goes within moments; one that stays is reported.
  // The wait is real time, whatever clock the caller keeps.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyVolumeWaitMs);
  fs::path mounted;
  for (;;) {
    const platform::AccessResult r =
        before.access->Mount(where_from->device, where_from->offset, where, type, options, &mounted);
    if (r) return mounted;
    if (r.error != platform::AccessResult::kBusy || std::chrono::steady_clock::now() >= until)
      return fail(r.message);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace velor::diskprep
