#include "diskprep/SystemFormat.h"

#include <cerrno>
#include <ctime>
#include <vector>

namespace velor::diskprep {

namespace {

uint32_t Get16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | (Get16(p + 2) << 16); }

}  // namespace

bool WriteFatLabel(DiskHandle& disk, uint64_t offset, const std::string& label) {
  Sector boot{};
  if (!disk.ReadAt(offset, boot.data(), boot.size())) return false;
  const uint32_t bps = Get16(&boot[11]), spc = boot[13], reserved = Get16(&boot[14]), fats = boot[16];
  const uint32_t root_entries = Get16(&boot[17]), fat16 = Get16(&boot[22]);
  if (bps != kSectorSize || spc == 0 || fats == 0 || boot[510] != 0x55 || boot[511] != 0xAA) return false;
  const bool fat32 = fat16 == 0;
  uint8_t name[11];
  for (size_t i = 0; i < 11; ++i) name[i] = i < label.size() ? static_cast<uint8_t>(label[i]) : ' ';

  // The boot sector (and the backup of a FAT32 one) names the volume.
  const size_t at = fat32 ? 71 : 43;
  std::copy(name, name + 11, boot.begin() + static_cast<long>(at));
  if (!disk.WriteAt(offset, boot.data(), boot.size())) return false;
  if (fat32) {
    const uint32_t backup = Get16(&boot[50]);
    if (backup != 0 && backup < reserved &&
        !disk.WriteAt(offset + uint64_t{backup} * kSectorSize, boot.data(), boot.size()))
      return false;
  }
  // The root directory's label entry, in its first free slot.
  uint64_t root = 0, root_sectors = 0;
  if (fat32) {
    const uint64_t data = reserved + uint64_t{fats} * Get32(&boot[36]);
    root = data + (uint64_t{Get32(&boot[44])} - 2) * spc;
    root_sectors = spc;
  } else {
    root = reserved + uint64_t{fats} * fat16;
    root_sectors = (uint64_t{root_entries} * 32 + kSectorSize - 1) / kSectorSize;
  }
  std::vector<uint8_t> dir(root_sectors * kSectorSize);
  const uint64_t dir_at = offset + root * kSectorSize;
  if (dir.empty() || !disk.ReadAt(dir_at, dir.data(), dir.size())) return false;
  for (size_t e = 0; e + 32 <= dir.size(); e += 32) {
    if (dir[e] != 0x00 && dir[e] != 0xE5) continue;
    uint8_t* entry = &dir[e];
    std::fill(entry, entry + 32, 0);
    std::copy(name, name + 11, entry);
    if (entry[0] == 0xE5) entry[0] = 0x05;  // 0xE5 first would mark the entry deleted
    entry[11] = 0x08;                       // volume label
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    const uint32_t time = (static_cast<uint32_t>(tm.tm_hour) << 11) | (static_cast<uint32_t>(tm.tm_min) << 5) |
                          static_cast<uint32_t>(tm.tm_sec / 2);
    const uint32_t date = (static_cast<uint32_t>(tm.tm_year - 80) << 9) |
                          (static_cast<uint32_t>(tm.tm_mon + 1) << 5) | static_cast<uint32_t>(tm.tm_mday);
    entry[22] = static_cast<uint8_t>(time);
    entry[23] = static_cast<uint8_t>(time >> 8);
    entry[24] = static_cast<uint8_t>(date);
    entry[25] = static_cast<uint8_t>(date >> 8);
    return disk.WriteAt(dir_at + e, entry, 32) && disk.Flush();
  }
  return false;
}

SystemFormatResult RunSystemFormat(const CardDrive& card, const VolumeLocation& volume,
                                   const SystemFormatRequest& request, const ReportWindow& window) {
  platform::VolumeFormat spec;
  spec.device = volume.device;
  spec.offset = volume.offset;
  spec.size = volume.size;
  // A card without a partition table is formatted whole.
  spec.whole_disk = !card.ref.image && volume.device == card.ref.disk_path;
  spec.type = MountTypeOf(request.fs_name);
  spec.fat_bits = request.fs_name == "FAT32" ? 32 : request.fs_name == "FAT" ? request.fat_bits : 0;
  const bool fat = spec.type == "vfat";
  if (!fat) spec.label = request.label;
  spec.cluster_bytes = request.cluster_bytes;
  if (spec.type.empty() || !platform::MkfsCommand(spec, spec.device, true) || !card.access)
    return {false, kSystemUnsupported, EINVAL, "no format routine for " + request.fs_name};

  if (platform::AccessResult r = platform::UnmountDisk(card.ref.disk, *card.access); !r)
    return {false, kSystemInUse, EBUSY, r.message};
  auto line = [&](const std::string& l) { window.Post(WM_DISKPREP_OUTPUT, 0, 0, l.c_str()); };
  const platform::AccessResult r = card.access->Format(spec, line);
  switch (r.error) {
    case platform::AccessResult::kNone: break;
    case platform::AccessResult::kUnsupported: return {false, kSystemUnsupported, ENOEXEC, r.message};
    case platform::AccessResult::kBusy:
    case platform::AccessResult::kDenied: return {false, kSystemInUse, EBUSY, r.message};
    default: return {false, kSystemFailed, EIO, r.message};
  }
  if (fat && !request.label.empty()) {
    platform::AccessResult why;
    auto dev = card.access->Open(volume.device, true, &why);
    if (!dev) return {false, kSystemFailed, EIO, "the label could not be written: " + why.message};
    DiskHandle handle(std::move(dev));
    if (!WriteFatLabel(handle, volume.offset, request.label))
      return {false, kSystemFailed, EIO, "the label could not be written to " + volume.device.string()};
  }
  return {true, 0, 0, ""};
}

}  // namespace velor::diskprep
