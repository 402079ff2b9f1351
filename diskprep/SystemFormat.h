// The system's format routine on the card's volume: mkfs.fat (mkfs.exfat,
// mkfs.ntfs for those file systems) run directly as root, or udisks2's
// format for the user (see common/platform/blockdev.h). Its lines of output
// are reported as WM_DISKPREP_OUTPUT. A FAT label is written by us after the
// routine, byte for byte: it is in the card's code page, which neither
// mkfs.fat nor udisks2 can be handed.
#pragma once

#include <cstdint>
#include <string>

#include "diskprep/CardDisk.h"
#include "diskprep/SD_Manager.h"

namespace velor::diskprep {

// Failure codes of the system routine.
enum : int {
  kSystemUnsupported = 7,  // no routine for that file system (or it is missing)
  kSystemInUse = 8,        // the volume could not be unmounted or taken (also: not authorised)
  kSystemFailed = 11,      // the routine ended without success
};

struct SystemFormatResult {
  bool ok = false;
  int code = 0;        // 0 on success, else one of the codes above
  int32_t last_error = 0;  // errno-style detail
  std::string message;     // what the system said
};

// What the routine is to make of the volume.
struct SystemFormatRequest {
  std::string fs_name;  // "FAT32", "FAT", "exFAT", "NTFS"
  int fat_bits = 0;     // for "FAT": 12 or 16, as the card had it
  std::string label;    // bytes as the card holds them
  uint32_t cluster_bytes = 0;  // 0: the routine's default
};

// Formats `volume` of `card`. Every file system of the card is unmounted
// first (the caller mounts the card again, whatever the outcome).
SystemFormatResult RunSystemFormat(const CardDrive& card, const VolumeLocation& volume,
                                   const SystemFormatRequest& request, const ReportWindow& window);

// Writes a FAT volume's label (boot sector, its backup, the root directory's
// label entry) at `offset` bytes into the handle. False when the volume is
// no FAT file system or a write fails.
bool WriteFatLabel(DiskHandle& disk, uint64_t offset, const std::string& label);

}  // namespace velor::diskprep
