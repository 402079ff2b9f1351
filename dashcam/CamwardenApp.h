// Camwarden's start-up: one suite tool at a time (VELOR_MUTEX_APP), the
// launcher's hand-off "V_SUITE|mode|user id|password|agent|member code",
// the manager and its parts, the program folder and version text; then the
// wait step and the main window, which the windows supply.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/platform/named_lock.h"

namespace velor::camwarden {

class CCamwardenApp {
 public:
  static constexpr const char* kAppLock = "VELOR_MUTEX_APP";
  static constexpr const char* kSuiteWindowClass = "VELOR_SUITE";
  static constexpr const char* kSuiteToken = "V_SUITE";
  static constexpr const char* kProgramName = "Camwarden";
  // The main window's title, which window lists and task bars show: the
  // name its picture paints in its title band.
  static constexpr const char* kWindowTitle = "벨로르 블랙박스 매니저";

  // The steps the windows bring: the wait dialog (1 go on) and the main
  // window. Either may be empty.
  struct Windows {
    std::function<int()> wait;
    std::function<void()> main;
  };

  ~CCamwardenApp();

  // 1 when the lock was taken; 0 when another tool holds it (the suite's
  // window of class VELOR_SUITE is asked to come to the front).
  int CreateAppMutex();
  // The lock, the hand-off and the parts: 1 to go on, 0 to end silently.
  int ParseSuiteCommandLine(int argc, char** argv);
  // Applies the hand-off fields to the member information; 0 when field 0 is
  // not exactly the suite token.
  static int ApplyHandOff(const std::vector<std::string>& fields);
  // The whole start-up; returns the process's exit code (0).
  int InitInstance(int argc, char** argv, const Windows& windows);

  bool holds_lock() const { return lock_ != nullptr; }
  void ReleaseLock() { lock_.reset(); }

 private:
  std::unique_ptr<platform::NamedLock> lock_;
  bool parts_created_ = false;
};

}  // namespace velor::camwarden
