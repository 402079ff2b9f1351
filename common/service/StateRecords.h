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
// (ParserRecords.h).

// The setup record of a run: the header, then the backup table
// (TotBackupCnt entries) and the download table (MapDnCnt items, each with
// InstCnt install entries). The tables are owned by the record. Its entries
// have the fields of the document's elements; the index texts (ID, MainID,
// SubID) are not used in the record: the writer numbers the entries by their
// position.
using _SETUPINFO_BACKUP = _BACKUPXMLINFO;
using _SETUPINFO_INST = _SETUPINSTINFO_INST;  // SrcName: the unpacked file on the PC
struct _SETUPINFO_DN : _SETUPINSTINFO_DN {
  std::vector<_SETUPINFO_INST> install;
};

// The setup's Format from just before the card's format until the format is
// known to be done (then 1): the card may be half erased, so a later start
// formats it again and restores it from the backup. A format that ends
// without having written the card (the card still holds every backed-up
// file) takes it back to 0, and so does a later start that finds it so.
inline constexpr int32_t kFormatStarted = 2;

struct _SETUPINFO : _SETUPXMLINFO {
  std::vector<_SETUPINFO_BACKUP> backup;
  std::vector<_SETUPINFO_DN> download;
};

}  // namespace velor
