/*
 * Carries out the step machine's operations on the singletons of the device and service code,
 * looking each one up at the time of the call. Where a singleton is missing, the operation is left
 * out or gives a neutral or failing result instead of stopping the program. Operations that wait
 * on the card or the service hand the wait to the caller's OffThreadWork and report through done,
 * so they may return before their work is finished. Their continuations refer to the caller's
 * list, and some to the application state's chosen version, so both must outlive the wait.
 */
#include "upgrader/WorkflowOps.h"

#include <chrono>
#include <mutex>

#include "common/device/AppState.h"
#include "common/device/BackupSet.h"
#include "common/device/FileManager.h"
#include "common/device/ItemPlacesOfRun.h"
#include "common/device/MapDataFirmware.h"
#include "common/device/MapDataValidation.h"
#include "common/device/ServerIFManger.h"
#include "common/device/SetupInfo.h"
#include "common/device/StateFiles.h"
#include "common/platform/paths.h"
#include "common/platform/text.h"
#include "common/service/ItemFolders.h"
#include "common/service/LogManager.h"
#include "common/service/MessageBox.h"
#include "common/service/UserInfo.h"
#include "upgrader/jobs/CardBackup.h"
#include "upgrader/pages/SelectNaviModel.h"

namespace velor::upgrader {

namespace {

// Empty until SetMapDataChoiceMaker is called, and no lock guards it: set it on the thread that
// asks for the dialog, or before that thread does.
MapDataChoiceMaker g_map_data_choice_maker;


// MapDataBuildDownloadLists with its requests off the window's thread and
// the dashcam choice (which may ask the member) on it, in the same order.
void BuildDownloadLists(_VERSIONINFO& entry, CList_BACKUPEXINFO& list, const OffThreadWork& off,
                        std::function<void(bool)> done) {
  // The continuation may run after this function has returned, so it holds its own copy of off and
  // takes done over; entry and list stay references to the caller's objects.
  off([&entry] { return int64_t{MapDataFetchDownloadLists(entry)}; },
      [&entry, &list, off, done = std::move(done)](int64_t fetched) {
        // A failed fetch ends the chain here: the member gets no dashcam question and the second
        // trip is not made.
        if (!fetched) {
          done(false);
          return;
        }
        MapDataChooseDashcamApp();
        // done is captured by copy because the enclosing lambda is not mutable, which makes its
        // own done const.
        off([&entry, &list] { return int64_t{MapDataFinishDownloadLists(entry, list)}; },
            [done](int64_t built) { done(built != 0); });
      });
}

// Whole seconds of the wall clock, the fraction cut off: 1700000000.9 gives 1700000000.
int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Holds no data of its own; what one operation leaves for a later one lies in the singletons, so
// one instance can stand in for another.
class DeviceWorkflowOps : public IWorkflowOps {
 public:
  int32_t SetupStep() override {
    CSetupInfo* setup = GetSetupInfo();
    return setup ? setup->current_setup.eUpgradeStep : 0;
  }
  // The user information's copy is atomic and is written without the lock; the setup's copy is a
  // plain field and needs item_mutex.
  void SetStep(int32_t step) override {
    if (CUserInfo* user = CUserInfo::GetInstance()) user->upgrade_step = step;
    if (CSetupInfo* setup = GetSetupInfo()) {
      // The jobs may be recording the run's progress meanwhile.
      std::lock_guard lock(setup->item_mutex());
      setup->current_setup.eUpgradeStep = step;
    }
  }

  // An empty text means go on, any other text is the refusal to show. The checks run from the card
  // to the download folder to the backup folder, and the first that fails decides the message.
  std::string PrepareDownloadFolder() override {
    CUserInfo* user = CUserInfo::GetInstance();
    CAppState* state = CAppState::GetInstance();
    if (!user || !state) return {};
    const std::string folder = user->settings.GetDownloadFolder();
    const std::string card_root = state->GetSelectedDrive();
    // This spelling serves the comparisons only; the folder that is made, stored and shown keeps
    // the settings' own spelling.
    const std::string spelt = paths::CollapseSlashes(paths::ToSlashes(folder));
    // When no card is found for the selected root, an identity made from the root alone is
    // compared, so the check still takes place.
    if (FolderOnCard(FindCardByRoot(card_root).value_or(CardIdentity{card_root}), spelt)) {
      VELOR_LOG("다운로드 폴더가 카드 안에 있습니다 : " + folder);
      return text::Format(kDownloadFolderOnCard, folder.c_str());
    }
    // Both folders are checked before either is made: a refused run leaves
    // the PC as it was.
    if (FolderPathTakenByFile(spelt)) {
      VELOR_LOG("다운로드 폴더 자리에 파일이 있습니다 : " + folder);
      return text::Format(kDownloadFolderUnusable, folder.c_str());
    }
    // The backup folder is only checked here, not made.
    const std::string backup = user->GetBackupFolder();
    if (FolderPathTakenByFile(backup)) {
      VELOR_LOG("백업 폴더 자리에 파일이 있습니다 : " + backup);
      return text::Format(kBackupFolderUnusable, backup.c_str());
    }
    CFileManager* fm = CFileManager::GetInstance();
    if (fm && !fm->EnsureFolder(folder)) {
      VELOR_LOG("다운로드 폴더를 만들 수 없습니다 : " + folder);
      return text::Format(kDownloadFolderUnusable, folder.c_str());
    }
    // Stored last, so a refused run leaves the application state's former folder in place.
    state->download_folder = folder;
    return {};
  }
  void RecordVersionPairs() override {
    CSetupInfo* setup = GetSetupInfo();
    LogManager* log = AppLog();
    if (!setup || !log) return;
    log->stat.SetPcVersions(setup->current_setup.MapVer, setup->current_setup.AppBuild);
    log->stat.SetCardVersions(setup->card_setup.MapVer, setup->card_setup.AppBuild);
  }
  void LoadEnvironment() override {
    if (CSetupInfo* setup = GetSetupInfo()) setup->LoadEnvironment();
  }
  int32_t PrepareEnvironment() override {
    CSetupInfo* setup = GetSetupInfo();
    return setup ? setup->DecideEnvironment() : kEnvNothing;
  }
  // The walk's result is dropped here; CheckBeforeUpgrade walks again when it needs the count.
  void ComputeBackupSize(CList_BACKUPEXINFO& list) override { MapDataComputeBackupSize(list); }
  void CheckVersion(CList_BACKUPEXINFO& list, const OffThreadWork& off, std::function<void(int)> done) override {
    CAppState* state = CAppState::GetInstance();
    if (!state) {
      done(0);
      return;
    }
    // A reference into the application state, used again after each trip off the thread: the
    // chosen version must not be replaced before done has been called.
    _VERSIONINFO& entry = state->chosen_version;
    // The lists of the data set could not be had: the member hears it and
    // may choose again.
    auto verdict = [&entry, done = std::move(done)](bool built) {
      if (!built) ShowMessageBox(kMbOk, text::Format(kDataSetNotObtained, entry.MapVer.c_str()));
      done(built ? 1 : 0);
    };
    // Without a service version or a data set there is nothing to ask for, so it fails with the
    // same message and no request.
    if (entry.ServiceVersion.empty() || entry.DataSet.empty()) {
      verdict(false);
      return;
    }
    BuildDownloadLists(entry, list, off, std::move(verdict));
  }
  void RefreshDriveSpace() override {
    if (CFileManager* fm = CFileManager::GetInstance()) fm->GetSelectedDriveSpace();
  }
  std::unique_ptr<IMapDataChoice> MakeMapDataChoice() override {
    return g_map_data_choice_maker ? g_map_data_choice_maker() : nullptr;
  }
  std::string ChosenMapVersion() override {
    CAppState* state = CAppState::GetInstance();
    return state ? state->chosen_version.MapVer : std::string();
  }
  int PrepareSetup(int32_t install_type) override {
    CSetupInfo* setup = GetSetupInfo();
    return setup ? setup->PrepareUpgrade(install_type) : 0;
  }
  bool ResumingBackupOrFormat() override {
    CUserInfo* user = CUserInfo::GetInstance();
    return user && user->resumed_backup_answer.load() != 0;
  }
  void CommitSelection() override { MapDataTakeOverBackupState(); }
  void CheckBeforeUpgrade(int32_t install_type, CList_BACKUPEXINFO& list, const OffThreadWork& off,
                          std::function<void(int)> done) override {
    // Shared by both ways below; after a recount it runs as the continuation, back on the window's
    // thread, where it may speak to the member.
    const auto check = [install_type, &list, done = std::move(done)](int64_t counted) {
      done(MapDataCheckCountedBeforeUpgrade(install_type, list, static_cast<int>(counted)));
    };
    // When no recount is called for, the check runs at once with a count of 0 and the card is not
    // walked.
    if (!MapDataCheckRecounts()) {
      check(0);
      return;
    }
    off([&list] { return int64_t{MapDataComputeBackupSize(list)}; }, check);
  }
  void DeleteStateFiles() override {
    if (CSetupInfo* setup = GetSetupInfo()) setup->DeleteStateFiles();
  }
  void SaveRunState() override {
    if (SaveRunProgress() == 0) VELOR_LOG("업그레이드 상태 저장 실패");
  }
  bool TakesAerialData() override {
    CAppState* state = CAppState::GetInstance();
    return state && state->chosen_product.AEROType == 1;
  }
  void FindAerialData() override {
    CSetupInfo* setup = GetSetupInfo();
    if (!setup) return;
    // The qualifier is needed: inside the class the bare name finds this member, which takes no
    // argument.
    velor::FindAerialData(ItemPlacesOfRun(&setup->current_setup, &setup->card_setup));
  }
  RoadPromise RoadOfType(int32_t install_type, bool card_unmatched) override {
    CSetupInfo* setup = GetSetupInfo();
    return setup ? PromiseOf(install_type, setup->current_setup, card_unmatched) : RoadPromise{};
  }
  RoadPromise PromisedRoad() override {
    CSetupInfo* setup = GetSetupInfo();
    return setup ? setup->promised_road : RoadPromise{};
  }
  int32_t RecordsInstallType() override {
    CSetupInfo* setup = GetSetupInfo();
    return setup ? setup->records_install_type : kEnvNothing;
  }
  // The message carries no road, both its parameters being 0, so the road is stored before the
  // page is told. Without a page it is only stored.
  void ShowRoad(const RoadPromise& road) override {
    if (CSetupInfo* setup = GetSetupInfo()) setup->promised_road = road;
    CAppState* state = CAppState::GetInstance();
    if (state && state->choice_page) state->choice_page->Send(WM_SHOW_ROAD, 0, 0);
  }
  void RecoverDashcamApp() override {
    if (CSetupInfo* setup = GetSetupInfo()) MapDataRecoverDashcamApp(setup->current_setup);
  }
  void ValidateSet(int32_t install_type, CList_BACKUPEXINFO& list, const OffThreadWork& off,
                   std::function<void(int32_t)> done) override {
    CAppState* state = CAppState::GetInstance();
    if (!state) {
      done(kValidateSetupFailed);
      return;
    }
    // Any code but 0 is a refusal and goes to done as it is, before a request is made.
    if (const int32_t refused = MapDataValidateEntry(install_type, state->chosen_version)) {
      done(refused);
      return;
    }
    BuildDownloadLists(state->chosen_version, list, off, [off, done = std::move(done)](bool built) {
      // Failed lists do not end the validation here: built goes on as false and
      // MapDataValidateLists turns it into the code for done. Unlike CheckVersion, no message is
      // shown at this point.
      off([built] { return int64_t{MapDataValidateLists(built)}; },
          [done](int64_t code) { done(static_cast<int32_t>(code)); });
    });
  }
  bool FullInstallForced() override {
    CSetupInfo* setup = GetSetupInfo();
    return setup && setup->full_install != 0;
  }
  void KeepInstallType(int32_t install_type) override {
    if (CSetupInfo* setup = GetSetupInfo()) setup->run_install_type = install_type;
  }
  int32_t KeptInstallType() override {
    CSetupInfo* setup = GetSetupInfo();
    return setup ? setup->run_install_type : 0;
  }

  // version is cleared first, so a run that takes no firmware reports an empty one. It is held by
  // reference until the offer has been made and must live that long.
  void StartFirmwareUpdate(std::string& version, const OffThreadWork& off, std::function<void(bool)> done) override {
    version.clear();
    if (!MapDataTakesFirmware()) {
      done(false);
      return;
    }
    // Only the check leaves the window's thread. The offer is called even when the check gave 0,
    // and it returns before done is called, so done finds version filled.
    off([] { return int64_t{CheckFirmware()}; },
        [&version, done = std::move(done)](int64_t fetched) { done(MapDataOfferFirmware(fetched != 0, version)); });
  }
  int CopyManagerXml() override { return MapDataCopyManagerXml(); }
  // A missing file or a folder of that name is left alone.
  void DeleteMapFile() override {
    const std::string path = MapFileName();
    if (!path.empty() && GetPathState(path) == kPathFileExists) ForceDeleteFile(path);
  }
  void MarkRunStart() override {
    if (CUserInfo* user = CUserInfo::GetInstance()) user->run_start_time = NowSeconds();
  }
  void MarkRunEnd() override {
    if (CUserInfo* user = CUserInfo::GetInstance()) user->run_end_time = NowSeconds();
  }

  int ShowMessage(int kind, const std::string& text) override { return ShowMessageBox(kind, text); }
  void Log(const std::string& line) override {
    if (LogManager* log = AppLog()) log->WriteLine(line);
  }
};

}  // namespace

std::unique_ptr<IWorkflowOps> MakeDeviceWorkflowOps() { return std::make_unique<DeviceWorkflowOps>(); }

// Replaces the earlier maker; an empty one takes the dialog away again, as MakeMapDataChoice then
// gives null.
void SetMapDataChoiceMaker(MapDataChoiceMaker maker) { g_map_data_choice_maker = std::move(maker); }

}  // namespace velor::upgrader
