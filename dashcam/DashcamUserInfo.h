// Camwarden's member information: the member from the hand-off, the program
// folder and version text, the settings file and the run-time flags with
// which the main window pauses or stops a download.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/service/SuiteSettings.h"

namespace velor::camwarden {

class CUserInfo {
 public:
  static constexpr size_t kMemberCodeUnits = 32;  // 31 characters and the terminator

  // Created on first use; creation opens the settings file.
  static CUserInfo* GetInstance();
  static void ReleaseInstance();
  virtual ~CUserInfo() = default;

  // The program folder, ending with '/'.
  void ReadProgramFolder();
  // Asks the dashcam web API for the member's dashcams: 1 when the answer
  // was loaded and read (the list may be empty), 0 otherwise. Nothing is
  // sent without a user id; once sent, ServerErrorFlag is 1, unless the
  // request failed because the calling thread's abort guard (the member
  // leaving the wait) ended it.
  int QueryMemberDevices();
  // Reports every item of the install manager's list to the usage log of the
  // dashcam web API with the run's result code (one GET per item, in list
  // order; the outcome of each is not used). An empty list sends nothing.
  // The posts end kUsageLogPostLimitMs after the first at the latest: the
  // log is a report, and a host that holds its answer must not keep the
  // program alive.
  void PostUsageLog(int32_t code);
  // Camwarden's transfer time-outs: 5 s to connect and 5 s for the answer.
  static constexpr uint32_t kUsageLogPostLimitMs = 10000;

  std::string program_folder;
  // Written by the window thread, read by the download and install workers.
  std::atomic<int32_t> PauseFlag{0};
  std::atomic<int32_t> StopFlag{0};
  int32_t auto_start = 0;
  std::atomic<int32_t> ServerErrorFlag{0};
  std::string user_id;
  std::string password;  // as the launcher coded it; never logged
  std::string member_code;
  std::string version_text;
  CSuiteSettings settings{CamwardenSettingsVariant()};

 protected:
  CUserInfo();

 private:
  static std::unique_ptr<CUserInfo> instance_;
};

}  // namespace velor::camwarden
