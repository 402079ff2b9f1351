// Datadeck's start-up: one suite card tool at a time (VELOR_MUTEX_APP), the
// suite token on the command line, a second start that brings the running
// window forward, and the main window.
#include <wx/app.h>
#include <wx/panel.h>
#include <wx/stattext.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/platform/endpoint.h"
#include "common/platform/folders.h"
#include "common/platform/named_lock.h"
#include "common/platform/spawn.h"
#include "common/platform/version_info.h"
#include "common/service/ServerTable.h"
#include "datamanager/frame/FrameCore.h"
#include "datamanager/frame/SplitterLayout.h"
#include "datamanager/ui/DatadeckFrame.h"
#include "datamanager/ui/Trace.h"

namespace velor::datadeck {
namespace {

using namespace velor::platform;


// Until the panes are built on the device link, each pane is a plain window
// that reports its index when it takes the focus and names what it is.
class PaneWindow : public wxPanel {
 public:
  PaneWindow(wxWindow* parent, CDatadeckFrame* frame, int index, const char* name)
      : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_SIMPLE | wxWANTS_CHARS) {
    SetBackgroundColour(*wxWHITE);
    new wxStaticText(this, wxID_ANY, wxString::FromUTF8(name), wxPoint(8, 8));
    Bind(wxEVT_SET_FOCUS, [frame, index](wxFocusEvent& e) {
      if (index) frame->SetPaneIndex(index);
      e.Skip();
    });
    Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) {
      SetFocus();
      e.Skip();
    });
    Bind(wxEVT_MENU, [index](wxCommandEvent& e) {
      Trace("pane %d: message 0x%X", index, e.GetId());
    });
  }
};

class PlaceholderPanes : public IPaneProvider {
 public:
  std::array<wxWindow*, 6> CreatePanes(wxWindow* parent) override {
    auto* frame = static_cast<CDatadeckFrame*>(parent);
    return {new PaneWindow(parent, frame, kPanePcTree, "PC 폴더"),
            new PaneWindow(parent, frame, kPaneCardTree, "메모리 카드 폴더"),
            new PaneWindow(parent, frame, kPanePcList, "PC 파일"),
            new PaneWindow(parent, frame, kPaneCardList, "메모리 카드 파일"),
            new PaneWindow(parent, frame, kPaneHandheldList, "PDA 파일"),
            new PaneWindow(parent, frame, kPaneNone, "PDA 폴더")};
  }
  void ScanDrives(int) override {}
  bool ActiveSync() const override { return false; }
  void Disconnect() override {}
};

// Traces the side operations until the file engine answers them.
class TracingCoordinator : public IPaneCoordinator {
 public:
  void CopyTowardPc() override { Log("CopyTowardPc"); }
  void CopyTowardRight() override { Log("CopyTowardRight"); }
  void SetPaneFilter(int filter, int side) override { Log("SetPaneFilter", filter, side); }
  void RefreshSide(int side) override { Log("RefreshSide", side); }
  void NewFolderInPane(int side) override { Log("NewFolderInPane", side); }
  void DeleteInPane(int side) override { Log("DeleteInPane", side); }
  void Sort(int column) override { Log("Sort", column); }
  void SetViewMode(int mode) override { Log("SetViewMode", mode); }

 private:
  static void Log(const char* what, int a = -1, int b = -1) {
    velor::datadeck::Trace("coordinator: %s %d %d", what, a, b);
  }
};

class CDatadeckApp : public wxApp {
 public:
  bool OnInit() override {
    // 1-2: the suite's card tools run one at a time.
    lock_ = NamedLock::TryAcquire("VELOR_MUTEX_APP");
    const bool first = lock_ != nullptr;
    // 3-4: the command line after the program name.
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(argv[i].utf8_string());
    const DatadeckCommandLine cmd = ParseDatadeckCommandLine(args);
    if (!cmd.has_token) return false;
    // 5: a second start brings the running window forward and ends.
    if (!first) {
      SendToEndpoint(EndpointForClass("VELOR_SUITE"), EndpointRequest::Activate(), 3000);
      return false;
    }
    caller_ = cmd.caller;

    DatadeckFrameOptions options;
    options.settings = ProgramFolder() / "StartdeckConfig.ini";
    if (auto v = ReadFileVersionInfo("/proc/self/exe")) options.file_version_text = v->String("FileVersion");
    options.panes = &panes_;
    options.coordinator = &coordinator_;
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
    frame_->Show();
    frame_->Raise();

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
    server_.reset();
    lock_.reset();
    return wxApp::OnExit();
  }

 private:
  std::unique_ptr<NamedLock> lock_;
  std::unique_ptr<EndpointServer> server_;
  PlaceholderPanes panes_;
  TracingCoordinator coordinator_;
  CDatadeckFrame* frame_ = nullptr;
  int32_t caller_ = 0;
};

}  // namespace
}  // namespace velor::datadeck

wxIMPLEMENT_APP(velor::datadeck::CDatadeckApp);
