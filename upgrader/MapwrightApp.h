// CMapwrightApp: the upgrade manager's application object. Everything before
// the main dialog opens and after it closes (Startup.h has the steps that
// need no window): only one tool of the suite works on a card at a time
// (VELOR_MUTEX_APP; a second start raises the running tool and ends), the
// singletons, the member hand-off, the crash reporter, then the main dialog
// modally. SIGTERM, SIGINT and SIGHUP take the window's termination road, so
// the program ends through the same shutdown however it ends.
#pragma once

#include <wx/app.h>

#include <memory>
#include <thread>

#include "upgrader/Startup.h"

namespace velor::upgrader {

class CMapwrightDlg;

// Keeps main's arguments as they came, before the toolkit converts its copy.
void SetRawArguments(int argc, char** argv);

class CMapwrightApp : public wxApp {
 public:
  bool OnInit() override;
  int OnRun() override;

  bool InitInstance();
  int ExitInstance();
  // Raises the running tool's window (or its open box); 0 whether or not
  // one answered.
  static int ActivateRunningInstance();
  int SetupCrashReporter();

 private:
  AppLifetime life_;
  std::thread report_upload_;
};

}  // namespace velor::upgrader
