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

#include <cstdint>
#include <list>
#include <string>

#include "common/service/StateRecords.h"

namespace velor {

// One backup entry; the fields of a backup-table entry of the setup.
using _BACKUPEXINFO = _SETUPINFO_BACKUP;

class CList_BACKUPEXINFO {
 public:
  CList_BACKUPEXINFO() = default;
  ~CList_BACKUPEXINFO() = default;
  void RemoveAllEntries() { entries.clear(); }

  std::list<_BACKUPEXINFO> entries;
  int32_t value = 0;
  std::list<std::string> kept_paths;  // card paths of check files already complete
  std::list<std::string> second_list;
};

// Builds the backup set of the selected card: 0, or the Win32 error number of
// a failed walk (the entries found so far stay).
int MapDataComputeBackupSize(CList_BACKUPEXINFO& list);
// 1 to go on, 0 when the user was sent back to the device-selection page.
int MapDataCheckBeforeUpgrade(int32_t type, CList_BACKUPEXINFO& list);
// The recursive walk of folder; 0 or a Win32 error number.
int MapDataCollectBackupEntries(const std::string& folder, CList_BACKUPEXINFO& list);
int MapDataIsExcludedFromBackup(const std::string& path);
int MapDataIsContentsFolder(const std::string& path);
bool MapDataFolderHasEntries(const std::string& path);
int MapDataStoreBackupTable(const CList_BACKUPEXINFO& list);
int MapDataReplaceBackupTable(const CList_BACKUPEXINFO& list);
// The backup state of an interrupted run, from the backup-state document
// the parser read, into the current setup and the upgrade page. 1.
int MapDataTakeOverBackupState();
// 1 when every entry of the backup-state document that was put back is on
// the card with its size, else 0.
int MapDataVerifyBackupFiles();
// 1 when every copy the card still needs is in the document's backup folder
// with its size: the copies of the entries not yet put back that are marked
// copied, and, once the backup was completed or the card formatted, of all
// of them. Else 0.
int MapDataVerifyBackupCopies();

}  // namespace velor
