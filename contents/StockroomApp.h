// Stockroom's start-up without windows: one suite tool at a time
// (VELOR_MUTEX_APP; a second start raises the running tool's VELOR_SUITE
// window and ends), the suite token searched anywhere in the hand-off, the
// hand-off fields "V_SUITE|mode|user id|password|agent flag|contents type"
// into the member record, the version caption and the program folder; then
// the wait dialog and, when it ends with 1, the main window, which the
// windows supply.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/platform/named_lock.h"

namespace velor::stockroom {

constexpr const char* kAppMutex = "VELOR_MUTEX_APP";
constexpr const char* kSuiteWindowClass = "VELOR_SUITE";
constexpr const char* kSuiteToken = "V_SUITE";
// The name the toolkit files the program's own settings under, shared by the
// suite's managers (nothing of Stockroom's is kept there).
constexpr const char* kProfileKey = "VELOR_SUITE_MANAGER";
constexpr const char* kProgramName = "Stockroom";

// The page modes of the hand-off.
enum : int32_t { kModeContents = 0, kModeFirmware = 1 };

// What Stockroom keeps of the member and the run (the user information of
// the contents manager). The texts are written once at start-up, before any
// worker runs; the device count is written by the wait dialog's worker and
// read after it has ended.
struct ContentsMember {
  int32_t mode = kModeContents;
  std::string user_id;
  std::string password;  // as the launcher stores it (already encoded); never logged
  int32_t agent_flag = 0;
  int32_t contents_type = 0;
  std::filesystem::path program_folder;
  std::string version_caption;  // "(v.1,0,0)"
  std::atomic<int32_t> device_count{0};

  bool firmware_mode() const { return mode == kModeFirmware; }
};

// Fields 1 to 5 of the split hand-off into the member record (missing
// fields read as empty or 0; numbers as _wtoi reads them).
void ReadHandOffFields(const std::vector<std::string>& fields, ContentsMember& member);

// "(v.a,b,c)" from the file version a.b.c.d of the program file's version
// note; "" for a file without one.
std::string VersionCaption(const std::filesystem::path& program_file);

class CStockroomApp {
 public:
  // The windows: the wait dialog (1 go on, 2 stop) and the main dialog.
  struct Windows {
    std::function<int(ContentsMember&)> wait;
    std::function<void(ContentsMember&)> main;
  };

  // 1 when this process now holds VELOR_MUTEX_APP; 0 when another tool holds
  // it (its VELOR_SUITE window is asked to come forward).
  int CreateInstanceMutex();
  // 1 when the hand-off parameter holds the suite token anywhere.
  static int CheckSuiteCommandLine(const std::optional<std::string>& parameter);
  // The whole start-up; the process's exit code (0).
  int InitInstance(int argc, char** argv, const Windows& windows);

  ContentsMember& member() { return member_; }
  bool holds_mutex() const { return mutex_ != nullptr; }

 private:
  std::unique_ptr<platform::NamedLock> mutex_;
  ContentsMember member_;
};

}  // namespace velor::stockroom
