// What the launcher handed over about the signed-in member, and the run-wide
// switches that the window and the workers share (stop, pause, download
// failed, resume choices, the upgrade step). One instance per program.
//
// The flags are atomic 32-bit values: the UI thread writes stop, pause and the
// step; workers poll them between blocks. The texts are written once at
// start-up, before any worker runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/service/SuiteSettings.h"

namespace velor {

class CSetupInfo;

// UpgradeStep
enum : int32_t {
  kStepSelection = 4001,
  kStepOptionalMapData = 4002,
  kStepUpgrade = 4003,
  kStepFinished = 4004,
  kStepFinishedWithError = 4005,
  kStepStopped = 4006,
};

class CUserInfo {
 public:
  static constexpr const char* kSuiteToken = "V_SUITE";
  static constexpr size_t kMemberCodeUnits = 32;  // 31 characters and the terminator
  static constexpr size_t kMaxHandOffFields = 20;

  // The single instance, created (with its settings opened) on first use.
  static CUserInfo* GetInstance();
  static void DeleteInstance();

  virtual ~CUserInfo() = default;

  // Parses "V_SUITE|mode|id|password|agent|member code|device index";
  // 1 when field 0 is exactly the suite token and the fields were stored.
  int ParseHandOff(const std::string& text);
  std::string GetBackupFolder() const { return settings.GetBackupFolder(); }

  CSuiteSettings settings;
  // The run's setup information (common/device/SetupInfo.h), attached by the
  // device code with its first use (GetSetupInfo) and destroyed with this
  // object; the deleter comes with it, as this layer does not know the type.
  std::unique_ptr<CSetupInfo, void (*)(CSetupInfo*)> setup_info{nullptr, nullptr};

  // 1 when an interrupted backup or format is taken up: the member answered
  // 예 to the backup question of the start-of-run check, or the card holds
  // its files only in that backup.
  std::atomic<int32_t> resumed_backup_answer{0};
  // 1 when the member answered 예 to the backup question itself, which takes
  // the whole interrupted run up: what it left on the PC is the new run's.
  std::atomic<int32_t> run_taken_up{0};
  std::atomic<int64_t> run_start_time{0};
  std::atomic<int64_t> run_end_time{0};
  std::atomic<int32_t> use_backup{1};
  std::atomic<int32_t> pause{0};
  std::atomic<int32_t> stop{0};
  std::atomic<int32_t> download_failed{0};
  std::atomic<int32_t> upgrade_type{1};
  // 1 when the member answered 예 to taking up an interrupted download
  // (AskResume): the jobs then check what the list records as downloaded
  // and installed before they start.
  std::atomic<int32_t> resumed_download_answer{0};
  std::atomic<int32_t> upgrade_step{kStepSelection};
  // More than 60 MiB stay free on the card with the chosen map data.
  std::atomic<int32_t> spare_space{0};

  int32_t agent_flag = 0;
  int32_t device_index = 0;
  std::string user_id;
  std::string password;  // already encoded by the launcher; never logged
  std::string member_code;

 protected:
  CUserInfo();  // opens the settings file
};

// The hand-off argument: the first plain parameter (no leading '-') with
// every "%20" turned into a blank; nullopt when there is none. An argument
// that is not UTF-8 is the launcher's CP949 and comes back as UTF-8.
std::optional<std::string> HandOffArgument(int argc, char** argv);
// Its fields, split at every '|'; at most the first 20.
std::vector<std::string> SplitHandOff(const std::string& text);

// The start-up step: the first plain parameter, "%20" turned into blanks,
// handed to ParseHandOff; the result is not looked at.
void ParseCommandLine(int argc, char** argv);

}  // namespace velor
