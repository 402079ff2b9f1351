#include "upgrader/DlgManger.h"

#include <mutex>

#include "common/device/SetupInfo.h"
#include "common/device/StateFiles.h"
#include "common/platform/text.h"
#include "common/service/MessageBox.h"
#include "common/service/UserInfo.h"

namespace velor::upgrader {

namespace {

std::mutex g_instance_mu;
std::unique_ptr<CDlgManger> g_instance;


constexpr std::array<WorkerEnd, 3> kWorkers = {{
    {"backup", 203, "백업 쓰레드 종료 기다림 - CheckEndofThread.\r\n", "백업 쓰레드 체크 성공 - CheckEndofThread.\r\n"},
    {"restore", 209, "인스톨 백업 쓰리드 종료 기다림 - CheckEndofThread.\r\n",
     "인스톨 백업 쓰레드 체크 성공 - CheckEndofThread.\r\n"},
    {"download and install", 204, "다운로드 인스톨 쓰레드 종료 기다림 - CheckEndofThread.\r\n",
     "다운로드 인스톨 쓰레드 체크 성공 - CheckEndofThread.\r\n"},
}};

constexpr int kWorkerCheckMs = 100;

}  // namespace

const std::array<WorkerEnd, 3>& UpgradeWorkers() { return kWorkers; }

int32_t StepOfPage(int32_t page_id, int32_t result) {
  switch (page_id) {
    case kPageDeviceSelection:
      return kStepSelection;
    case kPageUpgrade:
      return kStepUpgrade;
    case kPageComplete:
      if (result == 0) return kStepFinished;
      if (result == kResultStopped || result == kResultStoppedDownload) return kStepStopped;
      return kStepFinishedWithError;
    default:
      return 0;
  }
}

// What the device code asks of the pages, answered by the manager.
class CDlgManger::PagesForDevice : public IUpgradePages {
 public:
  explicit PagesForDevice(CDlgManger& m) : m_(m) {}
  void ShowPage(int32_t result, int32_t page) override { m_.ShowPage(result, page); }
  void ShowWaitMessage(const std::string& text) override { m_.ShowWaitMessage(nullptr, text); }
  void HideWaitMessage() override { m_.HideWaitMessage(); }
  void SetBackupDone(int32_t done) override {
    if (m_.upgrade_) m_.upgrade_->SetBackupDone(done);
  }

 private:
  CDlgManger& m_;
};

CDlgManger* CDlgManger::GetInstance() {
  std::lock_guard lock(g_instance_mu);
  if (!g_instance) g_instance = std::make_unique<CDlgManger>();
  return g_instance.get();
}

CDlgManger* CDlgManger::Instance() {
  std::lock_guard lock(g_instance_mu);
  return g_instance.get();
}

void CDlgManger::DeleteInstance() {
  std::unique_ptr<CDlgManger> gone;
  {
    std::lock_guard lock(g_instance_mu);
    gone = std::move(g_instance);
  }
}

CDlgManger::CDlgManger() : device_pages_(std::make_unique<PagesForDevice>(*this)) {}

CDlgManger::~CDlgManger() {
  if (GetUpgradePages() == device_pages_.get()) SetUpgradePages(nullptr);
  *alive_ = false;
  // The pages must have been destroyed before (the main dialog does it);
  // whatever is left goes with its slot.
}

void CDlgManger::Install() { SetUpgradePages(device_pages_.get()); }

// ---- wait popup ----

void CDlgManger::ShowWaitMessage(IPage* over, const std::string& text) {
  if (popup_) popup_->Show(over, text);
}

void CDlgManger::HideWaitMessage() {
  if (popup_) popup_->Hide();
}

int CDlgManger::IsWaitMessageVisible() const { return popup_ && popup_->IsVisible() ? 1 : 0; }

// ---- pages ----

int CDlgManger::CreatePages(IPageFactory& factory) {
  current_slot_ = -1;
  for (Slot& s : slots_) s = Slot{};
  select_ = nullptr;
  upgrade_ = nullptr;
  complete_ = nullptr;
  size_t next = 0;
  bool last = false;
  auto enter = [&](std::unique_ptr<IPage> page, int32_t id) {
    last = page != nullptr;
    if (!page) return;
    slots_[next].page = std::move(page);
    slots_[next].id = id;
    ++next;
  };
  if (auto page = factory.MakeSelectPage()) {
    select_ = page.get();
    enter(std::move(page), kPageDeviceSelection);
  } else {
    last = false;
  }
  if (auto page = factory.MakeUpgradePage()) {
    upgrade_ = page.get();
    enter(std::move(page), kPageUpgrade);
  } else {
    last = false;
  }
  if (auto page = factory.MakeCompletePage()) {
    complete_ = page.get();
    enter(std::move(page), kPageComplete);
  } else {
    last = false;
  }
  return last ? 1 : 0;
}

void CDlgManger::SwitchAdViews(int32_t page_id) {
  IPage* on = page_id == kPageUpgrade ? static_cast<IPage*>(upgrade_) : complete_;
  IPage* off = page_id == kPageUpgrade ? static_cast<IPage*>(complete_) : upgrade_;
  if (on && on->HasAdView() && !on->AdViewHidItself()) on->ShowAdView(true);
  if (off && off->HasAdView()) off->ShowAdView(false);
}

int CDlgManger::ShowPage(int32_t result, int32_t page_id) {
  if (current_slot_ < 0) return 0;
  int slot = -1;
  for (int i = 0; i < kSlots; ++i) {
    if (slots_[i].page && slots_[i].id == page_id) {
      slot = i;
      break;
    }
  }
  if (slot < 0) return 0;
  IPage* page = slots_[slot].page.get();

  const int32_t step = StepOfPage(page_id, result);
  switch (page_id) {
    case kPageDeviceSelection:
      if (ops_) ops_->SetStep(step);
      break;
    case kPageUpgrade:
      if (ops_) ops_->SetStep(step);
      if (upgrade_ && !upgrade_->HasAdView()) upgrade_->CreateAdView();
      SwitchAdViews(kPageUpgrade);
      break;
    case kPageComplete:
      if (ops_) {
        ops_->SetStep(step);
        if (ops_->CopyManagerXml()) ops_->DeleteMapFile();
        ops_->MarkRunEnd();
      }
      if (IsWaitMessageVisible()) HideWaitMessage();
      if (complete_) complete_->SetResult(result);
      SwitchAdViews(kPageComplete);
      if (complete_) complete_->StartTimer(kCompleteStartTimer, 0);
      break;
    default:
      break;
  }

  page->Place(kPageX, kPageY, kPageWidth, kPageHeight);
  if (current_slot_ < kSlots && slots_[current_slot_].page && current_slot_ != slot)
    slots_[current_slot_].page->ShowPage(false);
  page->ShowPage(true);
  page->Invalidate();
  current_slot_ = slot;
  return 1;
}

int CDlgManger::DestroyPages() {
  for (Slot& s : slots_) {
    if (!s.page) break;
    if (s.page->DestroyPage()) s = Slot{};
  }
  current_slot_ = -1;
  select_ = nullptr;
  upgrade_ = nullptr;
  complete_ = nullptr;
  return 1;
}

// ---- step machine ----

void CDlgManger::NextStep(int32_t result) {
  if (!ops_) return;
  switch (ops_->SetupStep()) {
    case kStepSelection:
      PrepareUpgrade();
      break;
    case kStepOptionalMapData:
      AfterMapDataChoice(result);
      break;
    case kStepUpgrade:
      if (result != kResultDownloadOk && result != 0) {
        firmware_installed_ = false;
        ShowPage(result, kPageComplete);
        break;
      }
      if (Busy()) break;  // the follow-up of this result still asks the host
      // The firmware follow-up asks the web host off the window's thread.
      ops_->StartFirmwareUpdate(firmware_version_, off_thread_, [this, result](bool installed) {
        firmware_installed_ = installed;
        ShowPage(result, kPageComplete);
      });
      break;
    default:
      break;
  }
}

void CDlgManger::PrepareUpgrade() {
  if (!ops_ || Busy()) return;  // a second Next while the first one's work runs
  // A download folder on the card is refused before the run writes anything:
  // the member stays on the device choice to change it.
  if (const std::string refusal = ops_->PrepareDownloadFolder(); !refusal.empty()) {
    if (IsWaitMessageVisible()) HideWaitMessage();
    ops_->ShowMessage(kMbOk, refusal);
    return;
  }
  ops_->RecordVersionPairs();
  // The state files are read off the window's thread (the card may be slow);
  // the decision, which may ask the member, follows on it.
  OffThread(
      [this] {
        ops_->LoadEnvironment();
        return int64_t{0};
      },
      [this](int64_t) { RouteByInstallType(ops_->PrepareEnvironment()); });
}

void CDlgManger::RouteByInstallType(int32_t type) {
  ops_->KeepInstallType(type);
  // A partial update's road is known once its data set is validated (the
  // card may not match it).
  const bool decided = type == 0 || type == 1 || type == 7;
  if (decided && !KeepsPromise(ops_->RoadOfType(type, false))) return;
  switch (type) {
    case 0:
    case 7:
      // The card's walk and the data set's lists wait on the card and the
      // service: they run off the window's thread, each step after the last.
      OffThread(
          [this] {
            ops_->ComputeBackupSize(backup_list_);
            return int64_t{0};
          },
          [this, type](int64_t) {
            ops_->CheckVersion(backup_list_, off_thread_, [this, type](int checked) { AfterCheckVersion(type, checked); });
          });
      break;
    case 1: {
      // The dashcam application the recorded run installs, asked of the
      // service for the run's report, and a look at every aerial file of
      // the run on the card.
      const bool aerial = ops_->TakesAerialData();
      OffThread(
          [this, aerial] {
            ops_->RecoverDashcamApp();
            if (aerial) ops_->FindAerialData();
            return int64_t{0};
          },
          [this](int64_t) { StartUpgradePage(0); });
      break;
    }
    case 2:
      DestroyPages();
      if (main_) main_->EndDialog(1);
      break;
    case 6:
      ops_->ValidateSet(type, backup_list_, off_thread_, [this, type](int32_t code) { AfterValidateSet(type, code); });
      break;
    default:
      break;
  }
}

// The device choice page told the member the road of the run (a full install
// that backs the card up and formats it, or a partial update), having
// checked the card as the validation does, and taking up whatever was
// interrupted. An answer to a question about an interrupted run chooses its
// road itself (each question says what its 아니오 does): the run goes on
// along it, and the page shows it. A decision that takes another road for
// what the member did not choose (records or a card changed since the page
// looked) goes no further: the member is back on the page, which shows the
// road now, and goes on with Next from there. Nothing of the run has touched
// the card yet.
bool CDlgManger::KeepsPromise(const RoadPromise& now) {
  const RoadPromise promised = ops_->PromisedRoad();
  if (now.road == promised.road) return true;
  // The member reads what changed: the card's check, when the records led to
  // the same install type, else the records.
  const bool card = now.install_type == promised.install_type && now.card_unmatched != promised.card_unmatched;
  const std::string change = now.road == RunRoad::kFull ? "설치 범위 변경 : 전체설치" : "설치 범위 변경 : 부분 업데이트";
  // The records read as the page read them: the answers chose the road.
  if (!card && ops_->RecordsInstallType() == promised.install_type) {
    ops_->Log(change + " (회원 선택)");
    ops_->ShowRoad(now);
    return true;
  }
  ops_->Log(change + (card ? " (메모리 카드 확인)" : " (진행 기록 확인)"));
  if (IsWaitMessageVisible()) HideWaitMessage();
  ops_->ShowRoad(now);
  ShowPage(0, kPageDeviceSelection);
  ops_->ShowMessage(kMbOk, card ? kCardRechecked : kRoadChanged);
  return false;
}

// Type 0 and 7 once the data set's lists are in: the optional map data, then
// the setup and the start.
void CDlgManger::AfterCheckVersion(int32_t install_type, int checked) {
  if (!checked) {
    ops_->SetStep(kStepSelection);
    return;
  }
  ops_->RefreshDriveSpace();
  std::unique_ptr<IMapDataChoice> choice = ops_->MakeMapDataChoice();
  const int pre = choice ? choice->Prepare() : -2;
  if (pre == -1) {
    if (choice->DoModal() == 1) {
      ops_->SetStep(kStepOptionalMapData);
      NextStep(1);
    } else {
      ops_->SetStep(kStepSelection);
    }
  } else if (pre == 0) {
    ops_->ShowMessage(kMbOk, text::Format(kDataSetNotObtained, ops_->ChosenMapVersion().c_str()));
  } else {
    PrepareAndStart(install_type, true);
  }
  // the dialog object goes here
}

void CDlgManger::AfterValidateSet(int32_t install_type, int32_t code) {
  if (code != kResultDownloadOk) {
    ShowPage(code, kPageComplete);
    return;
  }
  // A card that cannot be matched with its data set is backed up and
  // formatted for a full install.
  const bool full = ops_->FullInstallForced() && ops_->TakesAerialData();
  if (!KeepsPromise(ops_->RoadOfType(install_type, full))) return;
  if (full) {
    // A full install checks the card's space first; a refusal has sent
    // the member back to the device choice.
    ops_->CheckBeforeUpgrade(0, backup_list_, off_thread_, [this](int passed) {
      if (passed) StartRecordedRun(0);
    });
  } else {
    StartRecordedRun(install_type);
  }
}

// Every run starts here. The card's state of the finished run goes only
// once the PC's document records the new run under way, with its install
// type: a run killed before its first save of progress is then taken up on
// its own road (a partial update without a format), never taken for a
// finished run whose card lost its state, which starts a full one. The
// backup, which starts with the page, copies nothing before that record.
void CDlgManger::StartRecordedRun(int32_t install_type) {
  ops_->SetStep(kStepUpgrade);
  ops_->SaveRunState();
  ops_->DeleteStateFiles();
  StartUpgradePage(install_type);
}

// The last part of the routes of type 0 and of the map-data choice: prepare
// the setup (off the window's thread: a new run empties its extract folder),
// take up an interrupted backup or format, check the card and start. A
// failed card check has sent the member back to the device choice (step
// 4001, page 130): the run does not start then.
void CDlgManger::PrepareAndStart(int32_t install_type, bool type_zero_route) {
  OffThread([this, install_type] { return int64_t{ops_->PrepareSetup(install_type)}; },
            [this, install_type, type_zero_route](int64_t prepared) {
              if (!prepared) {
                ShowPage(kResultSetupNotPrepared, kPageComplete);
                return;
              }
              if (ops_->ResumingBackupOrFormat()) ops_->CommitSelection();
              ops_->CheckBeforeUpgrade(type_zero_route ? install_type : 0, backup_list_, off_thread_,
                                       [this, install_type](int passed) {
                                         if (passed) StartRecordedRun(install_type);
                                       });
            });
}

void CDlgManger::OffThread(std::function<int64_t()> work, std::function<void(int64_t)> then) {
  if (!main_) {
    then(work());
    return;
  }
  ++busy_;
  std::weak_ptr<bool> alive = alive_;
  main_->RunOffThread(std::move(work), [this, alive, then = std::move(then)](int64_t result) {
    const std::shared_ptr<bool> still = alive.lock();
    if (!still || !*still) return;
    --busy_;
    then(result);
  });
}

void CDlgManger::AfterMapDataChoice(int flag) {
  if (!ops_) return;
  if (flag == 0) {
    ShowPage(0, kPageDeviceSelection);
    return;
  }
  PrepareAndStart(ops_->KeptInstallType(), false);
}

void CDlgManger::StartUpgradePage(int32_t install_type) {
  if (ops_) ops_->MarkRunStart();
  if (upgrade_) {
    upgrade_->StartBackup(install_type);
    upgrade_->StartJobs(install_type);
  }
  ShowPage(0, kPageUpgrade);
}

int CDlgManger::AskResume(const _SETUPINFO& setup) { return velor::AskResume(setup); }

void CDlgManger::CheckEndofThread(std::function<void()> then) {
  if (!upgrade_) {
    then();
    return;
  }
  CheckWorkers(0, std::move(then));
}

void CDlgManger::CheckWorkers(size_t from, std::function<void()> then) {
  for (size_t i = from; i < kWorkers.size(); ++i) {
    if (!upgrade_ || !upgrade_->WorkerStarted(static_cast<int>(i))) continue;
    const std::optional<int32_t> code = upgrade_->WorkerExitCode(static_cast<int>(i));
    if (code && *code != kWorkers[i].final_code && main_) {
      if (ops_) ops_->Log(kWorkers[i].waiting);
      std::weak_ptr<bool> alive = alive_;
      main_->CallLater(kWorkerCheckMs, [this, alive, i, then = std::move(then)]() mutable {
        if (alive.lock() && *alive.lock()) CheckWorkers(i, std::move(then));
      });
      return;
    }
    if (ops_) ops_->Log(kWorkers[i].done);
  }
  then();
}

void CheckEndofThreadThen(std::function<void()> then) {
  if (CDlgManger* m = CDlgManger::Instance())
    m->CheckEndofThread(std::move(then));
  else
    then();
}

void RecomputeBackupSet() {
  CDlgManger* m = CDlgManger::Instance();
  CSetupInfo* info = GetSetupInfo();
  if (!m || !info) return;
  _SETUPINFO& s = info->current_setup;
  // The jobs may be recording the run's progress meanwhile.
  std::lock_guard lock(info->item_mutex());
  const std::string folder = s.BackupFolder;
  const uint64_t size = s.BackupSize;
  const uint32_t count = s.TotBackupCnt;
  MapDataComputeBackupSize(m->backup_list());
  s.BackupFolder = folder;
  s.BackupSize = size;
  s.TotBackupCnt = count;
}

}  // namespace velor::upgrader
