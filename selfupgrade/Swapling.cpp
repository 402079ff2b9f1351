// Swapling: puts Rejuvo's new executable in place (see SwaplingCore.h). Only
// Rejuvo starts it, with "V_SUITE"; started any other way it does nothing.
#include <wx/app.h>
#include <wx/init.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/ui/FailedChecks.h"
#include "common/platform/folders.h"
#include "common/service/LogManager.h"
#include "selfupgrade/DelayMessageBox.h"
#include "selfupgrade/SwaplingCore.h"

namespace velor::selfupgrade {

class CSwaplingApp : public wxApp {
 public:
  bool OnInit() override {
    velor::ui::ReportFailedChecksOnStderr();
    SetAppName("VELOR_SUITE_MANAGER");
    return true;
  }
};

}  // namespace velor::selfupgrade

wxIMPLEMENT_APP_NO_MAIN(velor::selfupgrade::CSwaplingApp);

int main(int argc, char** argv) {
  using namespace velor::selfupgrade;
  velor::ScopedAppLog log;  // VELOR_LOG=1: trace lines on standard error
  VELOR_LOG("Swapling 시작");
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (!CheckCommandLine(args)) {
    VELOR_LOG("Swapling: not started by Rejuvo; nothing to do");
    return 0;
  }

  // Without a display the swap goes on; only the countdown is not shown.
  const bool ui = wxEntryStart(argc, argv) && wxTheApp->CallOnInit();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto target = SwapInNewRejuvo(velor::platform::ProgramFolder(), [ui] {
    if (ui) ShowCountdownBox();
  });
  if (ui) wxTheApp->OnExit();
  wxEntryCleanup();
  VELOR_LOG(target ? "Swapling: the new Rejuvo is in place" : "Swapling: no new Rejuvo put in place");
  if (target) StartNewRejuvo(*target);
  return 0;
}
