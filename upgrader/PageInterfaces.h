// What the dialog manager (CDlgManger) sees of the windows it drives: the
// pages of the main dialog, the main dialog itself, the wait popup and the
// map-data choice dialog. The windows implement these; the tests of the step
// machine implement them with recording objects, so that the routes and the
// page changes are checked without a display.
//
// Every call comes from the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velor::upgrader {

// Where the pages sit in the main dialog.
inline constexpr int kPageX = 0, kPageY = 33, kPageWidth = 447, kPageHeight = 484;

// One page of the main dialog (a child window).
class IPage {
 public:
  virtual ~IPage() = default;
  virtual void Place(int x, int y, int width, int height) = 0;
  virtual void ShowPage(bool show) = 0;
  virtual void Invalidate() = 0;
  // Destroys the window; true when it was destroyed (the manager then drops
  // the page object).
  virtual bool DestroyPage() = 0;

  // The page's advertisement view, where it has one.
  virtual bool HasAdView() const { return false; }
  virtual void CreateAdView() {}
  // The view hid itself to open a page of its own: it stays hidden.
  virtual bool AdViewHidItself() const { return false; }
  virtual void ShowAdView(bool /*show*/) {}
};

// A worker of the upgrade page, as CheckEndofThread waits for it.
struct WorkerEnd {
  const char* name;       // for the log
  int32_t final_code;     // its exit code once it has ended
  const char* waiting;    // log line while it runs
  const char* done;       // log line once it has ended
};

// The upgrade page (id 133).
class IUpgradePage : public virtual IPage {
 public:
  virtual void StartBackup(int32_t install_type) = 0;
  virtual void StartJobs(int32_t install_type) = 0;
  // Backup-done flag of the page's backup object.
  virtual void SetBackupDone(int32_t done) = 0;
  // Worker i (0 backup, 1 restore, 2 download and install) was started.
  virtual bool WorkerStarted(int worker) const = 0;
  // Its exit code; nullopt when it can no longer be read.
  virtual std::optional<int32_t> WorkerExitCode(int worker) const = 0;
  // WM_TIMER with the id to the page; its timer with the id and period.
  virtual void SendTimer(int timer_id) = 0;
  virtual void StartPageTimer(int timer_id, int period_ms) = 0;
  // What the completion page needs of the page when a run ends: its workers
  // stopped (the thread pool, waited for), and the backup object's
  // backup-done value for the backup-state document of a stopped run.
  virtual void StopWorkers() {}
  virtual int32_t BackupDone() const { return 0; }
};

// The completion page (id 144).
class ICompletePage : public virtual IPage {
 public:
  virtual void SetResult(int32_t result) = 0;
  // Starts the page's timer with the id after the elapse.
  virtual void StartTimer(int timer_id, int elapse_ms) = 0;
  // The end-of-run shutdown: stops the thread pool, ends the pending usage
  // report.
  virtual void EndOfRunShutdown() = 0;
};

// The main dialog as the manager uses it.
class IMainDialog {
 public:
  virtual ~IMainDialog() = default;
  // Ends the dialog's modal run with the code.
  virtual void EndDialog(int code) = 0;
  // Runs fn on the user-interface thread after ms (a timer step; nothing
  // waits for it).
  virtual void CallLater(int ms, std::function<void()> fn) = 0;
  // Runs work on a worker while the window's loop goes on (it paints, shows
  // the wait popup over itself and answers its close button), then then with
  // the work's result on the user-interface thread; then is dropped when the
  // window ends first. Without a window of its own (the headless road) the
  // work runs here and then follows at once.
  virtual void RunOffThread(std::function<int64_t()> work, std::function<void(int64_t)> then) { then(work()); }
};

// The wait popup (a CSplashScreenEx in the program).
class IWaitPopup {
 public:
  virtual ~IWaitPopup() = default;
  // Over the page's client area when over is given, else where it was.
  virtual void Show(IPage* over, const std::string& text) = 0;
  virtual void Hide() = 0;  // faded out where the popup fades
  virtual bool IsVisible() const = 0;
};

// The map-data choice dialog for the chosen data set.
class IMapDataChoice {
 public:
  virtual ~IMapDataChoice() = default;
  // 1 when the current selection fits, -1 when the member must choose, -2
  // when there is no optional group; 0 when the data set was not obtained.
  virtual int Prepare() = 0;
  virtual int DoModal() = 0;  // 1 when confirmed
};

// Makes the three pages; a page that cannot be made is null.
class IPageFactory {
 public:
  virtual ~IPageFactory() = default;
  virtual std::unique_ptr<IPage> MakeSelectPage() = 0;
  virtual std::unique_ptr<IUpgradePage> MakeUpgradePage() = 0;
  virtual std::unique_ptr<ICompletePage> MakeCompletePage() = 0;
};

}  // namespace velor::upgrader
