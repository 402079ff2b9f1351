#include "launcher/StartdeckApp.h"

#include <wx/image.h>

#include "common/ui/FailedChecks.h"
#include "common/service/LogManager.h"
#include "common/ui/VelorMessageBox.h"
#include "launcher/LauncherContext.h"
#include "launcher/LauncherFrame.h"
#include "launcher/LauncherMessageBox.h"
#include "launcher/WindowRules.h"

namespace velor::launcher {

std::string CommandLineAfterProgram(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return line;
}

namespace {
std::string g_command_line;  // after the program name, as given
}  // namespace

int RunStartdeck(int argc, char** argv) {
  g_command_line = CommandLineAfterProgram(argc, argv);
  int toolkit_argc = argc > 0 ? 1 : 0;
  char* toolkit_argv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
  return wxEntry(toolkit_argc, toolkit_argv);
}

CStartdeck_RenewApp::CStartdeck_RenewApp() { SetAppLog(&log_); }
CStartdeck_RenewApp::~CStartdeck_RenewApp() { SetAppLog(nullptr); }

bool CStartdeck_RenewApp::OnInit() {
  velor::ui::ReportFailedChecksOnStderr();
  window_class_ = kLauncherWindowClass;
  // The first holder of the named lock is the first instance; the lock
  // stays held for the whole run, so that Rejuvo and later starts see it.
  mutex_ = platform::NamedLock::TryAcquire(kLauncherMutex);
  const bool first = mutex_ != nullptr;
  switch (DecideStart(first, g_command_line)) {
    case StartDecision::kEndSilently: return false;
    case StartDecision::kActivateRunning:
      platform::SendToEndpoint(platform::EndpointForClass(window_class_), platform::EndpointRequest::Activate());
      return false;
    case StartDecision::kRun: break;
  }
  wxInitAllImageHandlers();
  boxes_ = std::make_unique<ui::CMessageBoxHost>();
  InstallLauncherMessageBox();
  frame_ = new CLauncherFrame;
  SetTopWindow(frame_);
  if (!frame_->CreateLauncher()) {
    frame_->Destroy();
    frame_ = nullptr;
    return false;
  }
  endpoint_ = ListenAsLauncher(frame_->target());
  if (!endpoint_) VELOR_LOG("Startdeck: another launcher listens already");
  return true;
}

int CStartdeck_RenewApp::OnExit() {
  endpoint_.reset();
  boxes_.reset();
  mutex_.reset();
  return wxApp::OnExit();
}

}  // namespace velor::launcher
