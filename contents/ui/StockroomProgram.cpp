#include "contents/ui/StockroomProgram.h"

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/toplevel.h>

#include <memory>

#include "common/ui/FailedChecks.h"
#include "common/platform/endpoint.h"
#include "common/service/LogManager.h"
#include "common/ui/CardMessageBox.h"
#include "common/ui/WxMessageTarget.h"
#include "contents/StockroomApp.h"
#include "contents/ui/ContentsWait.h"
#include "contents/ui/StockroomDlg.h"
#include "contents/ui/StockroomSkin.h"

namespace velor::stockroom {

namespace {

constexpr uint32_t WM_ACTIVATE_SUITE = 0x8000 + 1;

// wx and what lives while windows may be open.
class Windows {
 public:
  Windows(int argc, char** argv) : argc_(argc), argv_(argv) {}
  ~Windows() {
    if (!started_) return;
    // Closed first: a second start's request that is waiting in the
    // endpoint's thread for this thread, which handles no more messages, is
    // answered at once, and the endpoint's thread can end.
    if (target_) target_->Close();
    endpoint_.reset();
    boxes_.reset();
    wxEntryCleanup();
  }

  bool Start() {
    if (started_) return ok_;
    started_ = true;
    // wx sees only the program name: the hand-off is ours, not an option.
    int wx_argc = argc_ > 0 ? 1 : 0;
    velor::ui::ReportFailedChecksOnStderr();
    ok_ = wxEntryStart(wx_argc, argv_) && wxTheApp;
    if (ok_) {
      wxTheApp->SetAppName(kProfileKey);
      VELOR_LOG("Stockroom: profile key " + wxTheApp->GetAppName().utf8_string());
      ok_ = wxTheApp->CallOnInit();
    }
    if (!ok_) {
      VELOR_LOG("Stockroom: the display cannot be opened");
      return false;
    }
    wxInitAllImageHandlers();
    InstallStockroomSkin();
    boxes_ = std::make_unique<ui::cardbox::CCardBoxHost>(ui::cardbox::StockroomBoxTable());
    // A second start of a card tool raises the window that is open now.
    auto top = new wxFrame(nullptr, wxID_ANY, "");  // owner of the target, never shown
    target_ = ui::MakeWindowTarget(top, [](const platform::Message& m) -> platform::LRESULT {
      if (m.msg != WM_ACTIVATE_SUITE) return 0;
      for (wxWindow* w : wxTopLevelWindows) {
        auto* tlw = dynamic_cast<wxTopLevelWindow*>(w);
        if (!tlw || !tlw->IsShown()) continue;
        tlw->Iconize(false);
        tlw->Raise();
      }
      return 1;
    });
    endpoint_ = platform::EndpointServer::Listen(platform::EndpointForClass(kSuiteWindowClass),
                                                 platform::ForwardToTarget(target_, WM_ACTIVATE_SUITE));
    if (!endpoint_) VELOR_LOG("Stockroom: another program listens as the suite's window");
    return true;
  }

 private:
  int argc_;
  char** argv_;
  bool started_ = false, ok_ = false;
  std::unique_ptr<ui::cardbox::CCardBoxHost> boxes_;
  std::shared_ptr<ui::WxMessageTarget> target_;
  std::unique_ptr<platform::EndpointServer> endpoint_;
};

}  // namespace

int RunStockroom(int argc, char** argv) {
  Windows windows(argc, argv);
  CStockroomApp app;
  CStockroomApp::Windows steps;
  steps.wait = [&](ContentsMember& member) {
    if (!windows.Start()) return 2;
    CContentsWait wait(member);
    return wait.Run();
  };
  steps.main = [&](ContentsMember& member) {
    CStockroomDlg dlg(member);
    dlg.ShowModal();
  };
  return app.InitInstance(argc, argv, steps);
}

}  // namespace velor::stockroom
