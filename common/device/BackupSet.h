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
#include <memory_resource>
#include <string>
#include <vector>

#include "common/service/StateRecords.h"

namespace velor {

// One backup entry; the fields of a backup-table entry of the setup.
using _BACKUPEXINFO = _SETUPINFO_BACKUP;

// Where the backup-set list keeps its records: 2 MiB blocks, aligned so that
// the kernel may back them with huge pages, handed out in order and given
// back all at once. A walk of a full card holds a hundred thousand records;
// taken from the heap a page at a time, their first-touch faults cost about
// as much as the walk's own stat calls.
class BackupEntryArena : public std::pmr::memory_resource {
 public:
  BackupEntryArena() = default;
  BackupEntryArena(const BackupEntryArena&) = delete;
  BackupEntryArena& operator=(const BackupEntryArena&) = delete;
  ~BackupEntryArena() override { Release(); }
  void Release();

 private:
  void* do_allocate(size_t bytes, size_t alignment) override;
  void do_deallocate(void*, size_t, size_t) override {}  // all go at Release
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

  struct Block {
    void* base;
    size_t size;
  };
  std::vector<Block> blocks_;
  char* next_ = nullptr;
  char* end_ = nullptr;
};

class CList_BACKUPEXINFO {
 public:
  CList_BACKUPEXINFO() = default;
  // Copies take the records into their own arena; there is no move, which
  // would leave the records in the arena of the list they came from.
  CList_BACKUPEXINFO(const CList_BACKUPEXINFO& other)
      : entries(other.entries, &arena_),
        value(other.value),
        kept_paths(other.kept_paths),
        second_list(other.second_list) {}
  CList_BACKUPEXINFO& operator=(const CList_BACKUPEXINFO& other) {
    if (this != &other) {
      entries = other.entries;  // keeps this list's arena
      value = other.value;
      kept_paths = other.kept_paths;
      second_list = other.second_list;
    }
    return *this;
  }
  ~CList_BACKUPEXINFO() = default;
  void RemoveAllEntries() {
    entries.clear();
    arena_.Release();
  }

 private:
  BackupEntryArena arena_;  // before entries: it outlives them

 public:
  std::pmr::list<_BACKUPEXINFO> entries{&arena_};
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
