// The system's format routine: mkfs.fat (mkfs.exfat, mkfs.ntfs for those
// file systems) run on the card's volume without a shell. Its lines of
// output are reported as WM_DISKPREP_OUTPUT; a successful end sends
// WM_DISKPREP_PROGRESS 100 first.
#pragma once

#include <cstdint>
#include <string>

#include "diskprep/CardDisk.h"
#include "diskprep/SD_Manager.h"

namespace velor::diskprep {

// Failure codes of the system routine.
enum : int {
  kSystemUnsupported = 7,  // no routine for that file system (or it is missing)
  kSystemInUse = 8,        // the volume could not be unmounted
  kSystemFailed = 11,      // the routine ended without success
};

struct SystemFormatResult {
  bool ok = false;
  int code = 0;        // 0 on success, else one of the codes above
  int32_t last_error = 0;  // errno-style detail
};

// Formats `volume` of `card` as `fs_name` ("FAT32", "FAT", "exFAT", "NTFS")
// with `label` and a cluster size in bytes (0: the routine's default).
// Every file system of the card is unmounted first.
SystemFormatResult RunSystemFormat(const CardDrive& card, const VolumeLocation& volume,
                                   const std::string& fs_name, const std::string& label,
                                   uint32_t cluster_bytes, const ReportWindow& window);

// The mount type of a file system name of the suite ("FAT32" -> "vfat").
std::string MountTypeOf(const std::string& fs_name);

}  // namespace velor::diskprep
