// Rejuvo, the suite's entry program: keeps the suite's files current, hands
// its own new executable to Swapling, and starts the launcher when done.
// The downloads, checks and renames are RejuvoCore's; this file holds the
// application object's order of steps and the update dialog.
#include <wx/app.h>
#include <wx/dcbuffer.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/stattext.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "common/platform/endpoint.h"
#include "common/platform/folders.h"
#include "common/platform/module_names.h"
#include "common/platform/named_lock.h"
#include "common/platform/elevation.h"
#include "common/platform/sysinfo.h"
#include "common/service/MessageBox.h"
#include "common/service/VelorParser.h"
#include "common/ui/HoverButton.h"
#include "common/ui/Skin.h"
#include "common/ui/SkinProgress.h"
#include "common/ui/VelorMessageBox.h"
#include "common/ui/WxMessageTarget.h"
#include "selfupgrade/RejuvoCore.h"
#include "selfupgrade/SwaplingCore.h"

namespace velor::selfupgrade {

namespace {

constexpr uint32_t WM_REJUVO_DONE = platform::WM_USER + 6000;
constexpr uint32_t WM_REJUVO_CHECK = platform::WM_USER + 6001;
constexpr uint32_t WM_REJUVO_STATUS = platform::WM_USER + 6002;  // wParam line, payload text
constexpr uint32_t WM_REJUVO_FILE_BAR = platform::WM_USER + 6003;  // wParam position
constexpr int kCloseButtonId = 1008;

constexpr const char* kLauncherClass = "VELOR_LAUNCHER";
constexpr const char* kSuiteMutex = "VELOR_MUTEX";
constexpr const char* kServerFailure =
    "서버와의 통신 장애가 발생하였습니다.\r\n잠시 후 다시 시도해 주세요.\r\n\r\n 가능성이 높은 원인:\r\n\r\n"
    "  1. 인터넷에 연결되어 있지 않음\r\n  2. 웹 사이트에 문제 발생";

const wxColour kGrey(123, 123, 123);

}  // namespace

// The update dialog: one worker fetches what the suite's list names. The
// worker reaches the window only through posted values; the dialog ends
// only on WM_REJUVO_DONE, so Esc, Enter and the close box never end it while
// files are written.
class CRejuvoDlg : public wxDialog {
 public:
  explicit CRejuvoDlg(const fs::path& folder)
      : wxDialog(nullptr, wxID_ANY, wxString::FromUTF8("벨로르 자동 업그레이드"), wxPoint(0, 0), wxSize(485, 294),
                 wxBORDER_NONE | wxFRAME_TOOL_WINDOW),
        folder_(folder),
        caption_("(v." + CVelorParser::GetFileVersionText(platform::ProgramFolder() / "Rejuvo") + ")") {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetupControls();
    target_ = ui::MakeWindowTarget(this, [this](const platform::Message& m) { return Handle(m); });
    Bind(wxEVT_PAINT, &CRejuvoDlg::OnPaint, this);
    Bind(wxEVT_CLOSE_WINDOW, [](wxCloseEvent& e) { e.Veto(); });
    Bind(wxEVT_CHAR_HOOK, [](wxKeyEvent& e) {
      if (e.GetKeyCode() != WXK_ESCAPE && e.GetKeyCode() != WXK_RETURN) e.Skip();
    });
    Bind(wxEVT_LEFT_DOWN, &CRejuvoDlg::OnLeftDown, this);
    target_->Post(WM_REJUVO_CHECK);
  }
  ~CRejuvoDlg() override {
    if (worker_.joinable()) worker_.join();
  }

 private:
  wxStaticText* Line(int id, const wxPoint& at, const wxColour& fg, const wxColour& bg) {
    auto* t = new wxStaticText(this, id, "", at, wxSize(334, 14), wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
    t->SetForegroundColour(fg);
    t->SetBackgroundColour(bg);
    return t;
  }

  void SetupControls() {
    close_ = new ui::CHoverButton();
    close_->Create(this, kCloseButtonId, "", wxRect(453, 0, 23, 41));
    close_->LoadBitmapIds(ui::IDB_CLOSE_NORMAL, ui::IDB_CLOSE_PRESSED, ui::IDB_CLOSE_HOVER);
    close_->SetToolTip(wxString::FromUTF8("닫기"));
    close_->Move(453, 6);
    Bind(wxEVT_BUTTON, &CRejuvoDlg::OnStop, this, kCloseButtonId);
    status_ = Line(kStatusLine, wxPoint(44, 118), *wxWHITE, kGrey);
    status_->SetLabel(wxString::FromUTF8("서버를 찾는 중입니다."));
    auto* file_anchor = new wxStaticText(this, 1003, "", wxPoint(114, 156), wxSize(334, 14));
    auto* total_anchor = new wxStaticText(this, 1004, "", wxPoint(114, 184), wxSize(334, 14));
    file_anchor->Hide();  // the bars are painted by the dialog over their places
    total_anchor->Hide();
    file_bar_ = std::make_unique<ui::CSkinProgress>(file_anchor, 100, ui::IDB_PROGRESS_LOWER);
    total_bar_ = std::make_unique<ui::CSkinProgress>(total_anchor, 100, ui::IDB_PROGRESS_UPPER);
    file_line_ = Line(kFileNameLine, wxPoint(118, 213), kGrey, *wxWHITE);
    version_line_ = Line(kVersionLine, wxPoint(118, 242), kGrey, *wxWHITE);
  }

  void OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const wxSize size = GetClientSize();
    dc.SetBackground(wxBrush(wxColour(246, 246, 242)));
    dc.Clear();
    dc.SetBrush(wxBrush(wxColour(40, 92, 160)));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRectangle(0, 0, size.x, 44);
    dc.SetTextForeground(*wxWHITE);
    dc.DrawText(GetTitle(), 14, 14);
    dc.DrawText(wxString::FromUTF8(caption_), 287, 15);
    dc.SetTextForeground(kGrey);
    dc.DrawText(wxString::FromUTF8("파일"), 44, 155);
    dc.DrawText(wxString::FromUTF8("전체"), 44, 183);
    file_bar_->Paint(dc);
    total_bar_->Paint(dc);
    dc.SetPen(wxPen(wxColour(190, 190, 190)));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(0, 0, size.x, size.y);
  }

  void OnLeftDown(wxMouseEvent& e) {
    // The title strip drags the window (there is no caption bar).
    if (e.GetY() < 44) drag_from_ = e.GetPosition();
    e.Skip();
  }

  void SetLine(int line, const std::string& text) {
    wxStaticText* t = line == kStatusLine ? status_ : line == kFileNameLine ? file_line_ : version_line_;
    t->SetLabel(wxString::FromUTF8(text));
  }

  platform::LRESULT Handle(const platform::Message& m) {
    switch (m.msg) {
      case WM_REJUVO_CHECK: OnCheckUpdates(); break;
      case WM_REJUVO_STATUS: SetLine(static_cast<int>(m.wParam), *m.Payload<std::string>()); break;
      case WM_REJUVO_FILE_BAR: file_bar_->SetPos(static_cast<int32_t>(m.wParam)); break;
      case WM_DOWNLOAD_TOTAL_PROGRESS:
      case WM_DOWNLOAD_PROGRESS:
        if (const auto* r = m.Payload<DownloadRequest>()) {
          file_bar_->SetPos(r->file_percent);
          total_bar_->SetPos(r->total_percent);
        }
        break;
      case WM_REJUVO_DONE:
        if (worker_.joinable()) worker_.join();
        EndModal(m.lParam != 0 ? wxID_OK : wxID_CANCEL);
        break;
      default: break;
    }
    return 0;
  }

  void OnCheckUpdates() {
    SetLine(kStatusLine, "업데이트 정보를 확인 중입니다.");
    Update();
    CVelorParser& parser = *CVelorParser::GetInstance();
    if (!parser.LoadUpdateList(SuiteListUrl(), folder_)) {
      ShowMessageBox(kMbOk, kServerFailure);
      target_->Post(WM_REJUVO_DONE, 0, 0);
      return;
    }
    if (!parser.LoadIntegrationList()) ShowMessageBox(kMbOk, "이미지 리스트 가져오기 실패");
    if (parser.UpdateNeeded) {
      SetLine(kStatusLine, "파일 다운로드 중입니다.");
    } else {
      SetLine(kStatusLine, "최신 버전 입니다.");
      RegisterComServer(folder_, *platform::MapModuleName(kWebbridgeLibrary));
    }
    WorkerHooks hooks;
    std::weak_ptr<ui::WxMessageTarget> target = target_;
    hooks.owner = target_;
    hooks.status = [target](StatusLine line, const std::string& text) {
      if (auto t = target.lock())
        t->Post(platform::MakeMessage<std::string>(WM_REJUVO_STATUS, static_cast<platform::WPARAM>(line), 0, text));
    };
    hooks.file_bar = [target](int32_t pos) {
      if (auto t = target.lock()) t->Post(WM_REJUVO_FILE_BAR, static_cast<platform::WPARAM>(pos), 0);
    };
    hooks.close_plugwatch = [] {
      if (!ClosePlugwatch("Plugwatch"))
        ShowMessageBox(kMbOk,
                       "Plugwatch프로세스 종료에 실패했습니다.\r\n수동으로 Plugwatch.exe를 종료하고 매니저를 재 실행해 주세요.");
    };
    const fs::path folder = folder_;
    hooks.register_server = [folder](const std::string& name) { RegisterComServer(folder, name); };
    hooks.restart_plugwatch = [folder] { RestartPlugwatch(folder); };
    worker_ = std::thread([this, hooks, target, &parser] {
      const int32_t result = RunUpgradeWorker(parser, folder_, &stop_, &pause_, hooks);
      if (auto t = target.lock()) t->Post(WM_REJUVO_DONE, 0, result);
    });
  }

  void OnStop(wxCommandEvent&) {
    pause_ = 1;
    const int answer = ShowMessageBox(kMbYesNo, "중지하시겠습니까?");
    stop_ = answer == kMbResultOk ? 1 : 0;
    pause_ = 0;
  }

  fs::path folder_;
  std::string caption_;
  std::shared_ptr<ui::WxMessageTarget> target_;
  ui::CHoverButton* close_ = nullptr;
  wxStaticText* status_ = nullptr;
  wxStaticText* file_line_ = nullptr;
  wxStaticText* version_line_ = nullptr;
  std::unique_ptr<ui::CSkinProgress> file_bar_, total_bar_;
  std::thread worker_;
  std::atomic<int32_t> stop_{0}, pause_{0};
  wxPoint drag_from_;
};

// The application object: the order of the start-up and the restart chain.
class CRejuvoApp : public wxApp {
 public:
  bool OnInit() override {
    SetAppName("VELOR_SUITE_MANAGER");
    SetClassName(kLauncherClass);
    return true;
  }

  // The whole run; the run result decides what ExitInstance starts.
  void InitInstance() {
    if (!CheckSingleInstance()) return;
    message_boxes_ = std::make_unique<ui::CMessageBoxHost>();
    if (!CheckWindowsVersion()) return;
    CVelorParser& parser = *CVelorParser::GetInstance();
    if (parser.LoadUpdateList(SelfListUrl(), folder_) && parser.UpdateNeeded) {
      run_result_ = kRunSelfUpdating;
      bool swap_ready = false;
      UpdateSelf(parser, folder_, &swap_ready);
      if (swap_ready) {
        run_result_ = kRunSwap;
        return;
      }
    }
    // The window comes up where the launcher's own window would be found.
    auto server = platform::EndpointServer::Listen(platform::EndpointForClass(kLauncherClass),
                                                   [](const platform::EndpointRequest&) { return platform::LRESULT{1}; });
    auto* dlg = new CRejuvoDlg(folder_);
    SetTopWindow(dlg);
    dlg->Show();
    run_result_ = dlg->ShowModal() == wxID_OK ? kRunOk : kRunCancel;
    dlg->Destroy();
  }

  void ExitInstance() {
    mutex_.reset();  // Startdeck takes it next
    if (run_result_ == kRunOk) StartWithSuiteToken(folder_, kStartdeckProgram);
    else if (run_result_ == kRunSwap) StartWithSuiteToken(folder_, kSwaplingProgram);
    message_boxes_.reset();
    CVelorParser::DestroyInstance();
  }

 private:
  bool CheckSingleInstance() {
    mutex_ = platform::NamedLock::TryAcquire(kSuiteMutex);
    if (mutex_) return true;
    // Another start-up of the suite runs: its window comes to the front.
    const std::string endpoint = platform::EndpointForClass(kLauncherClass);
    if (platform::EndpointExists(endpoint)) platform::SendToEndpoint(endpoint, platform::EndpointRequest::Activate());
    return false;
  }

  bool CheckWindowsVersion() {
    if (platform::GetWindowsVersion().major < 6) {
      ShowMessageBox(kMbOk, "VISTA 용 벨로르 매니저는 VISTA에서만 동작합니다. \r\nXP용 설치 파일을 재설치 해주세요.");
      return false;
    }
    if (!platform::IsProcessElevated()) {
      ShowMessageBox(kMbOk, "벨로르 매니저를 관리자 권한으로 실행하여 주세요.");
      return false;
    }
    return true;
  }

  fs::path folder_ = platform::ProgramFolder();
  std::unique_ptr<platform::NamedLock> mutex_;
  std::unique_ptr<ui::CMessageBoxHost> message_boxes_;
  int32_t run_result_ = kRunNone;
};

}  // namespace velor::selfupgrade

wxIMPLEMENT_APP_NO_MAIN(velor::selfupgrade::CRejuvoApp);

int main(int argc, char** argv) {
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) return 1;
  auto* app = static_cast<velor::selfupgrade::CRejuvoApp*>(wxTheApp);
  app->InitInstance();
  app->ExitInstance();
  wxTheApp->OnExit();
  wxEntryCleanup();
  return 0;
}
