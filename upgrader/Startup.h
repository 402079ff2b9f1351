// The upgrade manager's start-up and shutdown steps that need no window:
// the single-tool lock, the process-wide singletons, the crash reporter's
// settings and the closing log lines. MapwrightApp.cpp runs them around the
// main dialog.
//
//   InitInstance:  lock VELOR_MUTEX_APP (held: activate the running tool, end)
//                  -> started flag -> CreateSingletons -> ParseCommandLine
//                  -> SetupCrashReporter -> program folder -> main dialog
//   ExitInstance:  "END MUTEX" -> release the lock -> "END APP"
//                  -> DeleteSingletons (once, however the program ends)
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/platform/named_lock.h"

namespace velor::upgrader {

inline constexpr const char* kAppMutex = "VELOR_MUTEX_APP";
// The window endpoint other programs of the suite find the tool by.
inline constexpr const char* kWindowClass = "VELOR_SUITE";
inline constexpr const char* kAppTitle = "벨로르 매니저";

inline constexpr const char* kEndMutexLine =
    "-------------------------------------------END MUTEX----------------------------------------------";
inline constexpr const char* kEndAppLine =
    "-------------------------------------------END APP------------------------------------------------";

// The crash reporter's settings (SetupCrashReporter).
struct CrashReportSetup {
  std::string app_name;
  std::string dialog_message;
  std::string support_url;  // empty when no report server is configured
  std::string user_id;
  int32_t flags = 1;
  int32_t activity = 1;
};
// The settings for the member id; the report server comes from the servers
// table (port 7901, path "/svcVelor/get/manager/log").
CrashReportSetup MakeCrashReportSetup(const std::string& user_id);
// The crash reporter's two attachments, set when the member goes on from the
// device choice: the card's manager file and the install state document of
// the chosen data set. A report written after that holds both.
void BT_SetManagerXML(const std::string& path);
void BT_SetSetupXML(const std::string& path);

// The start-up state: the lock and whether start-up got past it.
class AppLifetime {
 public:
  // Takes the lock; false when another tool holds it.
  bool TakeLock();
  void ReleaseLock() { lock_.reset(); }
  bool HoldsLock() const { return lock_ != nullptr; }

  // The started flag, then singletons 1 to 5 in their order.
  void CreateSingletons();
  // ExitInstance's steps; DeleteSingletons runs only once.
  void Exit();
  bool started() const { return started_; }

 private:
  std::unique_ptr<platform::NamedLock> lock_;
  bool started_ = false;
};

// Creates the user information, file manager, dialog manager, log manager and
// application state, in this order.
void CreateSingletons();
// Deletes those that exist, in the order of their creation; a second call
// does nothing.
void DeleteSingletons();

}  // namespace velor::upgrader
