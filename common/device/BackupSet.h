// The card backup set: which of the card's entries are copied to the PC
// before a format, sized and stored as the current setup's backup table.
//
// With the automatic backup on, everything but the device's own folders
// (map data, application folders, manuals, system folders) is kept, and the
// user data inside the application folder too. With it off, only the user
// data folders and the card's identity files are kept. Files with the system
// attribute and symbolic links never enter the set; links are not followed.
//
// The functions work on the singletons (user information with its setup
// information, application state, parser) and on the dialog manager's
// backup-set object, which the caller passes. They run on the user-interface
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string_view>
#include <string>
#include <vector>

#include "common/service/StateRecords.h"

namespace velor {

// One backup entry; the fields of a backup-table entry of the setup.
using _BACKUPEXINFO = _SETUPINFO_BACKUP;

// The backup set of a card, compact: a walk of a full card finds a hundred
// thousand entries, and records that each held their path (four strings of
// the setup's table) cost the walk, in allocations and first-touch page
// faults, about as much as its stat calls. Here a walked file is 24 bytes:
// its size, its folder and its name in one text buffer; each folder's path
// is kept once. Whole records are made only where the set is used (the
// setup's table, the state documents). Records taken over whole (the table
// of an interrupted run) are kept as they are.
class CList_BACKUPEXINFO {
 public:
  size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }
  // Entry i as the setup's table holds it.
  _BACKUPEXINFO at(size_t i) const;
  _BACKUPEXINFO front() const { return at(0); }
  _BACKUPEXINFO back() const { return at(size() - 1); }
  // Appends every entry, in order, to the setup's table.
  void AppendTo(std::vector<_BACKUPEXINFO>& out) const;

  // A whole record (the table of an interrupted run).
  void push_back(const _BACKUPEXINFO& e);
  // The walk's records: a folder, given by its path as the entries' paths
  // start (with its trailing '/'), then its files and its empty folders by
  // name. The file or folder path is the folder's path and the name.
  uint32_t AddFolder(std::string_view prefix);
  void AddFile(uint32_t folder, std::string_view name, uint64_t size);
  void AddEmptyFolder(uint32_t folder, std::string_view name);
  void RemoveAllEntries();

  int32_t value = 0;
  std::list<std::string> kept_paths;  // card paths of check files already complete
  std::list<std::string> second_list;

 private:
  static constexpr uint32_t kWhole = UINT32_MAX;  // folder of a whole record
  struct Slot {
    uint64_t size;
    uint64_t name;    // offset into text_, or index into whole_
    uint32_t folder;  // index into folders_, or kWhole
    uint16_t name_size;
    uint8_t is_folder;
  };
  struct Span {
    uint64_t offset;
    uint64_t size;
  };
  Span Keep(std::string_view s);
  std::string_view Text(uint64_t offset, uint64_t n) const { return std::string_view(text_).substr(offset, n); }

  std::vector<Slot> slots_;
  std::vector<Span> folders_;
  std::string text_;  // folder paths and names
  std::vector<_BACKUPEXINFO> whole_;
};

// Builds the backup set of the selected card: 0, or the Win32 error number of
// a failed walk (the entries found so far stay).
int MapDataComputeBackupSize(CList_BACKUPEXINFO& list);
// 1 to go on, 0 when the user was sent back to the device-selection page.
int MapDataCheckBeforeUpgrade(int32_t type, CList_BACKUPEXINFO& list);
// Whether the check builds the backup set again first (a card that is
// backed up). That walk waits on the card: a window runs it on a worker
// (MapDataComputeBackupSize, any thread) and gives its result here, where
// the rest of the check runs (UI thread: it may tell the member).
bool MapDataCheckRecounts();
int MapDataCheckCountedBeforeUpgrade(int32_t type, CList_BACKUPEXINFO& list, int counted);
// The recursive walk of folder; 0 or a Win32 error number.
int MapDataCollectBackupEntries(const std::string& folder, CList_BACKUPEXINFO& list);
int MapDataIsExcludedFromBackup(const std::string& path);
int MapDataIsContentsFolder(const std::string& path);
bool MapDataFolderHasEntries(const std::string& path);
int MapDataStoreBackupTable(const CList_BACKUPEXINFO& list);

// A backup taken up by a later start before its card was formatted for good
// is brought up to the card as it is now (root), walked as a new backup set
// is: an entry whose copy still holds the card's file keeps it; a file
// added or written since is backed up (again). On a card whose format began
// (format_began) the entries the card no longer holds are kept, and a file
// that changed keeps both its old copy and the card's version. Entries the
// member skipped in a backup that ran to its end stay skipped. Any thread.
struct BackupRefresh {
  bool walked = false;        // false: the card could not be read; the table is as it was
  bool left_to_copy = false;  // entries of the new table to back up
  std::vector<size_t> still_skipped;  // places in the new table, ascending
  std::vector<std::string> kept_both;  // card paths
};
BackupRefresh MapDataRefreshBackupTable(std::vector<_BACKUPEXINFO>& table, const std::string& root,
                                        bool format_began, bool ran_to_its_end);
int MapDataReplaceBackupTable(const CList_BACKUPEXINFO& list);
// The backup state of an interrupted run, from the backup-state document
// the parser read, into the current setup and the upgrade page. 1.
int MapDataTakeOverBackupState();
// 1 when every entry of the backup-state document that was put back is on
// the card with its size, else 0.
int MapDataVerifyBackupFiles();
// The entries (by place in the backup-state document) whose copy the card
// still needs is not in the document's backup folder with its size: entries
// not yet put back that are marked copied, and, when the card's format began
// before the backup had run to its end, those not copied. A backup that ran
// to its end left uncopied only the files the member chose to skip.
std::vector<size_t> MapDataMissingBackupCopies();
// 1 when no copy is missing (MapDataMissingBackupCopies), else 0.
int MapDataVerifyBackupCopies();
// Marks the document's entries at these places (ascending) as not copied:
// the restore passes them over as it does the files skipped in the backup.
void MapDataPassOverBackupEntries(const std::vector<size_t>& entries);

}  // namespace velor
