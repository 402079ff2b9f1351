// The step machine of the dialog manager without windows: the routes from the
// device choice's Next to the upgrade page, the completion page or the end,
// the steps ShowPage sets, and the wait for the upgrade page's workers.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/device/SetupInfo.h"
#include "common/service/UserInfo.h"
#include "upgrader/tests/flow_recorders.h"

namespace velor::upgrader::testing {
namespace {

// What the operations answer in one route.
struct Script {
  int32_t env = 0;                 // PrepareEnvironment
  int check_version = 1;
  std::optional<int> pre_check = -2;  // nullopt: the program has no map-data dialog
  int modal = 1;
  int prepare_setup = 1;
  bool resuming = false;
  int check_before = 1;
  int32_t validate = 3001;
  bool forced_full = false;
  bool aerial = false;
  int copy_manager_xml = 1;
  std::string download_refusal;  // PrepareDownloadFolder
  // The road of a resumed run (as its record says) and the road the page
  // showed (unset: the road the decided type takes).
  RunRoad resumed_road = RunRoad::kFull;
  std::optional<RunRoad> promised;
  // The page found the card unmatched with its data set.
  bool promised_card_unmatched = false;
  // The install type the page's promise rests on (unset: env), and the one
  // the records the decision read give with every answer 예 (-1: records
  // changed since the page read them).
  std::optional<int32_t> promised_type;
  int32_t records_type = -1;
};

const char* RoadName(RunRoad r) { return r == RunRoad::kFull ? "full" : "partial"; }

class RecordingOps : public IWorkflowOps {
 public:
  RecordingOps(Journal& j, Script s) : j_(j), s_(s) {}

  int32_t SetupStep() override { return step; }
  void SetStep(int32_t s) override { step = s; }
  std::string PrepareDownloadFolder() override {
    j_.push_back("PrepareDownloadFolder");
    return s_.download_refusal;
  }
  void RecordVersionPairs() override { j_.push_back("RecordVersionPairs"); }
  void LoadEnvironment() override { j_.push_back("LoadEnvironment"); }
  int32_t PrepareEnvironment() override {
    j_.push_back("PrepareEnvironment");
    return s_.env;
  }
  void ComputeBackupSize(CList_BACKUPEXINFO&) override { j_.push_back("ComputeBackupSize"); }
  void CheckVersion(CList_BACKUPEXINFO&, const OffThreadWork& off, std::function<void(int)> done) override {
    j_.push_back("CheckVersion");
    off([this] { return int64_t{s_.check_version}; }, [done](int64_t checked) { done(static_cast<int>(checked)); });
  }
  void RefreshDriveSpace() override { j_.push_back("RefreshDriveSpace"); }
  std::unique_ptr<IMapDataChoice> MakeMapDataChoice() override {
    if (!s_.pre_check) return nullptr;
    struct Choice : IMapDataChoice {
      Journal& j;
      Script s;
      Choice(Journal& jj, Script ss) : j(jj), s(ss) {}
      int Prepare() override {
        j.push_back("MapData.Prepare");
        return *s.pre_check;
      }
      int DoModal() override {
        j.push_back("MapData.DoModal");
        return s.modal;
      }
      ~Choice() override { j.push_back("MapData.Destroyed"); }
    };
    return std::make_unique<Choice>(j_, s_);
  }
  std::string ChosenMapVersion() override { return "5.12.0030"; }
  int PrepareSetup(int32_t t) override {
    j_.push_back("PrepareSetup(" + std::to_string(t) + ")");
    return s_.prepare_setup;
  }
  bool ResumingBackupOrFormat() override { return s_.resuming; }
  void CommitSelection() override { j_.push_back("CommitSelection"); }
  // The check's walk of the card is a work of its own.
  void CheckBeforeUpgrade(int32_t t, CList_BACKUPEXINFO&, const OffThreadWork& off,
                          std::function<void(int)> done) override {
    j_.push_back("CheckBeforeUpgrade(" + std::to_string(t) + ")");
    off([] { return int64_t{0}; },
        [this, done](int64_t) {
          if (!s_.check_before) {
            // The real check sends the member back to the device choice itself.
            if (auto* m = CDlgManger::Instance()) m->ShowPage(0, kPageDeviceSelection);
            step = kStepSelection;
          }
          done(s_.check_before);
        });
  }
  void DeleteStateFiles() override { j_.push_back("DeleteStateFiles"); }
  void SaveRunState() override { j_.push_back("SaveRunState(" + std::to_string(step) + ")"); }
  bool TakesAerialData() override { return s_.aerial; }
  void FindAerialData() override { j_.push_back("FindAerialData"); }
  void RecoverDashcamApp() override { j_.push_back("RecoverDashcamApp"); }
  void ValidateSet(int32_t t, CList_BACKUPEXINFO&, const OffThreadWork& off,
                   std::function<void(int32_t)> done) override {
    j_.push_back("ValidateSet(" + std::to_string(t) + ")");
    off([this] { return int64_t{s_.validate}; }, [done](int64_t code) { done(static_cast<int32_t>(code)); });
  }
  bool FullInstallForced() override { return s_.forced_full; }
  RoadPromise RoadOfType(int32_t t, bool card_unmatched) override {
    _SETUPINFO recorded;
    recorded.InstallType = s_.resumed_road == RunRoad::kPartial ? ::velor::StoredInstallType(kEnvMergeNew) : 0;
    return PromiseOf(t, recorded, card_unmatched);
  }
  RoadPromise PromisedRoad() override {
    RoadPromise p = RoadOfType(s_.promised_type.value_or(s_.env), s_.promised_card_unmatched);
    if (s_.promised) p.road = *s_.promised;
    return p;
  }
  int32_t RecordsInstallType() override { return s_.records_type; }
  void ShowRoad(const RoadPromise& road) override {
    j_.push_back(std::string("ShowRoad(") + RoadName(road.road) + ")");
  }
  void KeepInstallType(int32_t t) override { kept = t; }
  int32_t KeptInstallType() override { return kept; }
  void StartFirmwareUpdate(std::string& version, const OffThreadWork& off, std::function<void(bool)> done) override {
    j_.push_back("StartFirmwareUpdate");
    off([] { return int64_t{1}; },
        [&version, done](int64_t) {
          version = "FW1";
          done(true);
        });
  }
  int CopyManagerXml() override {
    j_.push_back("CopyManagerXml");
    return s_.copy_manager_xml;
  }
  void DeleteMapFile() override { j_.push_back("DeleteMapFile"); }
  void MarkRunStart() override { ++run_starts; }
  void MarkRunEnd() override { ++run_ends; }
  int ShowMessage(int kind, const std::string& text) override {
    j_.push_back("Message(" + std::to_string(kind) + "," + text + ")");
    return 0;
  }
  void Log(const std::string& line) override { log.push_back(line); }

  int32_t step = 0;
  int32_t kept = -1;
  int run_starts = 0, run_ends = 0;
  std::vector<std::string> log;

 private:
  Journal& j_;
  Script s_;
};

// A manager with the three recording pages, the device choice on show.
class StepMachine : public ::testing::Test {
 protected:
  void Start(Script s) {
    CDlgManger::DeleteInstance();
    m_ = CDlgManger::GetInstance();
    auto ops = std::make_unique<RecordingOps>(j_, s);
    ops_ = ops.get();
    m_->SetOps(std::move(ops));
    m_->SetMainDialog(&main_);
    m_->SetWaitPopup(std::make_unique<RecordingPopup>(j_));
    ASSERT_EQ(m_->CreatePages(factory_), 1);
    m_->SetCurrentSlot(0);
    ASSERT_EQ(m_->ShowPage(0, kPageDeviceSelection), 1);
    j_.clear();
  }
  void TearDown() override {
    if (CDlgManger::Instance()) CDlgManger::Instance()->DestroyPages();
    CDlgManger::DeleteInstance();
  }
  // The journal without page moves and ad views.
  Journal Calls() const {
    Journal out;
    for (const std::string& e : j_)
      if (e.find(".Place") == std::string::npos && e.find(".Ad") == std::string::npos &&
          e.find(".CreateAdView") == std::string::npos && e.rfind("Wait.", 0) != 0)
        out.push_back(e);
    return out;
  }
  int32_t PageOnShow() const { return m_->current_slot() < 0 ? -1 : m_->PageIdOfSlot(m_->current_slot()); }

  Journal j_;
  RecordingFactory factory_{j_};
  RecordingMainDialog main_{j_};
  CDlgManger* m_ = nullptr;
  RecordingOps* ops_ = nullptr;
};

// The calls every route from Next begins with.
const Journal kPrologue = {"PrepareDownloadFolder", "RecordVersionPairs", "LoadEnvironment", "PrepareEnvironment"};

struct Route {
  const char* name;
  Script script;
  Journal calls;  // after the prologue
  int32_t step;
  int32_t page;
  std::optional<int> ended = std::nullopt;
};

Journal Started(int32_t type) {
  return {"StartBackup(" + std::to_string(type) + ")", "StartJobs(" + std::to_string(type) + ")", "select.Hide",
          "upgrade.Show"};
}
Journal Cat(std::initializer_list<Journal> parts) {
  Journal out;
  for (const Journal& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(StepMachine, RoutesFromTheDeviceChoice) {
  const Journal type0_checks = {"ComputeBackupSize", "CheckVersion", "RefreshDriveSpace", "MapData.Prepare"};
  const std::string road_changed = std::string("Message(0,") + kRoadChanged + ")";
  const std::string card_rechecked = std::string("Message(0,") + kCardRechecked + ")";
  const Journal to_complete_17 = {"CopyManagerXml", "DeleteMapFile", "SetResult(17)", "Timer(11030,0)",
                                  "select.Hide", "complete.Show"};
  const std::vector<Route> routes = {
      {"new upgrade, version check fails", {.check_version = 0}, {"ComputeBackupSize", "CheckVersion"}, 4001, 130},
      {"new upgrade, no optional data to choose",
       {},
       Cat({type0_checks, {"PrepareSetup(0)", "CheckBeforeUpgrade(0)", "SaveRunState(4003)", "DeleteStateFiles"},
            Started(0), {"MapData.Destroyed"}}),
       4003,
       133},
      {"new upgrade, the program has no map-data dialog",
       {.pre_check = std::nullopt},
       Cat({{"ComputeBackupSize", "CheckVersion", "RefreshDriveSpace", "PrepareSetup(0)", "CheckBeforeUpgrade(0)",
             "SaveRunState(4003)", "DeleteStateFiles"},
            Started(0)}),
       4003,
       133},
      {"new upgrade, map data chosen",
       {.pre_check = -1, .modal = 1},
       Cat({type0_checks,
            {"MapData.DoModal", "PrepareSetup(0)", "CheckBeforeUpgrade(0)", "SaveRunState(4003)", "DeleteStateFiles"},
            Started(0), {"MapData.Destroyed"}}),
       4003,
       133},
      {"new upgrade, map-data choice cancelled",
       {.pre_check = -1, .modal = 2},
       Cat({type0_checks, {"MapData.DoModal", "MapData.Destroyed"}}),
       4001,
       130},
      {"new upgrade, data set not obtained",
       {.pre_check = 0},
       Cat({type0_checks,
            {"Message(0,지도 버전 : 5.12.0030\r\n\r\n데이터 셋 가져오기를 실패했습니다.\r\n잠시 후 다시 시도해 주세요.)",
             "MapData.Destroyed"}}),
       4001,
       130},
      {"new upgrade, setup not prepared",
       {.prepare_setup = 0},
       Cat({type0_checks, {"PrepareSetup(0)"}, to_complete_17, {"MapData.Destroyed"}}),
       4005,
       144},
      {"new upgrade, interrupted backup taken up",
       {.resuming = true},
       Cat({type0_checks,
            {"PrepareSetup(0)", "CommitSelection", "CheckBeforeUpgrade(0)", "SaveRunState(4003)", "DeleteStateFiles"},
            Started(0), {"MapData.Destroyed"}}),
       4003,
       133},
      {"new upgrade, card check sends the member back",
       {.check_before = 0},
       Cat({type0_checks, {"PrepareSetup(0)", "CheckBeforeUpgrade(0)", "select.Show", "MapData.Destroyed"}}),
       4001,
       130},
      {"reinstall (7), no optional data",
       {.env = 7},
       Cat({type0_checks, {"PrepareSetup(7)", "CheckBeforeUpgrade(7)", "SaveRunState(4003)", "DeleteStateFiles"},
            Started(7), {"MapData.Destroyed"}}),
       4003,
       133},
      {"reinstall (7), map data chosen: the card check of type 0",
       {.env = 7, .pre_check = -1},
       Cat({type0_checks,
            {"MapData.DoModal", "PrepareSetup(7)", "CheckBeforeUpgrade(0)", "SaveRunState(4003)", "DeleteStateFiles"},
            Started(7), {"MapData.Destroyed"}}),
       4003,
       133},
      {"resume a download with aerial data", {.env = 1, .aerial = true},
       Cat({{"RecoverDashcamApp", "FindAerialData"}, Started(0)}), 4003, 133},
      {"resume a download", {.env = 1}, Cat({{"RecoverDashcamApp"}, Started(0)}), 4003, 133},
      {"member declined to go on", {.env = 2}, {"select.Destroy", "upgrade.Destroy", "complete.Destroy", "EndDialog(1)"},
       4001, -1, 1},
      {"partial update",
       {.env = 6},
       Cat({{"ValidateSet(6)", "SaveRunState(4003)", "DeleteStateFiles"}, Started(6)}),
       4003,
       133},
      {"partial update, lists missing",
       {.env = 6, .validate = 3021},
       {"ValidateSet(6)", "CopyManagerXml", "DeleteMapFile", "SetResult(3021)", "Timer(11030,0)",
        "select.Hide", "complete.Show"},
       4005,
       144},
      {"partial update turned full with aerial data, as the page said",
       {.env = 6, .forced_full = true, .aerial = true, .promised_card_unmatched = true},
       Cat({{"ValidateSet(6)", "CheckBeforeUpgrade(0)", "SaveRunState(4003)", "DeleteStateFiles"}, Started(0)}),
       4003,
       133},
      {"partial update turned full with aerial data under the partial update's scope: the card changed",
       {.env = 6, .forced_full = true, .aerial = true},
       {"ValidateSet(6)", "ShowRoad(full)", "select.Show", card_rechecked},
       4001,
       130},
      {"partial update the page found the card unmatched for, matched at Next: the card changed",
       {.env = 6, .aerial = true, .promised_card_unmatched = true},
       {"ValidateSet(6)", "ShowRoad(partial)", "select.Show", card_rechecked},
       4001,
       130},
      {"partial update turned full, card check refuses",
       {.env = 6, .check_before = 0, .forced_full = true, .aerial = true, .promised_card_unmatched = true},
       {"ValidateSet(6)", "CheckBeforeUpgrade(0)", "select.Show"},
       4001,
       130},
      {"partial update turned full, validation failed",
       {.env = 6, .validate = 3020, .forced_full = true, .aerial = true},
       {"ValidateSet(6)", "CopyManagerXml", "DeleteMapFile", "SetResult(3020)", "Timer(11030,0)",
        "select.Hide", "complete.Show"},
       4005,
       144},
      {"partial update turned full without aerial data",
       {.env = 6, .forced_full = true},
       Cat({{"ValidateSet(6)", "SaveRunState(4003)", "DeleteStateFiles"}, Started(6)}),
       4003,
       133},
      {"an install type the machine does not know", {.env = 3}, {}, 4001, 130},
      // The road the run takes against the road the page showed: the card
      // is never backed up and formatted under the partial update's scope.
      {"resumed partial update", {.env = 1, .resumed_road = RunRoad::kPartial},
       Cat({{"RecoverDashcamApp"}, Started(0)}), 4003, 133},
      {"interrupted partial update not taken up: a new run under the partial update's scope",
       {.env = 0, .promised = RunRoad::kPartial},
       {"ShowRoad(full)", "select.Show", road_changed},
       4001,
       130},
      {"finished run proposing a reinstall under the partial update's scope",
       {.env = 7, .promised = RunRoad::kPartial},
       {"ShowRoad(full)", "select.Show", road_changed},
       4001,
       130},
      {"resumed full run under the partial update's scope",
       {.env = 1, .promised = RunRoad::kPartial},
       {"ShowRoad(full)", "select.Show", road_changed},
       4001,
       130},
      {"partial update under the full install's scope",
       {.env = 6, .promised = RunRoad::kFull},
       {"ValidateSet(6)", "ShowRoad(partial)", "select.Show", road_changed},
       4001,
       130},
      // The records are those the page read: the road is the member's
      // answer, taken at once and shown, never asked again.
      {"interrupted partial update, 아니오 to its download: a new full run",
       {.env = 0, .promised = RunRoad::kPartial, .promised_type = 1, .records_type = 1},
       Cat({{"ShowRoad(full)"}, type0_checks,
            {"PrepareSetup(0)", "CheckBeforeUpgrade(0)", "SaveRunState(4003)", "DeleteStateFiles"}, Started(0),
            {"MapData.Destroyed"}}),
       4003,
       133},
      {"interrupted full run, 예 to its download under a partial update's scope",
       {.env = 1, .promised = RunRoad::kPartial, .promised_type = 6, .records_type = 6},
       Cat({{"ShowRoad(full)", "RecoverDashcamApp"}, Started(0)}),
       4003,
       133},
  };
  for (const Route& r : routes) {
    SCOPED_TRACE(r.name);
    Start(r.script);
    m_->NextStep(0);
    Journal calls = Calls();
    ASSERT_GE(calls.size(), kPrologue.size());
    const auto after_prologue = calls.begin() + static_cast<std::ptrdiff_t>(kPrologue.size());
    EXPECT_EQ(Journal(calls.begin(), after_prologue), kPrologue);
    EXPECT_EQ(Journal(after_prologue, calls.end()), r.calls);
    EXPECT_EQ(ops_->step, r.step);
    EXPECT_EQ(PageOnShow(), r.page);
    EXPECT_EQ(main_.ended, r.ended);
    EXPECT_EQ(ops_->kept, r.script.env);
    EXPECT_EQ(ops_->run_starts, r.page == 133 ? 1 : 0);
    main_.ended.reset();
    TearDown();
    j_.clear();
  }
}

// A download folder the run may not use is refused before anything of the
// run starts: the member reads why and stays on the device choice.
TEST_F(StepMachine, ARefusedDownloadFolderEndsNextBeforeTheRunStarts) {
  Start({.download_refusal = "refused"});
  m_->ShowWaitMessage(m_->select_page(), "wait");
  j_.clear();
  m_->NextStep(0);
  // The wait popup of Next goes before the message, not left over the page.
  EXPECT_EQ(j_, (Journal{"PrepareDownloadFolder", "Wait.Hide", "Message(0,refused)"}));
  EXPECT_EQ(ops_->step, kStepSelection);
  EXPECT_EQ(PageOnShow(), 130);
  EXPECT_EQ(ops_->run_starts, 0);
}

// Next's waits on the card and the service run off the window's thread: the
// machine returns at once and goes on, in the same order, as each work comes
// back; a second Next meanwhile is not taken, and what comes back after the
// manager has gone is dropped.
TEST_F(StepMachine, NextsWorksRunOffTheWindowsThreadInTheOrderOfTheRoute) {
  const struct {
    const char* name;
    Script script;
    int works;  // the works of the route
  } cases[] = {
      {"new upgrade: the state files, the card's walk, the lists, the setup, the card check's walk", {}, 5},
      {"partial update: the state files, the validation", {.env = 6}, 2},
      {"partial update turned full: the state files, the validation, the card check's walk",
       {.env = 6, .forced_full = true, .aerial = true, .promised = RunRoad::kFull},
       3},
      {"resume with aerial data: the state files, the aerial files", {.env = 1, .aerial = true}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The map-data dialog object goes once its step is over, before the
    // setup's work comes back: apart from that the calls are the same.
    const auto without_dialog_end = [this] {
      Journal calls = Calls();
      std::erase(calls, "MapData.Destroyed");
      return calls;
    };
    Start(c.script);
    m_->NextStep(0);
    const Journal synchronous = without_dialog_end();
    TearDown();

    Start(c.script);
    main_.defer_work = true;
    m_->NextStep(0);
    EXPECT_TRUE(m_->Busy());
    EXPECT_EQ(ops_->step, kStepSelection);
    m_->NextStep(0);  // Next again while the first one's work runs
    EXPECT_EQ(main_.works.size(), 1u);
    EXPECT_EQ(main_.RunWorks(), c.works);
    EXPECT_FALSE(m_->Busy());
    EXPECT_EQ(without_dialog_end(), synchronous);
    EXPECT_EQ(ops_->step, kStepUpgrade);
    EXPECT_EQ(PageOnShow(), kPageUpgrade);
    main_.defer_work = false;
    TearDown();
    j_.clear();
  }

  Start({});
  main_.defer_work = true;
  m_->NextStep(0);
  ASSERT_EQ(main_.works.size(), 1u);
  auto [work, then] = std::move(main_.works.front());
  main_.works.clear();
  const int64_t result = work();
  TearDown();  // the window and its manager end while the work runs
  j_.clear();
  then(result);
  EXPECT_TRUE(j_.empty());
  EXPECT_TRUE(main_.works.empty());
  main_.defer_work = false;
}

TEST_F(StepMachine, TheUpgradePageResultLeadsToTheCompletionPage) {
  const struct {
    int32_t result;
    bool firmware;
    int32_t step;
  } cases[] = {{0, true, 4004}, {3001, true, 4005}, {3014, false, 4006}, {1, false, 4006}, {25, false, 4005}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    Start({});
    m_->NextStep(0);
    ASSERT_EQ(ops_->step, kStepUpgrade);
    j_.clear();
    m_->NextStep(c.result);
    const Journal calls = Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "StartFirmwareUpdate"), c.firmware ? 1 : 0);
    EXPECT_EQ(ops_->step, c.step);
    EXPECT_EQ(PageOnShow(), kPageComplete);
    EXPECT_EQ(factory_.complete->result, c.result);
    EXPECT_EQ(m_->firmware_version(), c.firmware ? "FW1" : "");
    EXPECT_EQ(ops_->run_ends, 1);
    // The completion page is final: a further result changes nothing.
    j_.clear();
    m_->NextStep(1);
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(ops_->step, c.step);
    TearDown();
    j_.clear();
  }
}

// The firmware follow-up asks the web host off the window's thread: the
// upgrade page stays with its step until the answer comes, a result given
// again meanwhile is not taken, and the completion page comes once.
TEST_F(StepMachine, TheFirmwareFollowUpWaitsOffTheWindowsThread) {
  Start({});
  m_->NextStep(0);
  ASSERT_EQ(ops_->step, kStepUpgrade);
  main_.defer_work = true;
  j_.clear();
  m_->NextStep(0);
  EXPECT_TRUE(m_->Busy());
  EXPECT_EQ(ops_->step, kStepUpgrade);
  EXPECT_EQ(PageOnShow(), kPageUpgrade);
  m_->NextStep(0);
  EXPECT_EQ(main_.works.size(), 1u);
  EXPECT_EQ(main_.RunWorks(), 1);
  EXPECT_EQ(std::count(j_.begin(), j_.end(), "StartFirmwareUpdate"), 1);
  EXPECT_EQ(std::count(j_.begin(), j_.end(), "SetResult(0)"), 1);
  EXPECT_EQ(ops_->step, kStepFinished);
  EXPECT_EQ(PageOnShow(), kPageComplete);
  EXPECT_EQ(m_->firmware_version(), "FW1");
  EXPECT_TRUE(m_->firmware_installed());
  main_.defer_work = false;
}

TEST_F(StepMachine, ShowPageSetsTheStepOfThePage) {
  EXPECT_EQ(StepOfPage(130, 5), 4001);
  EXPECT_EQ(StepOfPage(133, 5), 4003);
  const struct {
    int32_t result, step;
  } complete[] = {{0, 4004}, {1, 4006}, {3014, 4006}, {17, 4005}, {3001, 4005}, {-1, 4005}};
  for (const auto& c : complete) EXPECT_EQ(StepOfPage(144, c.result), c.step) << c.result;
  EXPECT_EQ(StepOfPage(131, 0), 0);

  Start({});
  // An id no slot holds changes nothing.
  EXPECT_EQ(m_->ShowPage(0, 131), 0);
  EXPECT_EQ(PageOnShow(), kPageDeviceSelection);
  // The completion page: the state copy, the map file, the popup, the ad views.
  m_->ShowWaitMessage(nullptr, kWaitPreparing);
  factory_.upgrade->has_ad = true;
  factory_.complete->has_ad = true;
  j_.clear();
  EXPECT_EQ(m_->ShowPage(3014, kPageComplete), 1);
  EXPECT_EQ(j_, (Journal{"CopyManagerXml", "DeleteMapFile", "Wait.Hide", "SetResult(3014)", "complete.AdOn",
                         "upgrade.AdOff", "Timer(11030,0)", "complete.Place(0,33,447,484)", "select.Hide",
                         "complete.Show"}));
  EXPECT_EQ(ops_->step, 4006);
  // The upgrade page: its ad view is made when missing and stays hidden when
  // it hid itself.
  factory_.upgrade->has_ad = false;
  factory_.upgrade->ad_hid_itself = true;
  j_.clear();
  EXPECT_EQ(m_->ShowPage(0, kPageUpgrade), 1);
  EXPECT_EQ(j_, (Journal{"upgrade.CreateAdView", "complete.AdOff", "upgrade.Place(0,33,447,484)", "complete.Hide",
                         "upgrade.Show"}));
  EXPECT_EQ(ops_->step, 4003);
}

TEST_F(StepMachine, PagesBeforeTheFirstSlotAndAfterDestructionAreNotShown) {
  Start({});
  // A state copy that was not written leaves the map file alone.
  TearDown();
  j_.clear();
  m_ = CDlgManger::GetInstance();
  auto ops = std::make_unique<RecordingOps>(j_, Script{.copy_manager_xml = 0});
  ops_ = ops.get();
  m_->SetOps(std::move(ops));
  factory_.make_upgrade = false;  // a page that cannot be made is skipped
  EXPECT_EQ(m_->CreatePages(factory_), 1);
  EXPECT_EQ(m_->ShowPage(0, kPageDeviceSelection), 0);  // the current slot is still -1
  m_->SetCurrentSlot(0);
  EXPECT_EQ(m_->ShowPage(0, kPageDeviceSelection), 1);
  EXPECT_EQ(m_->ShowPage(0, kPageUpgrade), 0);
  EXPECT_EQ(m_->PageIdOfSlot(1), kPageComplete);
  j_.clear();
  EXPECT_EQ(m_->ShowPage(0, kPageComplete), 1);
  EXPECT_EQ(std::count(j_.begin(), j_.end(), "DeleteMapFile"), 0);
  m_->DestroyPages();
  EXPECT_EQ(m_->current_slot(), -1);
  EXPECT_EQ(m_->ShowPage(0, kPageDeviceSelection), 0);
  // The last page made decides CreatePages' result.
  factory_.make_upgrade = true;
  factory_.make_complete = false;
  EXPECT_EQ(m_->CreatePages(factory_), 0);
}

TEST_F(StepMachine, CancellingTheMapDataChoiceLetsNextStartAgain) {
  Start({.pre_check = -1, .modal = 2});
  m_->NextStep(0);
  EXPECT_EQ(ops_->step, kStepSelection);
  j_.clear();
  m_->NextStep(0);
  EXPECT_EQ(Calls().front(), "PrepareDownloadFolder");
}

TEST_F(StepMachine, TheDeviceCodeReachesThePagesThroughTheManager) {
  Start({});
  m_->Install();
  ASSERT_NE(GetUpgradePages(), nullptr);
  GetUpgradePages()->SetBackupDone(1);
  EXPECT_EQ(factory_.upgrade->backup_done, 1);
  GetUpgradePages()->ShowWaitMessage("x");
  EXPECT_EQ(m_->IsWaitMessageVisible(), 1);
  GetUpgradePages()->HideWaitMessage();
  EXPECT_EQ(m_->IsWaitMessageVisible(), 0);
  m_->DestroyPages();
  CDlgManger::DeleteInstance();
  EXPECT_EQ(GetUpgradePages(), nullptr);
}

TEST_F(StepMachine, CheckEndofThreadWaitsInTimerStepsForTheStartedWorkers) {
  Start({});
  RecordingUpgradePage& page = *factory_.upgrade;
  page.started[0] = true;   // backup: ends after two checks
  page.polls_left[0] = 2;
  page.started[1] = false;  // restore: never started, not waited for
  page.started[2] = true;   // download and install: its code is gone
  page.readable[2] = false;
  bool done = false;
  m_->CheckEndofThread([&] { done = true; });
  EXPECT_FALSE(done);  // nothing blocked: the next check is a timer step
  EXPECT_EQ(main_.last_ms, 100);
  EXPECT_EQ(main_.RunTimers(), 2);
  EXPECT_TRUE(done);
  const auto& w = UpgradeWorkers();
  EXPECT_EQ(ops_->log, (std::vector<std::string>{w[0].waiting, w[0].waiting, w[0].done, w[2].done}));

  // A pending step of a manager that is gone does nothing.
  page.polls_left[0] = 5;
  done = false;
  m_->CheckEndofThread([&] { done = true; });
  ASSERT_FALSE(main_.later.empty());
  m_->DestroyPages();
  CDlgManger::DeleteInstance();
  main_.RunTimers();
  EXPECT_FALSE(done);
}

TEST_F(StepMachine, CheckEndofThreadWithoutAnUpgradePageGoesOnAtOnce) {
  factory_.make_upgrade = false;
  Start({});
  bool done = false;
  m_->CheckEndofThread([&] { done = true; });
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace velor::upgrader::testing
