/*
 * Formats one volume of a card through the platform's format routine and, for FAT, sets the volume
 * label afterwards with direct sector writes. RunSystemFormat turns the request into a spec,
 * rejects what has no routine while the card is still untouched, unmounts, checks that the volume
 * can be taken and only then formats. WriteFatLabel runs last, on a newly opened handle, because
 * it needs the finished file system's geometry.
 */
#include "diskprep/SystemFormat.h"

#include <cerrno>
#include <ctime>
#include <vector>

namespace velor::diskprep {

// The label is cut or padded with spaces to 11 bytes, so "CARD" is stored with seven spaces after
// it. No character conversion is done; the bytes go out as given.
bool WriteFatLabel(DiskHandle& disk, uint64_t offset, const std::string& label) {
  auto fat = ReadFatGeometry(disk, offset);
  if (!fat) return false;
  uint8_t name[11];
  for (size_t i = 0; i < 11; ++i) name[i] = i < label.size() ? static_cast<uint8_t>(label[i]) : ' ';

  // The boot sector (and the backup of a FAT32 one) names the volume.
  Sector& boot = fat->boot;
  // The label field sits at byte 71 of a FAT32 boot sector but at byte 43 of a FAT12 or FAT16 one.
  std::copy(name, name + 11, boot.begin() + (fat->fat32 ? 71 : 43));
  if (!disk.WriteAt(offset, boot.data(), boot.size())) return false;
  // A backup number of 0 means there is none, and one outside the reserved sectors would put this
  // write over the FAT or data.
  if (fat->backup_boot != 0 && fat->backup_boot < fat->reserved &&
      !disk.WriteAt(offset + uint64_t{fat->backup_boot} * kSectorSize, boot.data(), boot.size()))
    return false;
  // The root directory's label entry: the one there is, else the first free slot.
  std::vector<uint8_t> dir(fat->root_sectors * kSectorSize);
  const uint64_t dir_at = offset + fat->root * kSectorSize;
  if (!disk.ReadAt(dir_at, dir.data(), dir.size())) return false;
  // dir.size() stands for "no slot yet". A free slot is only remembered while the search for a
  // label goes on: with a deleted entry at 64 and a label at 160, slot ends as 160; with no label
  // it stays 64. A first byte of 0x00 ends the directory. Attribute 0x0F marks a long-name piece,
  // which also has the label bit set.
  size_t slot = dir.size();
  for (size_t e = 0; e + 32 <= dir.size(); e += 32) {
    const bool label_entry = dir[e] != 0x00 && dir[e] != 0xE5 && dir[e + 11] != 0x0F && (dir[e + 11] & 0x18) == 0x08;
    if (label_entry || ((dir[e] == 0x00 || dir[e] == 0xE5) && slot == dir.size())) slot = e;
    if (label_entry || dir[e] == 0x00) break;
  }
  if (slot == dir.size()) return false;
  uint8_t* entry = &dir[slot];
  std::fill(entry, entry + 32, 0);
  std::copy(name, name + 11, entry);
  if (entry[0] == 0xE5) entry[0] = 0x05;  // 0xE5 first would mark the entry deleted
  entry[11] = 0x08;                       // volume label
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  // FAT time counts in two-second steps: 13:45:30 packs to 26624 + 1440 + 15 = 0x6DAF, stored low
  // byte first.
  const uint32_t time = (static_cast<uint32_t>(tm.tm_hour) << 11) | (static_cast<uint32_t>(tm.tm_min) << 5) |
                        static_cast<uint32_t>(tm.tm_sec / 2);
  // tm_year counts from 1900 and FAT years from 1980, hence the 80; tm_mon starts at 0, FAT months
  // at 1.
  const uint32_t date = (static_cast<uint32_t>(tm.tm_year - 80) << 9) | (static_cast<uint32_t>(tm.tm_mon + 1) << 5) |
                        static_cast<uint32_t>(tm.tm_mday);
  entry[22] = static_cast<uint8_t>(time);
  entry[23] = static_cast<uint8_t>(time >> 8);
  entry[24] = static_cast<uint8_t>(date);
  entry[25] = static_cast<uint8_t>(date >> 8);
  return disk.WriteAt(dir_at + slot, entry, 32) && disk.Flush();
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
  // A FAT label stays out of the spec, since WriteFatLabel sets it after the format.
  if (!fat) spec.label = request.label;
  spec.cluster_bytes = request.cluster_bytes;
  if (spec.type.empty() || !platform::MkfsCommand(spec, spec.device, true) || !card.access)
    return {false, kSystemUnsupported, EINVAL, "no format routine for " + request.fs_name};

  if (platform::AccessResult r = platform::UnmountDisk(card.ref.disk, *card.access); !r)
    return {false, kSystemInUse, EBUSY, r.message};
  // The routine runs only when nobody else holds the volume or its disk
  // (udisks2's own format does not ask).
  {
    platform::AccessResult held;
    // The opened handle is a temporary that is gone once the condition is evaluated, so this probe
    // does not itself hold the volume when Format runs.
    if (!card.access->Open(volume.device, true, &held)) return {false, kSystemInUse, EBUSY, held.message};
  }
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
