// Camwarden, the suite's dashcam manager: the start-up (lock, hand-off,
// parts), then the wait dialog and the main window. The windows start only
// when the start-up goes on, so a refused start needs no display.
#include <wx/app.h>
#include <wx/image.h>

#include <memory>

#include "common/ui/FailedChecks.h"
#include "common/service/LogManager.h"
#include "common/ui/CardMessageBox.h"
#include "dashcam/CamwardenApp.h"
#include "dashcam/ui/CamwardenDlg.h"
#include "dashcam/ui/CamwardenSkin.h"

namespace {

class CamwardenWx : public wxApp {
 public:
  bool OnInit() override {
    velor::ui::ReportFailedChecksOnStderr();
    // The dashcam manager's own profile key, apart from the suite's managers.
    SetAppName("VELOR_SUITE_BLACKBOX_MANAGER");
    wxInitAllImageHandlers();
    velor::camwarden::InstallCamwardenSkin();
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  velor::LogManager log;  // VELOR_LOG=1: trace lines on standard error
  velor::SetAppLog(&log);
  velor::camwarden::CCamwardenApp app;
  bool wx_started = false;
  std::unique_ptr<velor::ui::cardbox::CCardBoxHost> boxes;
  velor::camwarden::CCamwardenApp::Windows windows;
  windows.wait = [&] {
    wxApp::SetInstance(new CamwardenWx);
    // The toolkit sees only the program's name: the hand-off is read from
    // the raw bytes (a member's name may come in the launcher's legacy
    // encoding), and the toolkit would hold the start with a box of its own
    // for an argument that is not UTF-8.
    int wx_argc = argc > 0 ? 1 : 0;
    if (!wxEntryStart(wx_argc, argv) || !wxTheApp->CallOnInit()) return 2;
    wx_started = true;
    boxes = std::make_unique<velor::ui::cardbox::CCardBoxHost>(velor::ui::cardbox::CamwardenBoxTable());
    return velor::camwarden::RunStartupWait();
  };
  windows.main = [&app] {
    auto* dlg = new velor::camwarden::CCamwardenDlg;
    dlg->Run();
    // The window has gone: another tool may start while the usage log's
    // posts end.
    app.ReleaseLock();
    dlg->Destroy();
  };
  const int rc = app.InitInstance(argc, argv, windows);
  boxes.reset();
  if (wx_started) {
    wxTheApp->OnExit();
    wxEntryCleanup();
  }
  velor::SetAppLog(nullptr);
  return rc;
}
