// The operations of the device and service code that the step machine calls,
// behind one interface: DeviceWorkflowOps binds them to the real functions
// (setup information, map-data checks, file manager, settings); the tests of
// the routes give scripted results and record the calls.
//
// Called on the UI thread, but for those marked "any thread", which the
// step machine runs off it. The operations that wait on the card or the
// service run their waits through the OffThreadWork they are given.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/device/StateFiles.h"
#include "upgrader/PageInterfaces.h"

namespace velor {
class CList_BACKUPEXINFO;
}

namespace velor::upgrader {

// The message when the chosen data set's lists cannot be had (the map version
// goes into it).
inline constexpr const char* kDataSetNotObtained =
    "지도 버전 : %s\r\n\r\n데이터 셋 가져오기를 실패했습니다.\r\n잠시 후 다시 시도해 주세요.";
// The message when the settings' download folder lies on the card to be
// upgraded (the folder goes into it): the format would take the packages with
// it, so nothing of the run starts until the member moves the folder.
// The folder messages' lines are broken as the suite's other messages' are,
// so that the box is no wider than the window it stands over.
inline constexpr const char* kDownloadFolderOnCard =
    "다운로드 폴더가 업그레이드할 메모리 카드 안에 있어\r\n업그레이드를 진행할 수 없습니다.\r\n\r\n"
    "다운로드 폴더 : %s\r\n\r\n"
    "환경설정>기본>파일전송에서 다운로드 폴더를\r\n컴퓨터의 하드 드라이브 경로로 변경한 후 다시 시도해 주세요.";
// The messages when the settings' download or backup folder cannot be a
// folder (a file has its name, or the download folder cannot be made): the
// packages or the member's files would have nowhere to go, so nothing of the
// run starts until the member names another (the folder goes into it).
inline constexpr const char* kDownloadFolderUnusable =
    "다운로드 폴더를 만들 수 없어 업그레이드를 진행할 수 없습니다.\r\n\r\n"
    "다운로드 폴더 : %s\r\n\r\n"
    "같은 이름의 파일이 있거나 폴더를 만들 수 없는 경로입니다.\r\n"
    "환경설정>기본>파일전송에서 다운로드 폴더를 다른 경로로\r\n변경한 후 다시 시도해 주세요.";
inline constexpr const char* kBackupFolderUnusable =
    "백업 폴더를 만들 수 없어 업그레이드를 진행할 수 없습니다.\r\n\r\n"
    "백업 폴더 : %s\r\n\r\n"
    "같은 이름의 파일이 있는 경로입니다.\r\n"
    "환경설정>기본>파일전송에서 백업 폴더를 다른 경로로\r\n변경한 후 다시 시도해 주세요.";

// The message when Next's decision takes another road than the device
// choice page showed: the member is back on the page, which shows the road
// now.
inline constexpr const char* kRoadChanged =
    "진행 기록을 다시 확인한 결과 설치 범위가 바뀌었습니다.\r\n\r\n바뀐 설치 범위를 확인하신 후 "
    "'다음'을 눌러 진행해 주세요.";

// The message when the validation's check of the card at Next finds it
// otherwise than the device choice page found it a moment before (the card
// or its files changed meanwhile).
inline constexpr const char* kCardRechecked =
    "메모리 카드의 지도 데이터를 다시 확인한 결과 설치 범위가 바뀌었습니다.\r\n\r\n바뀐 설치 범위를 확인하신 후 "
    "'다음'을 눌러 진행해 주세요.";

// Runs work off the window's thread and then, on the window's thread, then
// with the work's result; then never comes when the window ended first.
// Where there is no window (the headless road, the tests of the routes) both
// may run at once on the calling thread.
using OffThreadWork = std::function<void(std::function<int64_t()> work, std::function<void(int64_t)> then)>;

class IWorkflowOps {
 public:
  virtual ~IWorkflowOps() = default;

  // ---- the upgrade step (user information and setup information) ----
  virtual int32_t SetupStep() = 0;
  virtual void SetStep(int32_t step) = 0;  // both copies

  // ---- PrepareUpgrade ----
  // The settings' download folder becomes the application state's and is
  // made; "" then. A folder on the selected card, a download folder that
  // cannot be made and a backup folder whose place a file takes are
  // neither: the text that tells the member is given, and nothing has been
  // written anywhere.
  virtual std::string PrepareDownloadFolder() = 0;
  // The usage record takes the setup's PC-side and card-side version pairs.
  virtual void RecordVersionPairs() = 0;
  // CSetupInfo::PrepareEnvironment in two: the state files read (any
  // thread), then the decision, which may ask the member; its result is kept
  // as the run's type.
  virtual void LoadEnvironment() = 0;
  virtual int32_t PrepareEnvironment() = 0;
  // Walks the card (any thread).
  virtual void ComputeBackupSize(CList_BACKUPEXINFO& list) = 0;
  // Builds the chosen data set's download lists, its requests through off,
  // and gives done 0 when the versions or lists do not allow the upgrade
  // (the check has told the member), else 1.
  virtual void CheckVersion(CList_BACKUPEXINFO& list, const OffThreadWork& off, std::function<void(int)> done) = 0;
  virtual void RefreshDriveSpace() = 0;
  // The map-data choice dialog for the chosen data set; null when the
  // program has none (the dialog is then not offered).
  virtual std::unique_ptr<IMapDataChoice> MakeMapDataChoice() = 0;
  virtual std::string ChosenMapVersion() = 0;
  // The setup for the install type (any thread: a new run empties its
  // extract folder).
  virtual int PrepareSetup(int32_t install_type) = 0;
  // An interrupted backup or format is being taken up again.
  virtual bool ResumingBackupOrFormat() = 0;
  virtual void CommitSelection() = 0;
  // The card's check before the upgrade, its walk of the card through off;
  // done gets 1 to go on, 0 when the member was sent back to the device
  // choice.
  virtual void CheckBeforeUpgrade(int32_t install_type, CList_BACKUPEXINFO& list, const OffThreadWork& off,
                                  std::function<void(int)> done) = 0;
  virtual void DeleteStateFiles() = 0;
  // Writes the PC's upgrade-state document of the run as it stands.
  virtual void SaveRunState() = 0;
  virtual bool TakesAerialData() = 0;
  // Looks for the aerial data on the card (any thread).
  virtual void FindAerialData() = 0;
  // A resumed run's dashcam application, for its report (any thread).
  virtual void RecoverDashcamApp() = 0;
  // The chosen data set's validation, its requests and the setup through
  // off; done gets the code (3001 when validated).
  virtual void ValidateSet(int32_t install_type, CList_BACKUPEXINFO& list, const OffThreadWork& off,
                           std::function<void(int32_t)> done) = 0;
  // The map-data code turned the run into a full install.
  virtual bool FullInstallForced() = 0;
  // ---- the road (what the run does to the card) ----
  // The road of the decided install type, for the run the setup records;
  // card_unmatched: the validation found the card unmatched with the data
  // set of its map (PromiseOf).
  virtual RoadPromise RoadOfType(int32_t install_type, bool card_unmatched) = 0;
  // The road the device choice page shows the member.
  virtual RoadPromise PromisedRoad() = 0;
  // The install type the records the decision read give with every
  // question about an interrupted run answered 예: the page's promised type
  // when they did not change under it.
  virtual int32_t RecordsInstallType() = 0;
  // The page shows road from now on.
  virtual void ShowRoad(const RoadPromise& road) = 0;
  virtual void KeepInstallType(int32_t install_type) = 0;
  virtual int32_t KeptInstallType() = 0;

  // ---- the run's end ----
  // The firmware follow-up, its request through off; done gets true when a
  // firmware was installed. version is filled before done.
  virtual void StartFirmwareUpdate(std::string& version, const OffThreadWork& off, std::function<void(bool)> done) = 0;
  virtual int CopyManagerXml() = 0;
  // Deletes the run's map file (MapFileName) when it is a file.
  virtual void DeleteMapFile() = 0;
  // Start and end time of the run in the user information.
  virtual void MarkRunStart() = 0;
  virtual void MarkRunEnd() = 0;

  // ---- messages and log ----
  virtual int ShowMessage(int kind, const std::string& text) = 0;
  virtual void Log(const std::string& line) = 0;
};

// The real operations over the singletons.
std::unique_ptr<IWorkflowOps> MakeDeviceWorkflowOps();

// Installs the maker of the map-data choice dialog (the program's window);
// without one the dialog is not offered.
using MapDataChoiceMaker = std::function<std::unique_ptr<IMapDataChoice>()>;
void SetMapDataChoiceMaker(MapDataChoiceMaker maker);

}  // namespace velor::upgrader
