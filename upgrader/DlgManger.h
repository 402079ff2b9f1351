// CDlgManger: the dialog manager of the upgrade manager. It holds the three
// pages of the main dialog (device choice 130, upgrade 133, completion 144),
// switches between them, shows the wait popup and runs the step machine:
//
//   4001 device choice on show --Next--> PrepareUpgrade
//        -> 4002 (map-data choice confirmed) -> AfterMapDataChoice
//        -> 4003 upgrade page (StartUpgradePage) -> NextStep(result)
//        -> 4004 / 4005 / 4006 completion page
//        or back to 4001 (a check failed, the choice was cancelled),
//        or the program ends (install type 2).
//
// The manager decides nothing about versions or files: the install type
// comes from the setup information and the checks from the map-data code,
// both reached through IWorkflowOps. The pages, the main dialog and the wait
// popup are reached through PageInterfaces.h, so the routes run without
// windows in the tests.
//
// One object per process (GetInstance/DeleteInstance), created at start-up.
// It also answers what the device code asks of the pages (IUpgradePages) once
// Install has been called. UI thread only, but for the waits of the steps
// on the card and the service (the state files, the card's walks, the data
// set's lists, the setup, the aerial files, the firmware list), which run
// through the main dialog's RunOffThread while the window's loop goes on;
// the step after each runs on the UI thread when it comes back.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/device/BackupSet.h"
#include "common/device/UpgradePages.h"
#include "common/service/StateRecords.h"
#include "upgrader/PageInterfaces.h"
#include "upgrader/WorkflowOps.h"

namespace velor::upgrader {

// Texts of the wait popup.
inline constexpr const char* kWaitLoading = "업그레이드 매니저 로딩중 입니다.\r\n\r\n잠시만 기다려 주세요.";
inline constexpr const char* kWaitPreparing = "업그레이드 환경 구성중 입니다.\r\n\r\n잠시만 기다려 주세요.";
inline constexpr const char* kWaitClosing = "업그레이드 매니저를 종료중입니다.\r\n\r\n잠시만 기다려 주세요.";

// The result that the completion page shows when the setup information
// could not be prepared.
inline constexpr int32_t kResultSetupNotPrepared = 17;
// Results that mean "stopped by the member" (resumable).
inline constexpr int32_t kResultStopped = 1;
inline constexpr int32_t kResultStoppedDownload = 3014;
inline constexpr int32_t kResultDownloadOk = 3001;

// Timer of the completion page started when it is shown.
inline constexpr int kCompleteStartTimer = 11030;

// The step that ShowPage sets for a page and a result; 0 for an unknown page.
int32_t StepOfPage(int32_t page_id, int32_t result);

// The workers of the upgrade page, in the order CheckEndofThread waits.
const std::array<WorkerEnd, 3>& UpgradeWorkers();

// The manager's CheckEndofThread, then `then`; at once when there is no
// manager.
void CheckEndofThreadThen(std::function<void()> then);

// Builds the card's backup set of the manager again (a locked file's Retry);
// the run keeps its backup folder and table. On the thread that asks for it
// (the backup worker), while the run goes: nothing else uses the set then.
void RecomputeBackupSet();

class CDlgManger {
 public:
  static constexpr int kSlots = 26;

  static CDlgManger* GetInstance();  // created on the first call
  static CDlgManger* Instance();     // null when there is none
  static void DeleteInstance();

  CDlgManger();
  ~CDlgManger();
  CDlgManger(const CDlgManger&) = delete;
  CDlgManger& operator=(const CDlgManger&) = delete;

  // ---- wiring (start-up) ----
  void SetOps(std::unique_ptr<IWorkflowOps> ops) { ops_ = std::move(ops); }
  IWorkflowOps* ops() const { return ops_.get(); }
  void SetMainDialog(IMainDialog* dialog) { main_ = dialog; }
  IMainDialog* main_dialog() const { return main_; }
  void SetWaitPopup(std::unique_ptr<IWaitPopup> popup) { popup_ = std::move(popup); }
  IWaitPopup* WaitPopup() const { return popup_.get(); }
  // Makes this object the device code's IUpgradePages (until destroyed).
  void Install();

  // ---- wait popup ----
  void ShowWaitMessage(IPage* over, const std::string& text);
  void HideWaitMessage();
  int IsWaitMessageVisible() const;

  // ---- pages ----
  int CreatePages(IPageFactory& factory);
  int ShowPage(int32_t result, int32_t page_id);
  int DestroyPages();
  void SetCurrentSlot(int slot) { current_slot_ = slot; }
  int current_slot() const { return current_slot_; }
  int32_t PageIdOfSlot(int slot) const { return slots_[slot].id; }
  IPage* select_page() const { return select_; }
  // The page on show; null when none is.
  IPage* current_page() const {
    return current_slot_ >= 0 && current_slot_ < kSlots ? slots_[current_slot_].page.get() : nullptr;
  }
  IUpgradePage* upgrade_page() const { return upgrade_; }
  ICompletePage* complete_page() const { return complete_; }

  // ---- step machine ----
  void NextStep(int32_t result);
  void PrepareUpgrade();
  void AfterMapDataChoice(int flag);
  void StartUpgradePage(int32_t install_type);
  void StartRecordedRun(int32_t install_type);
  // Whether the step machine waits for work off the window's thread: Next
  // (and a second result of the upgrade page) is not taken then.
  bool Busy() const { return busy_ > 0; }
  int AskResume(const _SETUPINFO& setup);
  // Waits, without blocking the thread, until the upgrade page's workers have
  // ended (checks every 100 ms through the main dialog's timer steps), then
  // runs then. Runs then at once when there is no upgrade page.
  void CheckEndofThread(std::function<void()> then);

  CList_BACKUPEXINFO& backup_list() { return backup_list_; }
  const std::string& firmware_version() const { return firmware_version_; }
  // The run's firmware follow-up installed a firmware.
  bool firmware_installed() const { return firmware_installed_; }

 private:
  class PagesForDevice;
  struct Slot {
    std::unique_ptr<IPage> page;
    int32_t id = -1;
  };
  void SwitchAdViews(int32_t page_id);
  // PrepareUpgrade once the install type is decided.
  void RouteByInstallType(int32_t type);
  void AfterCheckVersion(int32_t install_type, int checked);
  void AfterValidateSet(int32_t install_type, int32_t code);
  // False, with the member sent back to the device choice, when road is not
  // the one the page showed.
  bool KeepsPromise(const RoadPromise& now);
  void PrepareAndStart(int32_t install_type, bool type_zero_route);
  // The main dialog's RunOffThread; then is dropped when this manager has
  // gone meanwhile.
  void OffThread(std::function<int64_t()> work, std::function<void(int64_t)> then);
  void CheckWorkers(size_t from, std::function<void()> then);

  std::unique_ptr<IWorkflowOps> ops_;
  IMainDialog* main_ = nullptr;
  std::unique_ptr<IWaitPopup> popup_;
  std::array<Slot, kSlots> slots_;
  int current_slot_ = -1;
  IPage* select_ = nullptr;
  IUpgradePage* upgrade_ = nullptr;
  ICompletePage* complete_ = nullptr;
  CList_BACKUPEXINFO backup_list_;
  std::string firmware_version_;
  bool firmware_installed_ = false;
  std::unique_ptr<PagesForDevice> device_pages_;
  int busy_ = 0;  // works started and not yet come back
  OffThreadWork off_thread_ = [this](std::function<int64_t()> work, std::function<void(int64_t)> then) {
    OffThread(std::move(work), std::move(then));
  };
  // Cleared at destruction: a pending timer step then does nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velor::upgrader
