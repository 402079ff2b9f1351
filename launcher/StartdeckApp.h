// CStartdeck_RenewApp: Startdeck's application object. It runs only with the
// suite token on its command line, once per user: a second start raises the
// running launcher (and its open message box) through the launcher's
// endpoint and ends.
#pragma once

#include <wx/app.h>

#include <memory>
#include <string>

#include "common/platform/endpoint.h"
#include "common/platform/named_lock.h"
#include "common/service/LogManager.h"

namespace velor::ui {
class CMessageBoxHost;
class WxMessageTarget;
}

namespace velor::launcher {

class CLauncherFrame;

constexpr const char* kLauncherMutex = "VELOR_MUTEX";

class CStartdeck_RenewApp : public wxApp {
 public:
  CStartdeck_RenewApp();
  ~CStartdeck_RenewApp() override;
  bool OnInit() override;  // InitInstance
  int OnExit() override;   // ExitInstance

 private:
  // The launcher's endpoint answers from the moment the lock is held: the
  // window's making may ask the member first (the automatic login's
  // questions), and a second start meanwhile raises that question. Until
  // the window is made, "activate" raises the open boxes and a close waits
  // for the window.
  platform::LRESULT OnEndpointMessage(const platform::Message& m);
  void StopListening();
  LogManager log_;  // VELOR_LOG=1: trace lines on standard error
  std::string window_class_;
  std::unique_ptr<platform::NamedLock> mutex_;
  std::unique_ptr<ui::CMessageBoxHost> boxes_;
  std::shared_ptr<ui::WxMessageTarget> endpoint_target_;
  std::unique_ptr<platform::EndpointServer> endpoint_;
  CLauncherFrame* frame_ = nullptr;
  platform::TargetHandle frame_target_;  // once the window is made
  bool close_asked_ = false;  // a close that came while the window was made
};

// The command line after the program name, as one text.
std::string CommandLineAfterProgram(int argc, char** argv);

// The program's entry: the command line is kept as the bytes it holds for
// the token rule, and the toolkit gets the program's name alone, since it
// refuses an argument that is not UTF-8 with an English warning and ends
// the start.
int RunStartdeck(int argc, char** argv);

}  // namespace velor::launcher
