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
  LogManager log_;  // VELOR_LOG=1: trace lines on standard error
  std::string window_class_;
  std::unique_ptr<platform::NamedLock> mutex_;
  std::unique_ptr<ui::CMessageBoxHost> boxes_;
  std::unique_ptr<platform::EndpointServer> endpoint_;
  CLauncherFrame* frame_ = nullptr;
};

// The command line after the program name, as one text.
std::string CommandLineAfterProgram(int argc, char** argv);

// The program's entry: the command line is kept as the bytes it holds for
// the token rule, and the toolkit gets the program's name alone, since it
// refuses an argument that is not UTF-8 with an English warning and ends
// the start.
int RunStartdeck(int argc, char** argv);

}  // namespace velor::launcher
