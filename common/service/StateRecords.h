// Records of the two state documents and of the setup record they are written
// from.
//
// The upgrade-state document ("<product>_<size>MB.xml") records one upgrade
// run: a header with the run's settings and progress, the backed-up card
// entries, the download items and, under each item, the files it installs.
// The backup-state document ("<product>_<id>_<size>.xml") records a backup,
// format and restore of the card. Both are written whole and read back into
// the records below; the setup record (_SETUPINFO) is the run's own form,
// kept by the setup information, whose first 24 fields are the header.
//
// Texts are UTF-8. Each text field has a width in UTF-16 units, terminator
// included (units:: below); values read from a document are cut to
// it, so nothing longer than the field ever comes back from a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/service/ParserRecords.h"

namespace velor {

// Field widths in UTF-16 units, terminator included.
namespace units {
inline constexpr size_t k2 = 2;
inline constexpr size_t k16 = 16;
inline constexpr size_t k32 = 32;
inline constexpr size_t k64 = 64;
inline constexpr size_t k128 = 128;
inline constexpr size_t k260 = 260;
inline constexpr size_t k512 = 512;
// A download item's second path part. A dashcam application item keeps its
// whole download address there, so the field is as wide as that address.
inline constexpr size_t kItemFilePath = k512;
}  // namespace units

// The records the readers fill (_SETUPXMLINFO, _BACKUPXMLINFO,
// _SETUPINSTINFO_DN, _SETUPINSTINFO_INST, _BACKUPSTATEINFO) are the parser's
// (ParserRecords.h); their text widths are those of the setup record below.

// The setup record of a run: the header, then the backup table
// (TotBackupCnt entries) and the download table (MapDnCnt items, each with
// InstCnt install entries). The tables are owned by the record.
struct _SETUPINFO_BACKUP {
  uint64_t FileSize = 0;
  int32_t bInstall = 0;
  int32_t bFolder = 0;
  int32_t bBackup = 0;
  std::string FilePath;
  std::string FileName;
  std::string BackupPath;
};

struct _SETUPINFO_INST {
  std::string SrcName;  // full path of the unpacked file on the PC
  uint64_t Size = 0;
  int32_t Inst = 0;
  int32_t Extract = 0;
};

struct _SETUPINFO_DN {
  int32_t enMemSize = 0;
  std::string DisplayName;
  std::string DisplaySubName;
  std::string Version;
  std::string VersionPath;
  std::string FileName;
  std::string FilePath;
  std::string FileSize;
  std::string ExtractPath;
  std::string InstallSize;
  std::string ServerType;
  int32_t IsSelectable = 0;
  int32_t Download = 0;
  int32_t SelectDownload = 0;
  int32_t eDownloadStatus = 0;
  int32_t InstCnt = 0;
  uint64_t InstTotalSize = 0;
  uint32_t dwMapType = 0;
  std::vector<_SETUPINFO_INST> install;
  std::string MakeVer;
};

struct _SETUPINFO : _SETUPXMLINFO {
  std::vector<_SETUPINFO_BACKUP> backup;
  std::vector<_SETUPINFO_DN> download;
};

}  // namespace velor
