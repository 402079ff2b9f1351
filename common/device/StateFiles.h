// The run's state files and the start-of-run check for interrupted runs.
//
// The upgrade-state document lies on the PC ("<download>/<product>_<size>MB.xml")
// and, after a finished run, as a copy on the card ("Mapdata/Manager.xml"
// below the application folder). The backup-state document
// ("<backup>/<product>_<size>_<code>.xml") records a backup, format and
// restore. Older versions kept the state in a binary file ("...MB.bin" on the
// PC, "Mapdata/Manager.bin" on the card); it is still read, never written.
//
// PrepareEnvironment (CSetupInfo) loads the card and PC states, asks whether
// an interrupted backup/format or download is to be taken up again and
// proposes the new run's install type (kEnv* results).
//
// Every file written here is written whole (temporary file and rename): the
// card copy is either the new document or the old one, and its result is
// reported. Names read from state files are confined to the folder they
// belong to. All of this runs on the user-interface thread, but for the
// loads of PrepareEnvironment (CSetupInfo::LoadEnvironment), which a window
// runs on a worker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/service/StateRecords.h"

namespace velor {

// Results of PrepareEnvironment.
enum : int32_t {
  kEnvNothing = 0,     // nothing taken up, or the backup/format resumed: the workflow decides
  kEnvResumeDownload = 1,
  kEnvStop = 2,        // the user declined to restart an incomplete backup
  kEnvMergeNew = 6,    // the earlier run finished with the same device and versions
  kEnvReinstall = 7,   // proposed by the finished-run check
};

// AskResumeBackup's results.
enum : int32_t {
  kResumeBackupNone = 0,
  kResumeBackupYes = 1,
  kResumeBackupStop = 2,
  // Taken up although the member answered 아니오: the card holds its files
  // only in the backup (BackupStillNeeded).
  kResumeBackupKept = 3,
};

// ---- paths (empty when a part is refused) ----
std::string UpgradeStatePath();
std::string ManagerXmlPath();
std::string StateFileName();
std::string MapFileName();
std::string ManagerBinPath();

// ---- loading ----
// The most install entries the item tables of one state document hold
// together: a document that claims more (a hostile card's Manager.xml) has
// its counts cut here rather than tables of gigabytes.
inline constexpr size_t kMaxInstallEntries = size_t{1} << 20;

bool LoadPcState();
int LoadCardState();
// The parser's reading of the upgrade-state document into a setup record.
void FillHeaderFromDocument(_SETUPINFO& setup);
void FillBackupsFromDocument(_SETUPINFO& setup);
void FillItemsFromDocument(_SETUPINFO& setup);
// The parser's install record of item number and entry number; null when none.
const _SETUPINSTINFO_INST* FindInstallEntry(int32_t item, int32_t entry);

// ---- saving ----
// Writes the PC upgrade-state document from the current setup and, after a
// finished run (step 4004), copies it to the card. The writer's result.
int MapDataCopyManagerXml();
// Writes the PC upgrade-state document of a run under way (the setup
// information's ProgressCopy), from any thread: a run killed afterwards is
// taken up at the step it had reached. The writer's result.
int SaveRunProgress();
// Copies the PC document to the card as Manager.xml, whole or not at all:
// 1 when the card holds the new copy, 0 otherwise (the old copy, if any, stays).
int CopyStateToCard();

// ---- backup folders ----
// Each run's backup folder names the device whose card it holds (the
// device's identity text) in a small file, so that the folders of one card
// are told from those of another card of the same product.
bool WriteBackupCardMark(const std::string& folder, const std::string& device_id);
std::string ReadBackupCardMark(const std::string& folder);
// A folder whose card's format began holds the card's files until the
// restore has put them back: it says so in a small file of its own from just
// before the format until the restore ends well, and no clean-up removes it
// meanwhile.
bool MarkBackupAwaitingRestore(const std::string& folder);
void ClearBackupAwaitingRestore(const std::string& folder);
bool BackupAwaitingRestore(const std::string& folder);
// After a run that ended well: removes the backup folders of earlier runs of
// the same card (same product and size, same device mark as the run's own
// folder) that no backup-state document references and that no card awaits
// the restore of. Returns how many went.
int RemoveEarlierBackups(const _SETUPINFO& setup);

// ---- resume ----
bool BackupStateExists();
// Reads the backup-state document into the parser, its card paths below the
// card's root as it is mounted now.
bool LoadBackupState();
// Whether the card depends on the backup the parser holds: its format was
// begun or entries were put back, or its folder awaits a restore and the
// card lacks a backed-up file.
bool BackupStillNeeded();
// What the question about an interrupted backup reads of the files before
// it asks: whether a backup-state document is there, whether it was loaded
// (into the parser), whether the card's restored entries and the backup
// folder's copies are all in place, and which copies are not. Any thread: it stats every entry of the
// backup, which takes long on a big, slow card.
struct BackupResumeFacts {
  bool exists = false;
  bool loaded = false;
  bool verified = false;
  std::vector<size_t> missing_copies;  // MapDataMissingBackupCopies, when loaded
};
BackupResumeFacts ReadBackupResumeFacts();
// kResumeBackup*: asks the member about the backup the facts describe. A
// backup the card still needs (BackupStillNeeded) is taken up whatever the
// answers, short of the stop (kResumeBackupKept after 아니오): going on with
// copies missing passes their entries over. UI thread.
int AskResumeBackup(const BackupResumeFacts& facts);
int AskResumeBackup();
bool MatchesSelectedDevice(const _SETUPINFO& setup);
// The question whether to continue the interrupted download of setup: 1 on
// "예" (resume-download flag set, the parser's recent values taken from
// setup), else 0.
int AskResume(const _SETUPINFO& setup);

// Replaces the map-data code's check of a finished earlier run (0, 6 or 7,
// MapDataCheckFinishedRun); unset, that check runs.
void SetFinishedRunCheck(std::function<int32_t()> check);

// ---- the road of the run ----
// What a run does to the card. A full install backs the card up, formats it
// and installs every package (a device that takes no backup is neither
// backed up nor formatted); a partial update installs what is new and
// leaves the card as it is. The device choice page tells the member the
// road before Next, and the run takes no other.
enum class RunRoad { kFull, kPartial };
// The road of a decided install type (kEnv*); a resumed run (kEnvResumeDownload)
// goes on along the road of the run it takes up, as recorded.
RunRoad RoadOfInstallType(int32_t type, const _SETUPINFO& recorded);
// Whether the run of a decided install type meets the validation's check of
// the card before it starts: a partial update that follows a finished run.
// A card that check cannot match with the data set of its map is installed
// whole (MapDataCheckCardSet).
constexpr bool ValidatesCard(int32_t type) { return type == kEnvMergeNew; }
// The road of a run and what it rests on: the install type its records give
// and the verdict of the validation's check of the card (card_unmatched:
// the run installs everything whatever its type says).
struct RoadPromise {
  RunRoad road = RunRoad::kFull;
  int32_t install_type = kEnvNothing;
  bool card_unmatched = false;
};
RoadPromise PromiseOf(int32_t type, const _SETUPINFO& recorded, bool card_unmatched);
// The state files of the choice in the application state (chosen product,
// version entry and memory size).
struct RoadPaths {
  std::string pc, pc_legacy, card, card_legacy, backup;
  std::string card_root;  // the card's files are read below it, through no link
};
RoadPaths RoadPathsOfChoice();
// What they hold, read without the parser and without a message: any thread.
struct RoadRecords {
  bool pc_found = false;
  _SETUPINFO pc;
  _SETUPINFO card;  // empty when the card holds no state
  bool backup_exists = false;
};
RoadRecords ReadRoadRecords(const RoadPaths& paths);
// The install type the start-of-run check takes on these records when the
// member takes up whatever was interrupted. Reads the application state and
// the parser: the window's thread.
int32_t InstallTypeOfRecords(const RoadRecords& records);
int32_t InstallTypeOfRecords(bool pc_found, const _SETUPINFO& pc, const _SETUPINFO& card, bool backup_exists);
// The road the page promises for the choice: the records read, their install
// type and, for a type the validation checks the card for, that check
// (MapDataCardForcesFullInstall), all on the calling thread.
RoadPromise RoadOfChoice();

// The largest older state file that is read; a larger one is refused.
inline constexpr uint64_t kMaxLegacyStateBytes = 256ull << 20;

}  // namespace velor
