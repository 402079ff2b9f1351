// The upgrade manager's calls to the web host: the member's devices at
// start-up, the firmware images of the chosen device, and the usage
// statistics of a finished run.
//
// Member values go through the suite's encoder (CFileManager::
// TransformRequestParameter); when the encoder is missing nothing is sent and
// the call gives 0. Every value put into a query or a form is percent-encoded
// (UrlEncode), so that no value can add or change a field. URLs that carry
// the password are logged without their query. All three run on the UI
// thread; the statistics post returns at once and its answers come back to
// the owner as WM_QUS_REQUEST_DONE.
//
// These calls live beside the device code because they read the application
// state and the file manager.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/platform/message_target.h"

namespace velor {

struct CQUSRequest;
class CQUSProcess;

// The pages of the web host.
constexpr const char* kUserNaviListPage = "/_menu/Datadeck/note/GetUserNaviList.asp";
constexpr const char* kCheckFirmwarePage = "/_Menu/Datadeck/note/CheckFirmware.asp";
constexpr const char* kStatisticsPage = "/_menu/Datadeck/note/SetStati.asp";

// 1 when the member's device list was read into the parser, else 0;
// kNotEncoded when a value of the request could not be encoded (a member id
// longer than the encoder takes): then nothing was sent.
constexpr int kNotEncoded = -1;
int GetUserNaviList(const std::string& product_code);
// 1 when the firmware answer of the chosen device was read, else 0.
int CheckFirmware();

// The fields of the current setup record that the statistics report.
struct StatisticsSetup {
  std::string PDAName;
  int32_t InstallType = 0;
  std::string VelorVer;
  std::string MapVer;
  std::string AppBuild;
  int64_t DnTotalSize = 0;  // bytes
  int64_t InstallSize = 0;  // bytes
};

// What the completion page hands over: itself as the owner of the answers,
// the run's result code and the firmware version text of the run.
struct StatisticsRun {
  platform::TargetHandle owner;
  int32_t result_code = 0;
  std::string firmware_version;
};

// The posts that were started (null when not started). The owner keeps the
// first in its request slot; the second is deleted by its handler.
struct StatisticsPosts {
  std::shared_ptr<CQUSRequest> run;
  std::shared_ptr<CQUSRequest> dashcam_app;
  std::shared_ptr<CQUSProcess> run_worker;
  std::shared_ptr<CQUSProcess> dashcam_app_worker;
};

StatisticsPosts PostUsageStatistics(const StatisticsSetup& setup, const StatisticsRun& run);

// The two form bodies, as PostUsageStatistics sends them.
std::string UsageStatisticsForm(const StatisticsSetup& setup, const StatisticsRun& run);
std::string DashcamAppStatisticsForm(const StatisticsSetup& setup);

}  // namespace velor
