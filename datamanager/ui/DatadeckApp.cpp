// Datadeck's start-up: one suite card tool at a time (VELOR_MUTEX_APP), the
// suite token on the command line, a second start that brings the running
// window forward, and the main window.
#include <wx/app.h>
#include <wx/image.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/ui/FailedChecks.h"
#include "common/platform/endpoint.h"
#include "common/platform/folders.h"
#include "common/platform/named_lock.h"
#include "common/platform/spawn.h"
#include "common/platform/version_info.h"
#include "common/service/ServerTable.h"
#include "datamanager/WinVersion.h"
#include "datamanager/engine/DeviceFiles.h"
#include "datamanager/frame/FrameCore.h"
#include "datamanager/frame/SplitterLayout.h"
#include "datamanager/ui/DatadeckFrame.h"
#include "datamanager/ui/PaneSet.h"
#include "datamanager/ui/Trace.h"

namespace velor::datadeck {
namespace {

using namespace velor::platform;

// The command line after the program name, as the bytes came: the toolkit
// would convert it as text, and an argument that is no UTF-8 would lose the
// token.
std::vector<std::string> g_args;


class CDatadeckApp : public wxApp {
 public:
  bool OnInit() override {
    velor::ui::ReportFailedChecksOnStderr();
    // 1-2: the suite's card tools run one at a time.
    lock_ = NamedLock::TryAcquire("VELOR_MUTEX_APP");
    const bool first = lock_ != nullptr;
    // 3-4: the command line after the program name.
    const DatadeckCommandLine cmd = ParseDatadeckCommandLine(g_args);
    if (!cmd.has_token) return false;
    // 5: a second start brings the running window forward and ends.
    if (!first) {
      SendToEndpoint(EndpointForClass("VELOR_SUITE"), EndpointRequest::Activate(), 3000);
      return false;
    }
    caller_ = cmd.caller;
    wxInitAllImageHandlers();
    panes_ = std::make_unique<PaneSet>();

    DatadeckFrameOptions options;
    options.settings = ProgramFolder() / "StartdeckConfig.ini";
    if (auto v = ReadFileVersionInfo("/proc/self/exe")) options.file_version_text = v->String("FileVersion");
    // The older layout of the caption band and the splitter on systems before Vista.
    options.vista = IsVistaOrLater() != 0;
    options.panes = panes_.get();
    options.coordinator = &panes_->file_manager();
    const int32_t caller = caller_;
    options.request_photo_editor = [caller] {
      // WM_REQUEST_PHOTO_EDITOR to the caller's window; lost without notice
      // when there is none.
      if (caller != 0)
        SendToEndpoint(EndpointForId(caller), EndpointRequest::Message(WM_REQUEST_PHOTO_EDITOR, 0, 0), 1000);
    };
    options.open_help = [] {
      OpenWithDesktop(velor::ServerTable::Current().WebHost() + "/_Menu/customer/Manager_Guide_Main.asp");
    };
    frame_ = new CDatadeckFrame(std::move(options));
    if (!frame_->created()) {
      // A picture of the skin is missing: no window, no message.
      frame_->Destroy();
      frame_ = nullptr;
      return false;
    }
    frame_->Show();
    frame_->Raise();
    panes_->Start();

    // Others find this window by its class; "activate" and "close" arrive here.
    server_ = EndpointServer::Listen(EndpointForClass("VELOR_SUITE"), [this](const EndpointRequest& r) -> LRESULT {
      if (r.kind == EndpointRequest::Kind::kActivate)
        CallAfter([this] { if (frame_) frame_->Activate(); });
      else if (r.kind == EndpointRequest::Kind::kClose)
        CallAfter([this] { if (frame_) frame_->Close(); });
      return 1;
    });
    frame_->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& e) {
      if (e.GetWindow() == frame_) frame_ = nullptr;
      e.Skip();
    });
    return true;
  }

  int OnExit() override {
    panes_.reset();
    // Handheld files this run wrote for the desktop (drags, opened files).
    RemoveHandheldExportFolders();
    server_.reset();
    lock_.reset();
    return wxApp::OnExit();
  }

 private:
  std::unique_ptr<NamedLock> lock_;
  std::unique_ptr<EndpointServer> server_;
  std::unique_ptr<PaneSet> panes_;
  CDatadeckFrame* frame_ = nullptr;
  int32_t caller_ = 0;
};

}  // namespace

int RunDatadeck(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) g_args.emplace_back(argv[i]);
  int toolkit_argc = argc > 0 ? 1 : 0;
  char* toolkit_argv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
  return wxEntry(toolkit_argc, toolkit_argv);
}

}  // namespace velor::datadeck

// The macro defines wxGetApp(), which nothing here calls.
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wunused-function"
#endif
wxIMPLEMENT_APP_NO_MAIN(velor::datadeck::CDatadeckApp);
#ifdef __clang__
#pragma clang diagnostic pop
#endif

int main(int argc, char** argv) { return velor::datadeck::RunDatadeck(argc, argv); }
