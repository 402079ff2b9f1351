#include "upgrader/headless/HeadlessRoad.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "common/device/AppState.h"
#include "common/device/FileManager.h"
#include "common/device/MapDataDialogs.h"
#include "common/device/MapDataCommon.h"
#include "common/device/SetupInfo.h"
#include "common/service/LogManager.h"
#include "common/service/QUSProcess.h"
#include "common/service/UserInfo.h"
#include "common/service/VelorParser.h"
#include "upgrader/DlgManger.h"
#include "upgrader/ManagerStart.h"
#include "upgrader/jobs/CardBackup.h"
#include "upgrader/Startup.h"
#include "upgrader/dialogs/FirmwareWorker.h"
#include "upgrader/pages/SelectNaviModel.h"

namespace velor::upgrader {

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kRun = platform::WM_APP + 0x7A01;  // payload: the function to run

// Delayed steps of the loop: one thread that posts each step when it is due.
class Timers {
 public:
  explicit Timers(std::weak_ptr<platform::MessageTarget> loop) : loop_(std::move(loop)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Timers() {
    {
      std::lock_guard l(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void After(int ms, std::function<void()> fn) {
    {
      std::lock_guard l(mu_);
      due_.emplace(Clock::now() + std::chrono::milliseconds(ms), std::move(fn));
    }
    cv_.notify_all();
  }

 private:
  void Run() {
    std::unique_lock l(mu_);
    while (!stop_) {
      if (due_.empty()) {
        cv_.wait(l);
        continue;
      }
      const auto when = due_.begin()->first;
      if (Clock::now() < when) {
        cv_.wait_until(l, when);
        continue;
      }
      auto fn = std::move(due_.begin()->second);
      due_.erase(due_.begin());
      if (auto loop = loop_.lock()) loop->Post(platform::MakeMessage<std::function<void()>>(kRun, 0, 0, std::move(fn)));
    }
  }

  std::weak_ptr<platform::MessageTarget> loop_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<Clock::time_point, std::function<void()>> due_;
  bool stop_ = false;
  std::thread thread_;
};

// What every headless page shares: placement and visibility are only noted.
template <class Base>
class HeadlessPage : public Base {
 public:
  void Place(int, int, int, int) override {}
  void ShowPage(bool) override {}
  void Invalidate() override {}
  bool DestroyPage() override { return true; }
};

class HeadlessUpgradePage;

// The road's state, shared by the pages and the loop.
struct Road {
  const HeadlessRoadOptions* options = nullptr;
  std::shared_ptr<platform::LoopTarget> loop;
  std::unique_ptr<Timers> timers;
  // The upgrade page while it lives (the loop's messages go to it); set and
  // cleared on the loop's thread, or once the loop has ended.
  HeadlessUpgradePage* upgrade = nullptr;
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  HeadlessRoadOutcome outcome;
  // Set when the road ends: work that the window's dialogs would still be
  // doing stops.
  std::atomic<int32_t> stop_dialogs{0};

  void Report(const std::string& line) const {
    if (options->report) options->report(line);
  }
  void End(const std::string& failure = {}) {
    std::lock_guard l(mu);
    if (ended) return;
    ended = true;
    if (!failure.empty()) outcome.failure = failure;
    cv.notify_all();
  }
};

// The upgrade page: the card's backup, format and restore and the jobs of the
// run, their messages handled on the road's loop as on the window's thread.
class HeadlessUpgradePage : public HeadlessPage<IUpgradePage>, public IUpgradeView, public ICardStepsView {
 public:
  explicit HeadlessUpgradePage(Road& road) : road_(road) {
    road_.upgrade = this;
    target_ = std::make_shared<platform::LoopTarget>([this](const platform::Message& m) -> platform::LRESULT {
      if (m.msg == kRun) {
        (*m.Payload<std::function<void()>>())();
        return 0;
      }
      return road_.loop->Send(platform::Message{m.msg, m.wParam, m.lParam, m.payload});
    });
  }
  ~HeadlessUpgradePage() override {
    // A job or worker waiting in a Send to the page is answered at once from
    // here on; the workers end at their next look at the stop flag.
    target_->Close();
    EndUpgradePage(steps_, flow_);
    if (road_.upgrade == this) road_.upgrade = nullptr;
  }

  // Messages of the page, on the road's loop.
  platform::LRESULT Handle(const platform::Message& m) {
    if (m.msg == WM_RECOMPUTE_BACKUP_SET) {
      RecomputeBackupSet();
      return 0;
    }
    if (steps_ && steps_->HandleMessage(m)) return 0;
    if (!flow_) return 0;
    const platform::LRESULT r = flow_->HandleMessage(m);
    if (road_.options->after_message) {
      // The jobs write the items' states under this lock.
      std::lock_guard lock(flow_->item_lock());
      road_.options->after_message(flow_->setup());
    }
    return r;
  }

  // IUpgradePage
  void StartBackup(int32_t install_type) override {
    CardStepsConfig cfg = CardStepsConfigOfSingletons();
    cfg.backup_install_done = &backup_install_done_;
    cfg.backup_bytes = &backup_bytes_;
    cfg.recompute_backup_set = [target = target_] { target->Send(WM_RECOMPUTE_BACKUP_SET); };
    if (road_.options->adjust_card_steps) road_.options->adjust_card_steps(cfg);
    backup_install_done_.store(cfg.setup ? cfg.setup->BackupInstallDone : 0);
    steps_ = std::make_unique<CCardSteps>(std::move(cfg), target_, this);
    steps_->SetBackupDone(backup_done_);
    road_.Report("backup of the card started");
    steps_->StartBackup(install_type);
  }
  void StartJobs(int32_t install_type) override {
    UpgradeConfig cfg = RunConfigOfSingletons();
    backup_install_done_.store(cfg.setup_info->current_setup.BackupInstallDone);
    cfg.backup_install_done = &backup_install_done_;
    cfg.backup_bytes = &backup_bytes_;
    if (road_.options->adjust_config) road_.options->adjust_config(cfg);
    flow_ = std::make_unique<CUpgradeFlow>(std::move(cfg), target_, this);
    if (!pending_backup_text_.empty()) flow_->SetBackupText(pending_backup_text_);
    road_.Report("jobs started: " + std::to_string(flow_->setup().download.size()) + " packages");
    flow_->StartJobs(install_type);
  }
  // An interrupted run's backup state is taken over before the steps exist.
  void SetBackupDone(int32_t done) override {
    backup_done_ = done;
    if (steps_) steps_->SetBackupDone(done);
  }
  bool WorkerStarted(int worker) const override {
    if (worker == 2) return flow_ != nullptr;
    return steps_ && steps_->WorkerStarted(worker);
  }
  std::optional<int32_t> WorkerExitCode(int worker) const override {
    if (worker == 2) return flow_ && !flow_->jobs_ended() ? kWorkerRunning : UpgradeWorkers()[2].final_code;
    if (!steps_) return std::nullopt;
    return steps_->WorkerExitCode(worker);
  }
  void SendTimer(int timer_id) override { road_.loop->Post(platform::WM_TIMER, timer_id, 0); }
  void StartPageTimer(int, int) override {}
  void StopWorkers() override {
    if (flow_) flow_->ShutdownPool();
  }
  int32_t BackupDone() const override { return steps_ ? steps_->backup_done() : 0; }

  // IUpgradeView
  void SetTimer(int, int) override {}
  void KillTimer(int) override {}
  void Repaint(int32_t) override {}
  void EnableCloseButton() override {}
  void CallLater(int ms, std::function<void()> fn) override { road_.timers->After(ms, std::move(fn)); }
  bool WorkersEnded() override {
    if (!steps_) return true;
    for (int w = 0; w < 2; ++w)
      if (steps_->WorkerStarted(w) && steps_->WorkerExitCode(w) == kWorkerRunning) return false;
    return true;
  }
  void WhenWorkersEnded(std::function<void()> then) override { CheckEndofThreadThen(std::move(then)); }
  void StepDone(int32_t code) override {
    road_.Report("jobs ended: " + std::to_string(code));
    if (CDlgManger* m = CDlgManger::Instance()) m->NextStep(code);
  }

  // ICardStepsView
  void SetBackupText(const std::string& text) override {
    if (text != last_backup_text_) road_.Report("backup: " + text);
    last_backup_text_ = text;
    if (flow_)
      flow_->SetBackupText(text);
    else
      pending_backup_text_ = text;
  }
  void EnableStop(bool) override {}
  void SetBackupResult(int32_t code) override {
    if (flow_) flow_->SetBackupResult(code);
  }
  void ShowCompletePage(int32_t code) override {
    if (CDlgManger* m = CDlgManger::Instance()) m->ShowPage(code, kPageComplete);
  }
  void EndProgram() override {
    // The pages go in this step, this one with them.
    road_.timers->After(0, [&road = road_] {
      if (CDlgManger* m = CDlgManger::Instance()) m->DestroyPages();
      road.End("the card was lost: the program ended");
    });
  }
  void CardRootChanged(const std::string& old_root, const std::string& new_root) override {
    road_.Report("the card came back at " + new_root);
    if (flow_) flow_->SetCardRoot(old_root, new_root);
    CAppState* state = CAppState::GetInstance();
    if (state && state->HasSelectedDevice()) {
      std::string& root = state->connected_devices[static_cast<size_t>(state->selected_index)].szDriveRoot;
      if (root == old_root) root = new_root;
    }
  }

 private:
  Road& road_;
  std::shared_ptr<platform::LoopTarget> target_;
  std::unique_ptr<CCardSteps> steps_;
  std::unique_ptr<CUpgradeFlow> flow_;
  std::string pending_backup_text_, last_backup_text_;
  int32_t backup_done_ = 0;
  std::atomic<int32_t> backup_install_done_{0};
  BackupBytes backup_bytes_;
};

class HeadlessCompletePage : public HeadlessPage<ICompletePage> {
 public:
  explicit HeadlessCompletePage(Road& road) : road_(road) {}
  void SetResult(int32_t result) override {
    {
      std::lock_guard l(road_.mu);
      road_.outcome.completed = true;
      road_.outcome.result = result;
    }
    road_.Report("completion page: result " + std::to_string(result));
    // The page's start timer and the usage report belong to the page's own
    // window; the road ends here.
    road_.timers->After(0, [&road = road_] { road.End(); });
  }
  void StartTimer(int, int) override {}
  void EndOfRunShutdown() override {}

 private:
  Road& road_;
};

// The device choice page: shown at the start; shown again, it means the step
// machine sent the member back (a refused check), where the road ends.
class SelectPage : public HeadlessPage<IPage> {
 public:
  explicit SelectPage(Road& road) : road_(road) {}
  void ShowPage(bool show) override {
    if (!show) return;
    if (shown_++ == 0) return;
    road_.Report("back at the device choice");
    road_.timers->After(0, [&road = road_] { road.End("back at the device choice"); });
  }

 private:
  Road& road_;
  int shown_ = 0;
};

class HeadlessFactory : public IPageFactory {
 public:
  explicit HeadlessFactory(Road& road) : road_(road) {}
  std::unique_ptr<IPage> MakeSelectPage() override { return std::make_unique<SelectPage>(road_); }
  std::unique_ptr<IUpgradePage> MakeUpgradePage() override { return std::make_unique<HeadlessUpgradePage>(road_); }
  std::unique_ptr<ICompletePage> MakeCompletePage() override { return std::make_unique<HeadlessCompletePage>(road_); }

 private:
  Road& road_;
};

class HeadlessMain : public IMainDialog {
 public:
  explicit HeadlessMain(Road& road) : road_(road) {}
  void EndDialog(int code) override {
    road_.Report("main dialog ended: " + std::to_string(code));
    road_.End(road_.outcome.completed ? "" : "the program ended before the completion page");
  }
  void CallLater(int ms, std::function<void()> fn) override { road_.timers->After(ms, std::move(fn)); }

 private:
  Road& road_;
};

class HeadlessPopup : public IWaitPopup {
 public:
  void Show(IPage*, const std::string&) override { visible_ = true; }
  void Hide() override { visible_ = false; }
  bool IsVisible() const override { return visible_; }

 private:
  bool visible_ = false;
};

// The firmware download dialog without its window: the dialog's work (the
// image downloaded into the program's firmware folder, the statistics
// report, the firmware put on the card) done as the window's dialog does it,
// while the road's loop waits for it as the window's thread waits in the
// modal dialog. The report comes back to a target of the dialog's own.
class HeadlessFirmwareDialog : public IFirmwareDownloadDialog {
 public:
  explicit HeadlessFirmwareDialog(Road& road) : road_(road) { SetFirmwareDownloadDialog(this); }
  ~HeadlessFirmwareDialog() override {
    if (FirmwareDownloadDialog() == this) SetFirmwareDownloadDialog(nullptr);
  }

  int DoModal(const FirmwareDownloadJob& job) override {
    FirmwareWorkerConfig cfg = FirmwareConfigOf(job);
    std::atomic<CFirmwareWorker*> worker{nullptr};
    auto owner = std::make_shared<platform::LoopTarget>([&worker](const platform::Message& m) -> platform::LRESULT {
      if (m.msg == WM_QUS_REQUEST_DONE)
        if (CFirmwareWorker* w = worker.load()) w->OnRequestDone(m.Payload<CQUSRequest>());
      return 0;
    });
    std::atomic<int32_t> pause{0};
    cfg.owner = owner;
    cfg.stop = &road_.stop_dialogs;
    cfg.pause = &pause;
    road_.Report("firmware download started: " + job.file_name + " " + job.version);
    CFirmwareWorker work(std::move(cfg));
    worker = &work;
    const int32_t result = work.DownloadWorker();
    // The report's handler uses the worker: the target goes first.
    owner->CloseAndWait();
    road_.Report("firmware download ended: " + std::to_string(result) +
                 (work.installed() ? ", installed" : ", not installed"));
    if (road_.options->firmware_done) road_.options->firmware_done();
    return work.installed() ? 1 : 0;
  }

 private:
  Road& road_;
};

// The device choice page's steps once the member's list is in: the row of the
// hand-off's device, the data sets that fit the card, the first data set and
// size, Next.
bool ChooseAndGo(Road& road) {
  CAppState& state = *CAppState::GetInstance();
  CVelorParser& parser = *state.parser;
  CUserInfo* user = CUserInfo::GetInstance();
  const auto index = MemberRowForCards(MemberProducts(), user->device_index, ConnectedCardProducts());
  if (!index) {
    ShowMessageBox(kMbOk, kNoMemberDevice);
    road.End("no member device for the connected card");
    return false;
  }
  const _NAVILIST* row = &*std::next(parser.NaviList.begin(), static_cast<std::ptrdiff_t>(*index));
  _NAVILIST copy = *row;
  MapDataFillSetFromServer(&copy, state.data_set_choices);
  if (!MapDataFitSetsToCard(state.data_set_choices)) {
    road.End("no data set fits the card");
    return false;
  }
  const std::vector<std::string> items = DataSetItems(state.data_set_choices.choices);
  if (items.empty()) {
    road.End("no data set offered");
    return false;
  }
  const SizeLists sizes = FillSizeLists(EntriesOf(state.data_set_choices.choices, items[0]), true);
  if (sizes.sizes.empty()) {
    road.End("no memory size offered");
    return false;
  }
  const SelectionRecord* r = FindEntry(state.data_set_choices.choices, items[0], sizes.sizes[0].key);
  if (!r) {
    road.End("the chosen size has no entry");
    return false;
  }
  road.Report("device choice: " + copy.Name + ", data set " + items[0] + ", " + sizes.sizes[0].text);
  state.chosen_version = r->entry;
  if (LogManager* log = AppLog()) log->stat.SetServerVersions(r->entry.MapVer, r->entry.AppBuild);
  state.memory_size_text = r->entry.Memory;
  parser.MemoryClass = CapacityClassFromMB(mapdata::MemoryMB(r->entry.Memory));
  parser.CardClass = CapacityClassFromMB(state.GetSelectedDevice().nTotalMB);
  // The page's install scope: the road the records give, which Next keeps.
  const RoadPromise promised = RoadOfChoice();
  if (CSetupInfo* setup = GetSetupInfo()) setup->promised_road = promised;
  road.Report(std::string("install scope: ") +
              (promised.road == RunRoad::kFull ? "full install" : "partial update"));
  CDlgManger* m = CDlgManger::Instance();
  m->ShowWaitMessage(m->select_page(), kWaitPreparing);
  m->NextStep(0);
  // A refused check leaves the member on the device choice page: the road
  // cannot go on from there.
  if (user->upgrade_step.load() == kStepSelection) {
    road.End("the run was refused at the device choice");
    return false;
  }
  return true;
}

}  // namespace

HeadlessRoadOutcome RunHeadlessRoad(const HeadlessRoadOptions& options) {
  Road road;
  road.options = &options;
  ScriptedMessageBox box(options.default_answer);
  for (int a : options.answers) box.Answer(a);
  for (const auto& [part, answer] : options.answers_when) box.AnswerWhen(part, answer);

  AppLifetime app;
  if (!app.TakeLock()) {
    road.outcome.failure = "another tool of the suite is running";
    return road.outcome;
  }
  app.CreateSingletons();
  if (LogManager* log = AppLog(); log && options.trace) {
    log->SetOutput(1);
    log->SetSinkForTesting(options.trace);
  }
  road.outcome.started = true;
  {
    std::string arg = options.hand_off;
    char program[] = "Mapwright";
    std::vector<char*> argv = {program, arg.data()};
    ParseCommandLine(2, argv.data());
  }

  HeadlessFactory factory(road);
  HeadlessMain main_dialog(road);
  HeadlessFirmwareDialog firmware_dialog(road);
  road.loop = std::make_shared<platform::LoopTarget>([&](const platform::Message& m) -> platform::LRESULT {
    if (m.msg == kRun) {
      (*m.Payload<std::function<void()>>())();
      return 0;
    }
    return road.upgrade ? road.upgrade->Handle(m) : 0;
  });
  road.timers = std::make_unique<Timers>(road.loop);

  road.loop->Post(platform::MakeMessage<std::function<void()>>(kRun, 0, 0, [&] {
    CDlgManger* manager = CDlgManger::GetInstance();
    manager->SetOps(MakeDeviceWorkflowOps());
    manager->SetMainDialog(&main_dialog);
    manager->SetWaitPopup(std::make_unique<HeadlessPopup>());
    manager->Install();
    if (CFileManager* fm = CFileManager::GetInstance()) fm->GetVersionText();
    manager->CreatePages(factory);
    manager->SetCurrentSlot(0);
    manager->ShowPage(0, kPageDeviceSelection);
    road.Report("Mapwright started: " + options.hand_off);
    if (!CardAndMemberSearch(road.loop)) {
      ShowMessageBox(kMbOk, kNoDeviceInfo);
      road.End("no card or no member list");
      return;
    }
    WriteMemberDevices();
    road.Report("card " + CAppState::GetInstance()->GetSelectedDrive() + " and the member's devices found");
    ChooseAndGo(road);
  }));

  {
    std::unique_lock l(road.mu);
    if (!road.cv.wait_for(l, std::chrono::milliseconds(options.timeout_ms), [&] { return road.ended; }))
      road.outcome.failure = "timed out";
  }
  road.stop_dialogs = 1;

  // The end as the program's: the loop stops first, so that a job waiting in
  // a Send to the page is answered at once; then the pages go (the jobs' pool
  // is stopped there), then the singletons and the lock.
  road.loop->Send(platform::MakeMessage<std::function<void()>>(kRun, 0, 0, [&] {
    if (CUserInfo* user = CUserInfo::GetInstance()) road.outcome.step = user->upgrade_step;
  }));
  // A message the loop is still handling uses the pages (and may ask for a
  // later step): they go after it, and the timers last until nothing can ask
  // them any more. Steps still due then post to a closed loop: they are lost.
  road.loop->CloseAndWait();
  if (CDlgManger* m = CDlgManger::Instance()) m->DestroyPages();
  road.timers.reset();
  road.loop.reset();
  app.Exit();
  road.outcome.messages = box.Questions();
  return road.outcome;
}

}  // namespace velor::upgrader
