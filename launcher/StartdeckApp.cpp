#include "launcher/StartdeckApp.h"

#include <wx/image.h>

#include "common/ui/FailedChecks.h"
#include "common/ui/TopLevel.h"
#include "common/ui/WxMessageTarget.h"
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
CStartdeck_RenewApp::~CStartdeck_RenewApp() {
  StopListening();  // a start that failed has no OnExit
  SetAppLog(nullptr);
}

void CStartdeck_RenewApp::StopListening() {
  // The target first: a request waiting for the window's thread is answered
  // with 0, so that the server's end does not wait for it.
  if (endpoint_target_) endpoint_target_->Close();
  endpoint_.reset();
  endpoint_target_.reset();
}

platform::LRESULT CStartdeck_RenewApp::OnEndpointMessage(const platform::Message& m) {
  // The window's own target answers 0 once the window has gone.
  if (frame_target_) return frame_target_->Send(m);
  if (m.msg == WM_LAUNCHER_ACTIVATE) {
    VELOR_LOG("Startdeck: activated while its window is being made");
    ui::RaiseModalBoxes();
    return 1;
  }
  if (m.msg == platform::WM_SYSCOMMAND && m.wParam == platform::SC_CLOSE) close_asked_ = true;
  return 0;
}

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
  endpoint_target_ = ui::WxMessageTarget::Create([this](const platform::Message& m) { return OnEndpointMessage(m); });
  endpoint_ = ListenAsLauncher(endpoint_target_);
  if (!endpoint_) VELOR_LOG("Startdeck: another launcher listens already");
  wxInitAllImageHandlers();
  boxes_ = std::make_unique<ui::CMessageBoxHost>();
  InstallLauncherMessageBox();
  frame_ = new CLauncherFrame;
  SetTopWindow(frame_);
  if (!frame_->CreateLauncher()) {
    StopListening();
    frame_->Destroy();
    frame_ = nullptr;
    return false;
  }
  frame_target_ = frame_->target();
  if (close_asked_) frame_target_->Post(platform::WM_SYSCOMMAND, platform::SC_CLOSE);
  return true;
}

int CStartdeck_RenewApp::OnExit() {
  StopListening();
  boxes_.reset();
  mutex_.reset();
  return wxApp::OnExit();
}

}  // namespace velor::launcher
