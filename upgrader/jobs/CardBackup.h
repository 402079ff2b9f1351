// The card's own files around a full upgrade: the backup of what must
// survive into a folder on the PC, the format of the card, and the restore
// of the backed-up files, all without a window.
//
//   StartBackup -> BackupProc (worker) -> WM_BACKUP_DONE -> OnBackupDone
//     -> format through Diskprep (FormatEx, then Format_Low as fallback) or
//        the system format routine after our own confirmation
//     -> BackupInstallProc (worker) -> WM_RESTORE_DONE
//
// The card is named by its mount root and its block device, never by a
// letter. The format goes only to the block device of the card that was
// backed up, and only while that device still holds the same volume; after
// the format the card is found again by its block device, since its mount
// root may change with the new label. The restore writes only below the mount
// root the card has then.
//
// Threads: the handlers (HandleMessage, OnBackupDone, On_FormatDone, ...)
// run on the page's thread; BackupProc and BackupInstallProc on their own
// workers, which reach the page only by posting to its target. Flags are
// shared through the atomics of CardStepsConfig.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/device/BackupSet.h"
#include "common/platform/confined.h"
#include "common/platform/message_target.h"
#include "common/platform/volumes.h"
#include "common/platform/write_out.h"
#include "common/service/StateDocuments.h"
#include "common/service/StateRecords.h"
#include "upgrader/jobs/FileDownloadProc.h"

namespace velor::upgrader {

// Messages of the backup and restore workers to the page.
constexpr uint32_t WM_BACKUP_RESULT = platform::WM_USER + 4002;
constexpr uint32_t WM_RESTORE_DONE = platform::WM_USER + 4012;
constexpr uint32_t WM_BACKUP_DONE = platform::WM_USER + 4013;
// The end of the system format routine, run on a worker of its own
// (wParam 1 formatted, 0 not).
constexpr uint32_t WM_SYSTEM_FORMAT_DONE = platform::WM_USER + 4014;
// The backup worker asks the page to build the backup set again (sent).
constexpr uint32_t WM_RECOMPUTE_BACKUP_SET = platform::WM_USER + 10015;
// A new backup text for the page (payload: the text).
constexpr uint32_t WM_UPGRADE_BACKUP_TEXT = platform::WM_USER + 10014;

// Exit codes of the two workers; kWorkerRunning while they run.
constexpr int32_t kBackupExitCode = 203;
constexpr int32_t kRestoreExitCode = 209;
constexpr int32_t kWorkerRunning = 259;

// Result codes of the backup, format and restore.
enum BackupCode : int32_t {
  kBackupOk = 0,
  kBackupStopped = 1,
  kBackupNoSpace = 15,
  kBackupFolderOnCard = 18,
  kFormatFailed = 20,
  kBackupCopyFailed = 22,
  kRestoreFailed = 23,
  kBackupInvalidName = 25,
  kBackupIoError = 26,
  kRestoreIoError = 27,
  kBackupFileLocked = 33,
};

// Texts shown by the backup and format steps.
inline constexpr const char* kBackupGiveUp = "파일 백업을 더이상 진행할 수 없습니다.\r\n종료 후 다시 시도해 주세요";
inline constexpr const char* kCardNotSeenAgain =
    "-\t메모리카드가 정상적으로 인식되지 않아 프로그램을 종료합니다.\r\nPC에 메모리카드를 재 연결하신 후 다시 한번 "
    "시도해주시기 바랍니다.\r\n";
inline constexpr const char* kWrongDrive = "드라이브를 잘못선택했습니다";
// Our confirmation before the system format routine (the system's format
// dialog on the other platform).
// A backup taken up after the card's format began, whose card holds files
// changed since: the folder's name, then the files, one a line.
inline constexpr const char* kKeptBothText =
    "백업한 뒤에 메모리카드에서 바뀐 파일이 있습니다.\r\n카드의 파일을 다시 백업해 카드에 그대로 두고, "
    "이전 파일은 백업 폴더 %s 에 함께 보관합니다.";
inline constexpr const char* kSystemFormatQuestion =
    "%s 드라이브를 포맷합니다.\r\n\r\n메모리카드의 모든 파일이 지워집니다. 백업된 파일은 포맷 후 다시 "
    "설치됩니다.\r\n\r\n포맷하시겠습니까?";

// The first free name for a backup copy: base, then "base(1)" .. "base(998)";
// nullopt when all 999 are taken.
std::optional<std::string> MakeFreeName(const std::string& base);

// The card's map version from mapdatainfo.bin ("mapdata/" or
// "velor3d/mapdata/" below root, found without regard to case) without its
// dots (ReadMapDataInfoVersion); empty when the file holds none, "NULL"
// when there is no such file.
std::string ReadMapDataVersion(const std::string& root);

// A text from the card or the service made fit for one part of a file name
// on the PC: separators, control characters and the characters file systems
// refuse become '_', and "." / ".." too.
std::string SafeNamePart(const std::string& text);

// What the error-file collection needs; the command is Flashrun32, a
// configured program ([Programs] Flashrun32 of the servers table) or the
// program of that name beside ours.
struct ErrorFileContext {
  std::string root;           // the card's mount root
  std::string backup_folder;  // the PC's backup folder (the member's)
  std::string user_id, product_name, product_code;
  std::filesystem::path program;  // empty: the command is not started
  // Starts the command with its one argument; null: a plain start.
  std::function<void(const std::filesystem::path&, const std::string&)> start;
  // Local time of the listing (tests fix it).
  std::function<std::time_t()> now;
};

// Copies the card's error files ("velorefc/*" files below the root) into
// "<backup folder>/Velorefc" under names that say whose they are, then
// starts the command with "V_SUITE_UP|F|<that folder>". Never fails: what
// goes wrong is passed over. Returns the names of the copies it made.
std::vector<std::string> CollectDeviceErrorFiles(const ErrorFileContext& ctx);

// Diskprep as the format steps use it: the library bound, and its two format
// calls, each of which reports to the window by messages.
class IDiskprep {
 public:
  virtual ~IDiskprep() = default;
  virtual void FormatEx(const std::string& drive, const platform::TargetHandle& window, int mode) = 0;
  virtual void Format_Low(const std::string& drive, const platform::TargetHandle& window, int mode) = 0;
};

// libDiskprep.so of the program folder with its four entry points bound;
// null when the library or one of them is missing.
std::unique_ptr<IDiskprep> LoadDllFormater(const std::filesystem::path& program_folder);

// The card as the steps know it.
struct CardIdentity {
  std::string root;    // mount root, ending with '/'
  std::string device;  // block device of the volume
  std::string serial;  // volume serial: tells a different card in the same slot
  std::string label;   // volume label
};

// The current identity of the volume on the block device; nullopt when the
// device holds no mounted volume. The default asks the volume list.
using FindCard = std::function<std::optional<CardIdentity>(const std::string& device)>;
std::optional<CardIdentity> FindCardByDevice(const std::string& device);
std::optional<CardIdentity> FindCardByRoot(const std::string& root);
// Whether the folder lies below the card's root or on the card's volume
// (another mount of it).
bool FolderOnCard(const CardIdentity& card, const std::string& folder);

// The system format routine on the card's block device (the same routine
// Diskprep's FormatEx uses), the card mounted again afterwards: true when
// formatted.
bool SystemFormatDevice(const std::string& device);
// The volume label of a formatted card (udisks2's Filesystem.SetLabel, or
// the label program as root): true when set.
bool SetCardLabel(const std::string& device, const std::string& label);

struct CardStepsConfig {
  _SETUPINFO* setup = nullptr;  // the run's backup table, folder and Format
  // Held while the steps change the setup's backup table and flags: others
  // (the jobs recording the run's progress) copy the setup under it.
  std::mutex* item_lock = nullptr;
  // Records the run's progress in the PC's upgrade-state document as well,
  // whenever the backup-state document is written; null: not recorded.
  std::function<void()> save_progress;
  RunFlags flags;               // stop, message open, unpacking, sleep
  std::atomic<int32_t>* formatting = nullptr;           // m_bDoFormatting
  std::atomic<int32_t>* backup_install_done = nullptr;  // read by the install jobs
  BackupBytes* backup_bytes = nullptr;                  // counted while the backup copies
  CardIdentity card;            // the selected card when the run starts
  // The product and member.
  std::string product_name, product_code, volume_label, memory_size, user_id, uuid;
  std::string memory_type;  // text; a number other than 0: a card without backup
  int32_t aero_type = 0;
  bool forced_full_install = false;
  std::string excluded_model;  // gets the system format instead of the fallback
  // The backup-state document. Its entries' card paths are relative to the
  // card's root, and it names the card (block device, serial, label), so a
  // start after a kill finds the card under whatever root it has then. Its
  // Format is kFormatStarted from just before the format to the moment the
  // format is known to be done (1).
  std::string state_file;
  std::string member_backup_folder;  // where the error files go
  std::string download_folder;       // the run's packages and unpacked files
  // Rebuilds the backup set after a locked file (Retry).
  std::function<void()> recompute_backup_set;
  // Brings a backup taken up by a later start up to the card as it is now
  // (MapDataRefreshBackupTable); null: the table is taken as it is.
  std::function<BackupRefresh(std::vector<_SETUPINFO_BACKUP>& table, const std::string& root, bool format_began,
                              bool ran_to_its_end)>
      refresh_backup;
  // The copy (errno or 0); null: the real copy.
  decltype(CopyContext::copy) copy;
  std::function<bool(const std::filesystem::path&)> card_space_short;
  // Puts the restored files made since its last call on the card (errno or
  // 0), called with the card's root on the thread that writes them out while
  // the restore copies on; null: each file and the folders that name it are
  // flushed.
  std::function<int(const std::string& card_root)> sync_card;
  // Puts the backup's copies made since its last call on the disk (errno or
  // 0), called on the thread that writes them out while the backup copies
  // on; null: each copy and the folders that name it are flushed.
  std::function<int(const std::string& folder)> flush_copies;
  // Called on the backup's worker once a file is copied, before the next
  // (tests change the card between two files; the records of the progress
  // are written beside the copy, on a thread of their own); null: nothing.
  std::function<void()> after_backup_item;
  // The format tools; null members take the real ones.
  std::function<std::unique_ptr<IDiskprep>()> load_diskprep;
  std::function<bool(const std::string& device)> system_format;
  std::function<bool(const std::string& device, const std::string& label)> set_label;
  FindCard find_card;
  ErrorFileContext error_files;  // root, folder and names are filled in
  bool collect_error_files = true;
  // Pauses of the steps (ms); tests shorten them. The end pauses are how
  // long the backup's and the restore's last texts stay on the page before
  // the next step's replace them (the steps do not wait for them).
  int retry_pause_ms = 2000, end_pause_ms = 3000, restore_end_pause_ms = 1000, mount_wait_ms = 1000;
  // The backup-state document is written after a file at most this often
  // (and always when a run ends): an item done but not yet recorded is only
  // done again by a later run.
  int state_save_gap_ms = 1000;
  // And no sooner after the last record's end than this many times what
  // that record took (the card's flush before it included): on a disk that
  // others write to, a flush of the card waits for their data too, and the
  // copy, which stands still meanwhile, keeps at least this many times as
  // long for itself; a kill loses at most that much copying, which the
  // next start does again. 0: state_save_gap_ms alone.
  int record_gap_per_cost = 4;
  int format_watchdog_ms = 20 * 60 * 1000, low_format_watchdog_ms = 60 * 60 * 1000;
};

// The steps' configuration from the process's singletons (user information,
// application state, file manager, setup information and servers table);
// the caller adds its backup-done flag and the rebuild of the backup set.
CardStepsConfig CardStepsConfigOfSingletons();

// What the steps ask of the page; every call on the page's thread.
class ICardStepsView {
 public:
  virtual ~ICardStepsView() = default;
  virtual void SetBackupText(const std::string& text) = 0;  // and repaints its band
  virtual void EnableStop(bool enable) = 0;
  virtual void SetBackupResult(int32_t code) = 0;
  virtual void ShowCompletePage(int32_t code) = 0;
  // The card is gone for good: pages destroyed, the program ends.
  virtual void EndProgram() = 0;
  // Runs fn on the page's thread after ms.
  virtual void CallLater(int ms, std::function<void()> fn) = 0;
  // The formatted card came back under another mount root (the install
  // copies go there).
  virtual void CardRootChanged(const std::string& old_root, const std::string& new_root) = 0;
};

// Format states.
enum class FormatState { kIdle, kFormatEx, kLowLevel, kWaitCard, kSystem, kDone, kFailed };

class CCardSteps {
 public:
  CCardSteps(CardStepsConfig config, platform::TargetHandle page, ICardStepsView* view);
  ~CCardSteps();  // joins the workers (the stop flag must let them end)
  CCardSteps(const CCardSteps&) = delete;
  CCardSteps& operator=(const CCardSteps&) = delete;

  // ---- page's thread ----
  void StartBackup(int32_t install_type);
  // The page's messages of these steps; true when handled.
  bool HandleMessage(const platform::Message& m);
  void OnBackupDone();
  void OnFormatProgress(int percent);
  void On_FormatDone(int success, int64_t code, const std::string& root_text);
  int LoadDiskprep();
  void CallSystemFormat();
  void OnRestoreDone(int32_t code);

  // ---- workers ----
  void BackupProc();
  int32_t RunCardBackup();
  void BackupInstallProc();
  int32_t RunCardRestore();
  int32_t WriteOutRestoredCard();
  // One item to the backup folder / back to the card: result codes above.
  // fresh: target was taken as a free name, and is never put over a file
  // found there after all (the item is then given another name).
  int32_t CopyBackupItem(const std::string& source, const std::string& target, bool folder, int quiet,
                         bool fresh = false);
  int32_t RestoreBackupItem(const std::string& source, const std::string& target, int quiet);
  int StartLowFormat(const std::string& drive);

  // The page's end: a worker still at work is asked to stop (what it was
  // doing stays recorded for a later run); each started worker is waited for
  // and its end logged.
  void EndWorkers();

  // ---- state ----
  bool WorkerStarted(int worker) const;  // 0 backup, 1 restore
  int32_t WorkerExitCode(int worker) const;
  int IsItemSkipped(size_t index) const;
  void SetBackupDone(int32_t done) { backup_done_.store(done); }
  int32_t backup_done() const { return backup_done_.load(); }
  int format_result() const { return format_result_.load(); }
  FormatState format_state() const { return format_state_; }
  const CardIdentity& card() const { return card_; }
  std::string status() const;

 private:
  // hold_ms: how long the text stays before a later one replaces it.
  void Status(const std::string& text, int hold_ms = 0);
  // The text naming the file a worker copies now (size: its bytes).
  void FileStatus(const std::string& text, uint64_t size);
  void ShowBackupText(const std::string& text, int hold_ms);  // page's thread
  // The whole backup-state document, and its bytes as the table stands.
  void WriteState();
  std::string DocumentText() const;
  // What changed since: appended to its progress log once the document was
  // written whole by this object (the whole document otherwise).
  void SaveState();
  // Runs fn (a change of the setup's backup table or flags) under the item lock.
  template <class F>
  void Record(F&& fn) {
    if (!cfg_.item_lock) return fn();
    std::lock_guard lock(*cfg_.item_lock);
    fn();
  }
  // WriteState, at most every state_save_gap_ms (and record_gap_per_cost),
  // once the copies made since the last record are on the disk (false:
  // they could not be put there).
  bool SaveProgress();
  // The backup's record: what SaveState writes, written on a thread of its
  // own (record_) while the backup copies on.
  void RecordBesideCopy();
  // Waits for that record and takes its outcome.
  void SettleRecord();
  // Records the copies whose write-out has ended (with wait, once every
  // one has); false when one could not be put on the disk.
  bool RecordCopiesOnDisk(bool wait = false);
  // Hands a copy just made (or taken up) to the write-out: false, with the
  // failure recorded, when it is not a regular file of its item's size.
  bool WriteOutCopy(size_t index);
  // Records the files put back whose write-out has ended (with wait, once
  // every one has); false, with put_back_failure_ set, when one could not be
  // put on the card.
  bool RecordPutBackOnCard(bool wait = false);
  // Hands a file (or folder) just put back on the card to the write-out.
  void WriteOutPutBack(size_t index, const std::string& target, bool folder);
  int32_t PutBackFailure(int err);
  void MarkPutBack();
  struct FlushProgress;
  bool WaitWhileMessageOpen();  // false: stopped meanwhile
  void StartWorker(int which);
  void FormatOutcome(int success, int64_t code, const std::string& root_text, bool missing);
  void RecordFormatBegins();
  void ForgetFormatOfWholeCard();
  // Diskprep's formats give the card the product's label; the system's
  // routine leaves the one it gave, and its road logs the backup-state
  // document's writing.
  enum class FormatRoad { kDiskprep, kSystem };
  void FormatSucceeded(const std::string& root_text, FormatRoad road = FormatRoad::kDiskprep);
  void MoveToRestoreRoot();
  void FormatFailedFinally(int64_t code, const char* what);
  void WaitForCard(int tries_left, const std::string& root_text);
  void ArmWatchdog(int ms);
  // The system format dialog's results (SHFMT_*), and ours for a format
  // under way.
  static constexpr int32_t kSystemFormatDone = 0;
  static constexpr int32_t kSystemFormatError = -1;
  static constexpr int32_t kSystemFormatCancel = -2;
  static constexpr int32_t kSystemFormatNoFormat = -3;
  static constexpr int32_t kSystemFormatStarted = 1;
  void OnSystemFormatDone(int32_t result);
  int32_t SystemFormatDrive();
  bool SameCardStill();
  bool CheckBackupCopies();
  class CopyFlush;
  std::set<std::string> ClearKilledCopies(const std::string& folder);  // backup worker
  platform::UniqueFd OpenCardFile(const std::string& path, struct stat* st);
  std::optional<std::string> BackupTargetOf(const _SETUPINFO_BACKUP& item, const std::string& folder,
                                            const std::string& name, const std::set<std::string>& taken,
                                            bool* whole, bool* fresh);
  int32_t TakeUpWholeCopy(const _SETUPINFO_BACKUP& item, int quiet);
  void RefreshTakenUpBackup();  // backup worker
  bool FolderOnCard(const std::string& folder) const;
  void StartBackupWorker();
  std::optional<std::string> CardPathOf(const std::string& stored, bool* missing = nullptr);
  int Ask(int kind, const std::string& text);
  int32_t BackupFailure(int32_t err, const std::string& source, const std::string& target);
  int32_t RestoreFailure(int32_t err, const std::string& source, const std::string& target);
  bool OpenCardFolder(const std::string& folder);  // restore worker

  CardStepsConfig cfg_;
  platform::TargetHandle page_;
  ICardStepsView* view_;
  CardIdentity card_;          // the card that was backed up
  std::string restore_root_;   // where the card is mounted for the restore
  std::set<std::string> real_folders_;  // card folders seen to be no links (restore worker)
  // Of those, the ones the restore found missing and made: a name in one
  // holds only what the restore itself put there (restore worker; forgotten
  // with the open folder when a copy fails, the card may have changed).
  std::set<std::string> made_folders_;
  // The card's root as the restore writes below it (clean, no trailing
  // separator), and the card folder its files go into, kept open from one
  // file to the next (restore worker).
  std::string restore_base_;
  platform::FolderCache card_folders_;
  std::string known_folder_;            // backup folder seen to exist (backup worker)
  // The names the backup folder held when the run first chose one there,
  // and those found taken since: a name not among them is free, without a
  // look at it for every file (backup worker).
  std::set<std::string> backup_names_;
  bool backup_names_listed_ = false;
  // The copy just made, still open for its write-out, with the bytes copied
  // and whether it got marks after its bytes (backup and restore workers).
  platform::UniqueFd copy_open_;
  uint64_t copy_bytes_ = 0;
  bool copy_marked_ = false;
  // The backup folder the backup writes to and the card folder it reads
  // from, kept open from one file to the next (backup worker).
  platform::FolderCache backup_folders_, card_read_folders_;
  // The card files' marks, the card's file system asked once for the run
  // rather than once per file (backup worker).
  std::optional<platform::TreeAttributes> card_marks_;
  std::unique_ptr<IDiskprep> diskprep_;
  int backup_attempts_ = 0, restore_attempts_ = 0;
  std::set<size_t> kept_skipped_;  // the backup worker's: skipped by an earlier run
  int64_t item_counted_before_ = 0;  // the backup's bytes before its current item (backup worker)
  std::atomic<int> format_result_{1};
  std::atomic<int32_t> backup_done_{0};
  std::map<size_t, int> skipped_;
  mutable std::mutex mu_;  // skip map, status text
  std::string status_;
  // The text on the page is held until then; the latest text that came
  // meanwhile follows it (page's thread).
  std::chrono::steady_clock::time_point text_held_until_{};
  std::optional<std::string> held_text_;
  int held_for_ms_ = 0;
  bool unsaved_ = false;  // progress not yet in the document (the worker's)
  statedoc::BackupProgressLog progress_log_;
  bool document_written_ = false;  // by this object, whole
  // The backup's last record under way beside the copy (RecordBesideCopy):
  // 0 or the errno of its writing; with record_whole_ the whole document.
  // Nothing else touches the document or its log until it is settled.
  std::future<int> record_;
  bool record_whole_ = false;
  // The backup's copies, made durable on a thread of its own while the
  // backup copies the next card files: each is marked backed up once its tag
  // comes back from it, never before (backup worker).
  std::unique_ptr<platform::WriteOutQueue> backup_out_;
  bool backup_out_failed_ = false;
  // The same for the restore: its files, made durable on the card while it
  // copies on, each marked put back once its tag came back (restore worker).
  std::unique_ptr<platform::WriteOutQueue> restore_out_;
  std::vector<size_t> put_back_unrecorded_;  // durable, to be recorded
  int32_t put_back_failure_ = 0;             // of the card's write-out before a record
  // The copies this object put on the disk: the check before the format
  // looks only at their sizes (backup worker).
  std::set<std::string> copies_on_disk_;
  std::chrono::steady_clock::time_point next_save_{};  // no record before (the worker's)
  std::chrono::steady_clock::time_point last_file_text_{};  // the worker's
  size_t restore_index_ = 0;
  // Format bookkeeping (page's thread).
  FormatState format_state_ = FormatState::kIdle;
  bool low_format_ = false;
  int throw_num_ = 0;
  uint64_t format_generation_ = 0;
  bool done_seen_ = false;
  int pending_returns_ = 0;  // calls whose WM_DISKPREP_RETURNED has not come
  std::thread workers_[2];
  std::atomic<int32_t> exit_codes_[2] = {kWorkerRunning, kWorkerRunning};
  std::atomic<bool> started_[2] = {false, false};
  std::thread system_format_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class CUpgradeFlow;
// The upgrade page's end, with or without a window, once its target answers
// no more: the backup and restore workers end, then the run's pool; the
// last line says the download side is down.
void EndUpgradePage(std::unique_ptr<CCardSteps>& steps, std::unique_ptr<CUpgradeFlow>& flow);

}  // namespace velor::upgrader
