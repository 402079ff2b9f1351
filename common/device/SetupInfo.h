// The setup information: what one upgrade run downloads, backs up and
// installs, in the shape the upgrade-state document records.
//
// Three setup records: the current setup (the run being prepared or carried
// out; written to the state document and filled back from it when an
// interrupted run is taken up again), the card setup (what the card's own
// state copy says is installed) and the target setup (scratch space of a
// merge). The object belongs to the user information and lives for the run.
//
// PrepareUpgrade builds the current setup's item list from the parser's
// map-data, application and aerial lists. Tables are vectors sized by what
// they hold: MapDnCnt is always the number of download entries, InstCnt the
// number of an entry's install entries, TotBackupCnt the number of backup
// entries.
//
// File deletions act only inside the run's extract folder on the PC and the
// card's application root; names read from the card's state copy never name
// a PC file. No lock: the operations run on their caller's thread, and two of
// them must not work on one setup at a time.
//
// The state-file operations (loaders, PrepareEnvironment, DeleteStateFiles)
// are in StateFiles.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/device/StateFiles.h"
#include "common/service/StateRecords.h"

namespace velor {

class CUserInfo;

// The layout version of a setup record this program builds.
inline constexpr const char* kSetupBinVersion = "1.7";

// CheckItemFiles' result for a complete item.
inline constexpr int kItemFilesComplete = 3;

// InstallType stored for each type of PrepareUpgrade (0 for unknown types).
int32_t StoredInstallType(int32_t type);

// The decimal value of a size text as a byte count: a plain number, else the
// floating-point reading truncated; 0 for what is not a number or negative.
uint64_t DecimalBytes(std::string_view text);

class CSetupInfo {
 public:
  CSetupInfo() = default;
  virtual ~CSetupInfo();
  CSetupInfo(const CSetupInfo&) = delete;
  CSetupInfo& operator=(const CSetupInfo&) = delete;

  void ClearCurrentSetup();
  void ClearCardSetup();

  // Builds the current setup for a run of the type (0, 4, 6, 7; others as 0).
  int PrepareUpgrade(int32_t type);
  // kItemFilesComplete when the item's files are complete, else 0. folder:
  // where the package file lies (the download folder's Temp).
  int CheckItemFiles(const _SETUPINFO_DN& item, const std::string& folder) const;
  // Deletes the item's files on the PC (inside the extract folder) and,
  // unless type is 7, on the card (inside the application root). 1.
  int DeleteItemFiles(const _SETUPINFO_DN& item, int32_t type);
  void ResetItem(_SETUPINFO_DN& item);

  // ---- state files (StateFiles.cpp) ----
  int LoadLegacyPcState();
  int LoadLegacyCardState();
  // Fills setup from the bytes of an older binary state file: 1, or 0 with
  // setup empty when the file is not version "1.7" or is shorter than its
  // counts require.
  static int ParseLegacyState(_SETUPINFO& setup, std::string_view bytes);
  // The start-of-run check; one of the kEnv* results (StateFiles.h). It is
  // LoadEnvironment, the state files read (and an interrupted backup's
  // entries looked at) with the wait popup up, then DecideEnvironment. A
  // window runs LoadEnvironment on a worker (the card may be slow; it asks
  // nothing) and DecideEnvironment, which may ask the member, on its own
  // thread.
  int32_t PrepareEnvironment();
  void LoadEnvironment();
  int32_t DecideEnvironment();
  // Deletes the card's state copy of the format it was loaded from.
  void DeleteStateFiles();

  // ---- records and flags ----
  _SETUPINFO target_setup;
  _SETUPINFO current_setup;
  // The download and install jobs change the state of current_setup's items
  // under this lock while the page's thread may save the whole record.
  std::mutex& item_mutex() const { return item_mu_; }
  // current_setup as it is now, taken under the item lock.
  _SETUPINFO CurrentSetupCopy() const;
  // current_setup as a run under way records it: taken under the item lock,
  // an item that an install job holds (its install table still changing) as
  // it stood before the job took it: a package item downloaded and not
  // unpacked (or, taken unpacked, with its install table: NoteTaken), a
  // single-file item waiting for its download.
  _SETUPINFO ProgressCopy() const;
  // An install job takes item index for its work (the caller holds the item
  // lock, the item not yet marked taken). An item it takes unpacked already
  // (its files on the PC, its package long gone) is recorded as it stood
  // then, with its install table: a start after a kill installs it from
  // those files instead of fetching its package again.
  void NoteTaken(size_t index);
  _SETUPINFO card_setup;
  int32_t card_state_xml = 0;    // 1: card setup from Manager.xml, 0: from Manager.bin
  int32_t pc_state_found = 0;    // current setup loaded from a PC state file
  int32_t run_install_type = 0;  // PrepareEnvironment's result, stored by the workflow
  int32_t full_install = 0;
  // The road the device choice page shows for the choice; Next's decision
  // takes no other, but for the one the member's answers choose.
  RoadPromise promised_road;
  // The install type DecideEnvironment's records give with every question
  // answered 예 (InstallTypeOfRecords), set before it asks.
  int32_t records_install_type = 0;
  // What LoadEnvironment found of an interrupted backup, for DecideEnvironment.
  BackupResumeFacts backup_resume;

  // ---- internal steps, public for the tests ----
  int BuildItems();
  int BuildMergedItems(int32_t type);
  void MergeMapItems(int32_t type, size_t& index);
  int MergeAppItem(int32_t type, size_t& index);
  void FinishMerge(int32_t type, int ok);
  void DeleteOldItems(int32_t type, int ok);
  void SumItemSizes();
  static void CopyFromMapItem(const _MAPDOWNLOADINFO& r, _SETUPINFO_DN& entry);
  static void CopyFromAppItem(const _APPDOWNLOADINFO& a, _SETUPINFO_DN& entry);
  static void CopyInstallItems(const _SETUPINFO_DN& old_entry, _SETUPINFO_DN& new_entry);
  void AddSingleInstallItem(const _MAPDOWNLOADINFO& r, _SETUPINFO_DN& entry) const;

 private:
  mutable std::mutex item_mu_;
  // NoteTaken's items by index, under item_mu_.
  std::map<size_t, _SETUPINFO_DN> taken_unpacked_;
  // pc_files 0: the item comes from the card's state copy; its names never
  // reach the PC.
  void DeleteItemFilesFrom(const _SETUPINFO_DN& item, int32_t type, bool pc_files);
};

// The file p names below folder: an absolute path inside it or a path
// relative to it, with no ".." and no link leading out; nullopt otherwise
// (also for the folder itself).
std::optional<std::filesystem::path> PathInsideFolder(const std::string& folder, const std::string& p);

// Frees a setup record's tables and zero-fills it.
void ClearSetup(_SETUPINFO& setup);

// The setup information of the user information, created with its first use.
CSetupInfo* GetSetupInfo();
CSetupInfo* GetSetupInfo(CUserInfo& user);

}  // namespace velor
