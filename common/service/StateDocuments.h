// The upgrade-state and backup-state documents: format, writers and readers.
//
// Both documents are XML files written whole, through a temporary file that
// is flushed and renamed over the old one, so that a crash or a pulled card
// leaves either the old or the new document, never half of one. The readers
// match attribute names exactly, read 32-bit numbers like _wtoi, read 64-bit
// sizes with a checked parse (a value that is not a plain unsigned decimal
// number leaves the field as if the attribute were missing) and cut every
// text to the width of its field.
//
// The parser singleton keeps what the readers return (its header records and
// record lists); these functions only turn documents into records and back.
#pragma once

#include <filesystem>
#include <functional>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "common/platform/confined.h"
#include "common/platform/xml.h"
#include "common/service/StateRecords.h"

namespace velor::statedoc {

namespace fs = std::filesystem;

// What the full reader of the upgrade-state document found besides the header.
struct SetupInfoLists {
  std::list<_BACKUPXMLINFO> backups;
  std::list<_SETUPINSTINFO_DN> items;
  std::list<_SETUPINSTINFO_INST> installs;
};

// Texts of the documents the PC keeps are stored as they are, names of the
// user's files byte for byte: a text that is not UTF-8 (or holds a control
// character) is written in a readable form, with its bytes beside it in the
// attribute "<name>Raw" (percent-encoded), which the readers prefer.

// Upgrade-state document (root SetupInfoList).
bool WriteSetupInfoList(const fs::path& path, const _SETUPINFO& setup);
// The card's copy of an upgrade-state document, as the device reads it:
// every value passed through the ANSI code page (CP949: what it cannot hold
// becomes '?'), no "<name>Raw" attributes. Written whole at card_path below
// card_root, reached from the root through no link; false when the PC's
// document cannot be read or the copy not written (an empty root, a card
// link on the way).
bool WriteCardCopy(const fs::path& pc_document, const fs::path& card_root, const fs::path& card_path);
// Fills header from every SetupInfo element (fields whose attribute is missing
// keep their value) and appends the entries to lists. False, with nothing
// appended and header untouched, when the file is missing or not XML. With
// root (a card's), path is read below it, reached through no link.
bool ReadSetupInfoList(const fs::path& path, _SETUPXMLINFO& header, SetupInfoLists& lists,
                       const fs::path& root = {});
bool ReadSetupInfoHeader(const fs::path& path, _SETUPXMLINFO& header);

// Backup-state document (root BackupInfoList).
struct BackupCaller {
  std::string user_id;
  std::string product_code;
  std::string memory_size;
  std::string uuid;
  int32_t backup_done = 0;
  // The card (block device, serial, label) whose root the entries' FilePath
  // is relative to; empty: the paths are as they stand.
  std::string card_device, card_serial, card_label;
  // How each entry's FilePath is written (into its second argument); none:
  // as it stands.
  std::function<void(const std::string&, std::string&)> file_path;
};
bool WriteBackupInfoList(const fs::path& path, const BackupCaller& caller, const _SETUPINFO& setup);
// The document's bytes, for a writer that puts them on the disk elsewhere
// (WriteFileAtomic, as WriteBackupInfoList does).
std::string BackupInfoListText(const BackupCaller& caller, const _SETUPINFO& setup);
// Reads the document with the progress its log recorded since it was
// written (BackupProgressLog).
bool ReadBackupInfoList(const fs::path& path, _BACKUPSTATEINFO& state,
                        std::list<_BACKUPXMLINFO>& backups);

// The progress of a backup or restore recorded between two writes of the
// whole backup-state document: a file backed up (its copy's path) or put
// back, a line each appended to "<document>.progress" and flushed, so that
// a record costs the same however many entries the table has. The log names
// the document it follows (its inode, time and size): a document written
// whole again, by this version or an earlier one, leaves the log behind,
// and the reader takes only lines whole and in order. Earlier versions read
// the document alone, as of its last whole write.
class BackupProgressLog {
 public:
  explicit BackupProgressLog(fs::path document) : document_(std::move(document)) {}
  // The document was written whole, with every record so far: the next
  // record starts a new log.
  void DocumentWritten() {
    fd_ = platform::UniqueFd();
    lines_.clear();
  }
  // Entry `index` is backed up in `copy` / put back on the card.
  void BackedUp(size_t index, const std::string& copy);
  void PutBack(size_t index);
  bool HasRecords() const { return !lines_.empty(); }
  // Appends and flushes the records; 0, or an errno (then the document is to
  // be written whole).
  int Flush() { return Append(std::exchange(lines_, {})); }
  // The same in two steps, for records written on another thread: the
  // records taken (the caller's thread), then appended and flushed, while
  // nothing else is called on the log.
  std::string TakeRecords() { return std::exchange(lines_, {}); }
  int Append(std::string records);
  // The log goes with its document.
  void Remove();

 private:
  fs::path document_;
  platform::UniqueFd fd_;
  std::string lines_;
};
fs::path BackupProgressPath(const fs::path& document);

// Item readers: fill one record from the attributes of one element.
bool ReadBackupInfo(const std::vector<platform::XmlAttribute>& attrs, _BACKUPXMLINFO& out);
bool ReadInstallInfoDN(const std::vector<platform::XmlAttribute>& attrs, _SETUPINSTINFO_DN& out);
bool ReadInstallInfoINST(const std::vector<platform::XmlAttribute>& attrs, _SETUPINSTINFO_INST& out);
// One record per element, appended to out.
bool ReadInstallInfoINSTList(const std::vector<platform::XmlElement>& elements,
                             std::list<_SETUPINSTINFO_INST>& out);

}  // namespace velor::statedoc
