#include "diskprep/SystemFormat.h"

#include <cerrno>
#include <vector>

namespace velor::diskprep {

std::string MountTypeOf(const std::string& fs_name) {
  if (fs_name == "FAT32" || fs_name == "FAT") return "vfat";
  if (fs_name == "exFAT") return "exfat";
  if (fs_name == "NTFS") return "ntfs3";
  return "";
}

SystemFormatResult RunSystemFormat(const CardDrive& card, const VolumeLocation& volume,
                                   const std::string& fs_name, const std::string& label,
                                   uint32_t cluster_bytes, const ReportWindow& window) {
  const bool fat = fs_name == "FAT32" || fs_name == "FAT";
  const std::string tool = fat ? "mkfs.fat" : fs_name == "exFAT" ? "mkfs.exfat"
                                            : fs_name == "NTFS"  ? "mkfs.ntfs"
                                                                 : "";
  // Only mkfs.fat can write at an offset into an image.
  if (tool.empty() || (!fat && volume.offset != 0)) return {false, kSystemUnsupported, EINVAL};
  const auto program = FindProgram(tool);
  if (!program) return {false, kSystemUnsupported, ENOENT};
  // The routine takes the disk for itself; it runs only when nobody else holds it.
  if (!platform::UnmountDisk(card.ref.disk) || !platform::BlockDevice::Open(card.ref.disk_path, true))
    return {false, kSystemInUse, EBUSY};

  std::vector<std::string> argv{program->string()};
  const std::string cluster_sectors = std::to_string(cluster_bytes / kSectorSize);
  if (fat) {
    if (fs_name == "FAT32") argv.insert(argv.end(), {"-F", "32"});
    if (!label.empty()) argv.insert(argv.end(), {"-n", label});
    if (cluster_bytes) argv.insert(argv.end(), {"-s", cluster_sectors});
    if (volume.offset) argv.push_back("--offset=" + std::to_string(volume.offset / kSectorSize));
    // A card without a partition table is formatted whole.
    if (!card.ref.image && volume.device == card.ref.disk_path) argv.push_back("-I");
  } else if (fs_name == "exFAT") {
    if (!label.empty()) argv.insert(argv.end(), {"-L", label});
    if (cluster_bytes) argv.insert(argv.end(), {"-c", std::to_string(cluster_bytes)});
  } else {
    argv.push_back("-Q");
    if (!label.empty()) argv.insert(argv.end(), {"-L", label});
    if (cluster_bytes) argv.insert(argv.end(), {"-c", std::to_string(cluster_bytes)});
  }
  argv.push_back(volume.device.string());
  if (fat && volume.size) argv.push_back(std::to_string(volume.size / 1024));

  const int rc = RunProgram(argv, [&](const std::string& line) {
    window.Post(WM_DISKPREP_OUTPUT, 0, 0, line.c_str());
  });
  if (rc < 0) return {false, kSystemUnsupported, ENOEXEC};
  if (rc != 0) return {false, kSystemFailed, rc};
  return {true, 0, 0};
}

}  // namespace velor::diskprep
