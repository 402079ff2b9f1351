// The upgrade page's flow without a window: the four jobs of a run (two
// downloads, two installs) on the page's thread pool, the byte counters and
// texts the page paints, the reconciliation of the item list at job start and
// the decision of the run's final code.
//
// Threads: StartJobs, HandleMessage and the reconciliation run on the page's
// (UI) thread. The jobs run on the pool and never touch the window: they
// change the counters under their locks and reach the page only through its
// message target, with copied values:
//  - posted: WM_INSTALL_THREAD_END, WM_DOWNLOAD_THREAD_END (one per job),
//    WM_UPGRADE_STATUS_TEXT (the latest text set, kept by the flow; one such
//    message is on its way at a time, so a job that names every file it
//    copies does not flood the page), WM_UPGRADE_REPAINT (wParam:
//    area), WM_UPGRADE_ENABLE_CLOSE, WM_UPGRADE_SET_TIMER (wParam id, lParam
//    period), WM_UPGRADE_CARD_WRITTEN (the run's closing write-out of the
//    card, done on the pool), WM_DOWNLOAD_TOTAL_PROGRESS (by the
//    downloader: the bytes read since its last report, merged while one
//    waits, so a download never waits for the page);
//  - sent: WM_TIMER 11029.
// The page hands every message to HandleMessage, which calls its view.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "common/platform/message_target.h"
#include "common/platform/paths.h"
#include "common/service/ServerTable.h"
#include "common/service/StateRecords.h"
#include "common/service/ThreadPool.h"
#include "upgrader/ModelCodes.h"
#include "upgrader/jobs/FileDownloadProc.h"

namespace velor {
class CSetupInfo;
}

namespace velor::upgrader {

constexpr uint32_t WM_INSTALL_THREAD_END = platform::WM_USER + 10001;
constexpr uint32_t WM_DOWNLOAD_THREAD_END = platform::WM_USER + 10002;
constexpr uint32_t WM_UPGRADE_STEP_DONE_MSG = platform::WM_USER + 4006;
constexpr uint32_t WM_UPGRADE_STATUS_TEXT = platform::WM_USER + 10010;
constexpr uint32_t WM_UPGRADE_REPAINT = platform::WM_USER + 10011;
constexpr uint32_t WM_UPGRADE_ENABLE_CLOSE = platform::WM_USER + 10012;
constexpr uint32_t WM_UPGRADE_SET_TIMER = platform::WM_USER + 10013;
// The card's closing write-out has ended (lParam: 0 or errno).
constexpr uint32_t WM_UPGRADE_CARD_WRITTEN = platform::WM_USER + 10016;
constexpr int kTimerRemaining = 11028;
constexpr int kTimerInstallPhase = 11029;
// A status text shown stays at least this long; the texts that come
// meanwhile show as one, the last, when it ends (a package of small files
// names thousands of files a second, more than anyone reads or a page paints).
constexpr int kStatusTextPeriodMs = 50;

// Areas of the page that a change repaints.
enum RepaintArea : int32_t { kAreaStatus = 1, kAreaDownloadText = 2, kAreaTime = 3, kAreaBars = 4 };

constexpr const char* kStatusWaiting = "소프트웨어 설치 대기중..";
constexpr const char* kTimeLabelBackup = "백업중입니다. 잠시후, 파일설치가 이어집니다";
constexpr const char* kTimeLabelInstall = "파일설치 예상시간";

// Item status values.
enum ItemStatus : int32_t {
  kWaitDownload = 1,
  kDownloading = 2,
  kInstalling = 3,
  kInterrupted = 4,
  kDownloaded = 5,
  kInstalled = 6,
};

// The run's final code from the end reports of the four jobs. Decided once,
// when all four have reported: a backup result (backup, format or restore
// failure) first, then the first failure in arrival order, then a stop (1),
// else 0. A download's or an unpack's 3014 is the stop it was asked for.
class FinalCodeRule {
 public:
  // kind: true for a download job's end (3001 = all done).
  void Add(bool download, int32_t code);
  bool Complete() const { return downloads_ >= 2 && installs_ >= 2; }
  int32_t Decide(int32_t backup_result) const;
  int32_t downloads() const { return downloads_; }
  int32_t installs() const { return installs_; }
  // A download job ended with a failure (neither all done nor stopped).
  bool download_failed() const { return download_failed_; }

 private:
  int32_t downloads_ = 0, installs_ = 0;
  bool download_failed_ = false;
  std::optional<int32_t> first_failure_;
  bool stopped_ = false;
};

// What the page does for the flow; every call on the UI thread.
class IUpgradeView {
 public:
  virtual ~IUpgradeView() = default;
  virtual void SetTimer(int id, int period_ms) = 0;
  virtual void KillTimer(int id) = 0;
  virtual void Repaint(int32_t area) = 0;
  virtual void EnableCloseButton() = 0;
  // Runs fn on the UI thread after ms (a timer step).
  virtual void CallLater(int ms, std::function<void()> fn) = 0;
  // Whether the backup, restore and format workers have ended.
  virtual bool WorkersEnded() { return true; }
  // Runs then once every worker of the page has ended, writing the log's
  // lines of that wait (CheckEndofThread); at once where nothing is to wait.
  virtual void WhenWorkersEnded(std::function<void()> then) { then(); }
  // The run's final code (WM_UPGRADE_STEP_DONE to the step machine).
  virtual void StepDone(int32_t code) = 0;
};

// What the page paints, copied under the locks.
struct UpgradeSnapshot {
  std::string status_text, backup_text, download_text, install_text, time_label, time_text;
  int32_t bar_download = 0, bar_install = 0;
  int32_t last_download_percent = 0;
};

struct UpgradeConfig {
  CSetupInfo* setup_info = nullptr;      // the run's list (current_setup)
  std::string app_root;                  // the card's application root
  std::string drive_root;                // the card's root as messages show it
  std::string product_server_type;       // the product's server code
  std::string version_text;              // heads the error record
  std::string model_code;  // the selected device's model code
  // The model whose card folders vcdata_pv and drivex are emptied before the
  // install (compared without regard to case).
  std::string clear_folders_model_code = kAndroidModelCode;
  ServerTable servers;
  RunFlags flags;
  // Whether the source does not fit on the card; null: never.
  std::function<bool(const std::filesystem::path&)> card_space_short;
  // Replaces the card copy (tests inject failures); null: the real copy.
  decltype(CopyContext::copy) copy;
  // Records the run's progress in the PC's upgrade-state document (called
  // by the jobs' threads when an item is whole on the PC or on the card);
  // null: not recorded.
  std::function<void()> save_progress;
  // The folder save_progress writes its document to: a package's flush is
  // left to the save that records it where that one flush carries both.
  std::string progress_folder;
  // Syncs the card's file system before a good end: 0 or errno.
  std::function<int(const std::string& app_root)> sync_card;
  uint32_t download_timeout_ms = 20000;
  // Set when the member answered 예 to taking up the interrupted download:
  // the list is then checked against the PC and the card before the jobs
  // start, and the downloader words its messages for a resumed run.
  std::atomic<int32_t>* resumed_download_answer = nullptr;
  // Set when the member answered 예 to taking up the interrupted backup or
  // format, which takes up the run's downloads as well.
  std::atomic<int32_t>* run_taken_up = nullptr;
  std::atomic<int32_t>* backup_install_done = nullptr;
  std::atomic<int32_t>* formatting = nullptr;
  const BackupBytes* backup_bytes = nullptr;  // the card backup's progress, for the time left
};

// The run's configuration from the process's singletons (user information,
// application state, file manager, setup information and servers table);
// the caller adds its backup-done flag.
UpgradeConfig RunConfigOfSingletons();

class CUpgradeFlow {
 public:
  CUpgradeFlow(UpgradeConfig config, platform::TargetHandle page, IUpgradeView* view);
  ~CUpgradeFlow();
  CUpgradeFlow(const CUpgradeFlow&) = delete;
  CUpgradeFlow& operator=(const CUpgradeFlow&) = delete;

  // ---- the page's operations (UI thread) ----
  void StartJobs(int32_t install_type);
  // Every message of the page's target; the page's own result.
  platform::LRESULT HandleMessage(const platform::Message& m);
  void UpdateRemainingTime();
  // Stops the pool and waits for it: jobs still running are stopped through
  // the stop flag. The page's target must answer Sends meanwhile (the window
  // closes its target before it calls this on destruction).
  void ShutdownPool();
  UpgradeSnapshot Snapshot() const;
  void SetBackupResult(int32_t code);
  void SetBackupText(const std::string& text);
  // The card came back under another mount root after its format: the
  // card's paths move with it. Called before the install may copy.
  void SetCardRoot(const std::string& old_root, const std::string& new_root);
  // All four jobs have reported their end.
  bool jobs_ended() const { return rule_.Complete(); }

  // ---- reconciliation at job start ----
  void ResetInterruptedItems();
  void ReconcileItems();

  // ---- counters (any thread) ----
  platform::LRESULT OnDownloadBytes(int64_t bytes);
  void AddInstalledBytes(int64_t bytes);
  void AddRate(int64_t bytes);

  // ---- the jobs' steps (job threads) ----
  int32_t UnpackItem(size_t index, platform::WPARAM wake);
  // Whether the member agreed to take the interrupted run up (예 to the
  // download question, or to the backup question, which asks no other).
  bool TakesUpTheRun() const;
  // A package (no single file) that lies in the download folder from an
  // earlier run: whole but unrecorded (the run ended between its last byte
  // and the list's save), or recorded downloaded and not yet unpacked. Only
  // in a run the member agreed to take up, and only of its listed size with
  // every entry read and matching its checksum, is it counted as downloaded
  // (kTakenUp). Otherwise it goes, with any record of a partial download
  // (kGone), and is fetched anew. kStopped: the member stopped the run
  // during the check; the package stays.
  enum class PackageOnPc { kTakenUp, kGone, kStopped };
  PackageOnPc TakeUpWholePackage(_SETUPINFO_DN& item);
  int InstallCopyProgress(uint64_t total, uint64_t done, JobRecord& record);
  void SetStatusText(const std::string& text);
  void PostEnd(uint32_t msg, platform::WPARAM w, int32_t code);
  void SaveProgress() const {
    if (config_.save_progress) config_.save_progress();
  }
  // Writes out what the copies put on the card (its file system); 0 or the
  // error.
  int SyncCard() const;

  _SETUPINFO& setup();
  // The run list's own item lock, so that whoever saves the list sees whole
  // item states.
  std::mutex& item_lock();
  const UpgradeConfig& config() const { return config_; }
  std::string ExtractFolder();
  std::string TempFolder();
  // The card path of entry k of the item; nullopt when it would leave the
  // application root. A job that walks many entries passes its resolver,
  // which remembers the card's folders.
  // The same below the application root as text, unresolved and unchecked
  // (what the error records name: the card's path, not the PC's); nullopt
  // when the entry lies outside the extract folder.
  std::optional<std::string> CardRelativeOf(const _SETUPINFO_DN& item, const _SETUPINFO_INST& entry);
  // CardPathOf also gives CardRelativeOf's text in *relative when asked (one
  // walk of the path for a job that copies it and may have to record it).
  std::optional<std::filesystem::path> CardPathOf(const _SETUPINFO_DN& item, const _SETUPINFO_INST& entry,
                                                  paths::NoCaseResolver* resolver = nullptr,
                                                  std::optional<std::string>* relative = nullptr);
  bool StartInstallPhase();  // true for the job that started it
  int32_t install_type() const { return install_type_; }

  // For tests and the page.
  int64_t bytes_downloaded() const;
  int64_t bytes_installed() const;
  int64_t rate_counter() const;
  int64_t download_total() const { return download_total_; }
  int64_t install_total() const { return install_total_; }
  bool finished() const { return finished_; }
  int32_t final_code() const { return final_code_; }
  // Clock (ms ticks) of the estimate; tests replace it.
  std::function<uint32_t()> tick;

 private:
  int64_t BackupSecondsLeft(uint32_t now);  // UI thread
  void OnEnd(bool download, int32_t code);
  void TryFinish();
  void Finish();
  void CheckDownloadedItem(_SETUPINFO_DN& item, size_t index);
  void CheckInstalledItem(_SETUPINFO_DN& item, size_t index);
  void CountMapItemDownload(_SETUPINFO_DN& item);
  void ReconcileMapItem(_SETUPINFO_DN& item);
  // A single file's places on the PC: where it is downloaded to and where it
  // is moved before its copy; nullopt for names that would leave them.
  std::optional<std::pair<std::filesystem::path, std::filesystem::path>> MapFilePlaces(const _SETUPINFO_DN& item);
  // A single file (waiting for its download, or downloaded) is taken up
  // from where it is whole on the PC, whatever its record says (a run killed
  // after the download or the move kept no record of them, or one that is
  // no longer true): moved and maybe already on the card, or downloaded;
  // else it waits for its download.
  void TakeUpWholeMapFile(_SETUPINFO_DN& item);
  void AddDownloaded(int64_t bytes, bool mb_text);
  void PostRepaint(int32_t area);
  void ShowPendingStatus();  // page thread: the status message, or a period's end
  // A step on the page's thread after ms. The page may be taken down (and the
  // flow with it) while a step is due: the step then finds nothing.
  void Later(int ms, std::function<void()> step);
  // The run's decision once the card's closing write-out has ended
  // (write_out_error: 0 or errno), or at once for a run that did not end
  // well.
  void Conclude(int32_t code, int write_out_error);

  UpgradeConfig config_;
  platform::TargetHandle page_;
  IUpgradeView* view_;
  int32_t install_type_ = 0;

  std::mutex own_item_mu_;  // only for a flow without a run list
  // Items whose package this run threw away after a failed unpack, with the
  // failure's code (under the item lock): the other install job that takes
  // such an item up ends with that code and reports nothing of its own.
  std::vector<std::pair<size_t, int32_t>> dropped_packages_;
  mutable std::mutex download_mu_, installed_mu_, rate_mu_, text_mu_;
  int64_t download_total_ = 0, downloaded_ = 0, downloaded_at_start_ = 0;
  int64_t install_total_ = 0, installed_ = 0, rate_ = 0;
  // Set by the job that starts the install phase, read by the estimate on
  // the page's thread and, with the last installed byte, on a job's.
  std::atomic<int64_t> rate_at_install_start_{0};
  std::atomic<int32_t> bar_download_{0}, bar_install_{0};
  std::atomic<int32_t> last_download_percent_{0}, last_install_percent_{0};
  std::atomic<int32_t> download_redraw_{1}, install_redraw_{1};
  std::atomic<int32_t> install_phase_{0};
  uint32_t run_start_tick_ = 0;
  // The backup's bytes and the tick when the estimate first saw them.
  std::optional<std::pair<int64_t, uint32_t>> backup_seen_;
  std::atomic<uint32_t> install_start_tick_{0};
  std::string status_text_ = kStatusWaiting, backup_text_ = "백업 진행단계..";
  std::mutex pending_mu_;
  std::string pending_status_;  // the text the status message on its way shows
  bool status_pending_ = false;  // pending_status_ is newer than the text shown
  bool status_posted_ = false;   // a message on its way (now or at the period's end) shows it
  std::string download_text_ = "0", install_text_ = "0", time_label_, time_text_;

  std::shared_ptr<char> alive_ = std::make_shared<char>();  // see Later

  FinalCodeRule rule_;
  int32_t backup_result_ = -1;
  bool finished_ = false;
  bool finishing_ = false;
  int32_t final_code_ = -1;
  std::unique_ptr<CThreadPool> pool_;
};

// The percent of part in total, 0 for an empty total, at most 100.
int32_t Percent(int64_t part, int64_t total);
// The time text's three numbers from a count of seconds ("0%d" below 10).
std::string RemainingTimeText(int64_t seconds);

}  // namespace velor::upgrader
