// Rejuvo, the suite's entry program: keeps the suite's files current, hands
// its own new executable to Swapling, and starts the launcher when done.
// The downloads, checks and renames are RejuvoCore's; this file holds the
// application object's order of steps and the update dialog.
#include <wx/app.h>
#include <wx/button.h>
#include <wx/dcbuffer.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/icon.h>
#include <wx/init.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "common/ui/AboutBox.h"
#include "common/ui/FailedChecks.h"
#include "common/platform/endpoint.h"
#include "common/platform/folders.h"
#include "common/platform/module_names.h"
#include "common/platform/named_lock.h"
#include "common/platform/worker_call.h"
#include "common/platform/elevation.h"
#include "common/platform/sysinfo.h"
#include "common/platform/text.h"
#include "common/service/LogManager.h"
#include "common/service/MessageBox.h"
#include "common/service/VelorParser.h"
#include "common/ui/HoverButton.h"
#include "common/ui/Skin.h"
#include "common/ui/ResourceFont.h"
#include "common/ui/SkinProgress.h"
#include "common/ui/StaticEx.h"
#include "common/ui/TopLevel.h"
#include "common/ui/VelorMessageBox.h"
#include "common/ui/WindowDrag.h"
#include "common/ui/WxMessageTarget.h"
#include "selfupgrade/RejuvoCore.h"
#include "selfupgrade/RejuvoSkin.h"
#include "selfupgrade/SwaplingCore.h"

namespace velor::selfupgrade {

namespace {

constexpr uint32_t WM_REJUVO_DONE = platform::WM_USER + 6000;
constexpr uint32_t WM_REJUVO_CHECK = platform::WM_USER + 6001;
constexpr uint32_t WM_REJUVO_STATUS = platform::WM_USER + 6002;  // wParam line, payload text
constexpr uint32_t WM_REJUVO_FILE_BAR = platform::WM_USER + 6003;  // wParam position
constexpr uint32_t WM_REJUVO_ACTIVATE = platform::WM_USER + 6004;  // another start wants the window
// The lists, loaded on a worker: wParam is the load's result.
constexpr uint32_t WM_REJUVO_SELF_LIST_DONE = platform::WM_USER + 6005;
constexpr uint32_t WM_REJUVO_SUITE_LIST_DONE = platform::WM_USER + 6006;
// What the suite list's worker returns.
constexpr int64_t kSuiteListRead = 1, kIntegrationListRead = 2;
constexpr int kCloseButtonId = 1008;

constexpr const char* kLauncherClass = "VELOR_LAUNCHER";
constexpr const char* kSuiteMutex = "VELOR_MUTEX";
constexpr const char* kServerFailure =
    "서버와의 통신 장애가 발생하였습니다.\r\n잠시 후 다시 시도해 주세요.\r\n\r\n 가능성이 높은 원인:\r\n\r\n"
    "  1. 인터넷에 연결되어 있지 않음\r\n  2. 웹 사이트에 문제 발생";

const wxColour kGrey(123, 123, 123);

// The update dialog's face: "굴림" (the suite's Korean face stands for it),
// 11 pixels high, normal weight.
wxFont DialogFont() {
  ui::LogFont lf;
  lf.lfHeight = 11;
  lf.lfFaceName = "굴림";
  return ui::MakeFont(lf);
}

}  // namespace

// The update dialog: its own update first (Rejuvo's list and, when that
// names a newer Rejuvo, its download), then the suite's list, each loaded on
// a worker while the dialog shows its status line, moves and takes its close
// button; then one worker fetches what the suite's list names. The
// workers reach the window only through posted values; the dialog ends
// only on WM_REJUVO_DONE, so Esc, Enter and the close box never end it while
// files are written. There is no caption bar: the title strip drags the
// window, and its context menu stands for the system menu with the about
// box.
class CRejuvoDlg : public wxDialog {
 public:
  explicit CRejuvoDlg(const fs::path& folder)
      : wxDialog(nullptr, wxID_ANY, wxString::FromUTF8("벨로르 자동 업그레이드"), wxPoint(0, 0), wxSize(485, 294),
                 wxBORDER_NONE | wxFRAME_TOOL_WINDOW | wxFRAME_SHAPED),
        folder_(folder),
        caption_("(v." + CVelorParser::GetFileVersionText(platform::ProgramFolder() / "Rejuvo") + ")"),
        font_(DialogFont()),
        background_(LoadRejuvoBitmap(IDB_REJUVO_BACKGROUND)) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    ui::SetProgramIcon(this, IDI_REJUVO);
    SetupControls();
    target_ = ui::MakeWindowTarget(this, [this](const platform::Message& m) { return Handle(m); });
    Bind(wxEVT_PAINT, &CRejuvoDlg::OnPaint, this);
    Bind(wxEVT_CLOSE_WINDOW, [](wxCloseEvent& e) { e.Veto(); });
    Bind(wxEVT_CHAR_HOOK, [](wxKeyEvent& e) {
      if (e.GetKeyCode() != WXK_ESCAPE && e.GetKeyCode() != WXK_RETURN) e.Skip();
    });
    drag_.Attach(this, [](const wxPoint& p) { return InDragArea(p); });
    Bind(wxEVT_CONTEXT_MENU, &CRejuvoDlg::OnContextMenu, this);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { Nested([this] {
      ui::CAboutBox(this, "Rejuvo 정보", LoadRejuvoBitmap(IDI_REJUVO), "Rejuvo 버전 1.0").ShowModal();
    }); }, kAboutCommand);
    SetShape(ui::RoundedRegion(GetClientSize(), 9));
    target_->Post(WM_REJUVO_CHECK);
  }
  ~CRejuvoDlg() override {
    lists_.Stop();
    if (worker_.joinable()) worker_.join();
  }

  // Whether its own update put a new Rejuvo in place for Swapling.
  bool swap_ready() const { return swap_ready_; }

  // Where another start of the suite reaches the dialog; closed before the
  // endpoint that forwards to it goes.
  platform::TargetHandle target() const { return target_; }
  void CloseTarget() { target_->Close(); }

 private:
  static constexpr int kAboutCommand = 16;
  static bool InDragArea(const wxPoint& p) { return p.x >= 0 && p.x < 533 && p.y >= 0 && p.y < 44; }

  ui::CStaticEx* Line(int id, const wxPoint& at, const wxColour& fg) {
    auto* t = new ui::CStaticEx();
    t->Create(this, id, wxRect(at, wxSize(334, 14)));
    t->SetTextColor(fg);
    return t;
  }

  void SetupControls() {
    close_ = new ui::CHoverButton();
    close_->Create(this, kCloseButtonId, "", wxRect(453, 0, 23, 41));
    close_->SetSkinSource(&LoadRejuvoBitmap);
    close_->LoadBitmapIds(IDB_REJUVO_CLOSE_NORMAL, IDB_REJUVO_CLOSE_PRESSED, IDB_REJUVO_CLOSE_HOVER,
                          IDB_REJUVO_CLOSE_DISABLED);
    close_->SetToolTip(wxString::FromUTF8("닫기"));
    close_->Move(453, 0);
    Bind(wxEVT_BUTTON, &CRejuvoDlg::OnStop, this, kCloseButtonId);
    status_ = Line(kStatusLine, wxPoint(44, 118), *wxWHITE);
    status_->SetBkColor(kGrey);
    auto* file_anchor = new wxStaticText(this, 1003, "", wxPoint(114, 156), wxSize(334, 14));
    auto* total_anchor = new wxStaticText(this, 1004, "", wxPoint(114, 184), wxSize(334, 14));
    file_anchor->Hide();  // the bars are painted by the dialog over their places
    total_anchor->Hide();
    file_bar_ = std::make_unique<ui::CSkinProgress>(file_anchor, 100);
    total_bar_ = std::make_unique<ui::CSkinProgress>(total_anchor, 100);
    file_bar_->SetBitmap(LoadRejuvoBitmap(IDB_REJUVO_FILE_BAR));
    total_bar_->SetBitmap(LoadRejuvoBitmap(IDB_REJUVO_TOTAL_BAR));
    file_line_ = Line(kFileNameLine, wxPoint(118, 213), kGrey);
    version_line_ = Line(kVersionLine, wxPoint(118, 242), kGrey);
    for (ui::CStaticEx* t : {file_line_, version_line_}) {
      t->SetSkinSource(&LoadRejuvoBitmap);
      t->SetBackgroundBitmap(IDB_REJUVO_LINE);
    }
    SetLine(kStatusLine, "서버를 찾는 중입니다.");
  }

  void OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.DrawBitmap(background_, 0, 0);
    // The version caption: white, in (287, 15)-(387, 25), cut with an ellipsis.
    dc.SetFont(font_);
    dc.SetTextForeground(*wxWHITE);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    const wxRect caption(287, 15, 100, 10);
    dc.SetClippingRegion(caption.x, caption.y, caption.width, caption.height + 4);
    dc.DrawText(wxControl::Ellipsize(wxString::FromUTF8(caption_), dc, wxELLIPSIZE_END, caption.width), caption.x,
                caption.y);
    dc.DestroyClippingRegion();
    file_bar_->Paint(dc);
    total_bar_->Paint(dc);
  }

  void OnContextMenu(wxContextMenuEvent& e) {
    const wxPoint at = e.GetPosition() == wxDefaultPosition ? wxPoint(0, 0) : ScreenToClient(e.GetPosition());
    if (!InDragArea(at)) return;
    wxMenu menu;
    menu.Append(kAboutCommand, wxString::FromUTF8("Rejuvo 정보(&A)..."));
    PopupMenu(&menu, at);
  }

  void SetLine(int line, const std::string& text) {
    ui::CStaticEx* t = line == kStatusLine ? status_ : line == kFileNameLine ? file_line_ : version_line_;
    t->SetText(text);
    t->Refresh();
  }

  platform::LRESULT Handle(const platform::Message& m) {
    switch (m.msg) {
      case WM_REJUVO_CHECK: OnCheckSelf(); break;
      case WM_REJUVO_SELF_LIST_DONE:
        lists_.Done();
        OnSelfChecked(static_cast<int64_t>(m.wParam));
        break;
      case WM_REJUVO_SUITE_LIST_DONE:
        lists_.Done();
        OnSuiteListLoaded(static_cast<int64_t>(m.wParam));
        break;
      case WM_REJUVO_STATUS: SetLine(static_cast<int>(m.wParam), *m.Payload<std::string>()); break;
      case WM_REJUVO_FILE_BAR: file_bar_->SetPos(static_cast<int32_t>(m.wParam)); break;
      case WM_REJUVO_ACTIVATE: ui::RaiseWithModalBoxes(this); return 1;
      case WM_DOWNLOAD_TOTAL_PROGRESS:
      case WM_DOWNLOAD_PROGRESS:
        if (const auto* r = m.Payload<DownloadRequest>()) {
          file_bar_->SetPos(r->file_percent);
          total_bar_->SetPos(r->total_percent);
        }
        break;
      case WM_REJUVO_DONE:
        if (worker_.joinable()) worker_.join();
        // A file that did not come down leaves the installed one as it was;
        // the user learns why unless a box has told it already.
        VELOR_LOG(text::Format("update worker ended: %d", static_cast<int32_t>(m.lParam)));
        ReportWorkerEnd(static_cast<int32_t>(m.lParam));
        end_code_ = m.lParam != 0 ? wxID_OK : wxID_CANCEL;
        if (nested_ == 0) EndModal(end_code_);
        break;
      default: break;
    }
    return 0;
  }

  // Rejuvo's own list (and the download of a newer Rejuvo) off the window's
  // thread: 2 when the new one is in place for Swapling, 1 when the list
  // named one that did not come, 0 when none is needed or the list failed.
  void OnCheckSelf() {
    const fs::path folder = folder_;
    const auto check = [folder]() -> int64_t {
      CVelorParser& parser = *CVelorParser::GetInstance();
      if (!parser.LoadUpdateList(SelfListUrl(), folder) || !parser.UpdateNeeded) return 0;
      bool swap_ready = false;
      UpdateSelf(parser, folder, &swap_ready);
      return swap_ready ? 2 : 1;
    };
    if (!lists_.Start(target_, WM_REJUVO_SELF_LIST_DONE, check)) OnSelfChecked(check());
  }

  void OnSelfChecked(int64_t result) {
    if (stopped_) return;
    swap_ready_ = result == 2;
    if (swap_ready_) {
      end_code_ = wxID_OK;
      if (nested_ == 0) EndModal(end_code_);
      return;
    }
    OnCheckUpdates();
  }

  void OnCheckUpdates() {
    SetLine(kStatusLine, "업데이트 정보를 확인 중입니다.");
    const fs::path folder = folder_;
    const auto load = [folder]() -> int64_t {
      CVelorParser& parser = *CVelorParser::GetInstance();
      if (!parser.LoadUpdateList(SuiteListUrl(), folder)) return 0;
      return kSuiteListRead | (parser.LoadIntegrationList() ? kIntegrationListRead : 0);
    };
    if (!lists_.Start(target_, WM_REJUVO_SUITE_LIST_DONE, load)) OnSuiteListLoaded(load());
  }

  void OnSuiteListLoaded(int64_t loaded) {
    if (stopped_) return;
    CVelorParser& parser = *CVelorParser::GetInstance();
    if (!(loaded & kSuiteListRead)) {
      ShowMessageBox(kMbOk, kServerFailure);
      target_->Post(WM_REJUVO_DONE, 0, 0);
      return;
    }
    if (!(loaded & kIntegrationListRead)) ShowMessageBox(kMbOk, "이미지 리스트 가져오기 실패");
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

  void ReportWorkerEnd(int32_t result) {
    switch (ClassifyWorkerResult(result)) {
      case WorkerEnd::kServerFailure: Nested([] { ShowMessageBox(kMbOk, kServerFailure); }); break;
      case WorkerEnd::kLocalFailure: Nested([result] { ShowMessageBox(kMbOk, LocalFailureText(result)); }); break;
      case WorkerEnd::kQuiet: break;
    }
  }

  void OnStop(wxCommandEvent&) {
    pause_ = 1;
    int answer = 0;
    Nested([&answer] { answer = ShowMessageBox(kMbOkCancel, "중지하시겠습니까?"); });
    stop_ = answer == kMbResultOk ? 1 : 0;
    pause_ = 0;
    // While a list loads no worker reads the stop flag: the load ends here
    // and the dialog with it, as a stopped download ends it.
    if (stop_ && lists_.Running()) {
      lists_.Stop();
      stopped_ = true;
      target_->Post(WM_REJUVO_DONE, 0, kDownloadStopped);
    }
  }

  // A box of its own over the dialog (the about box, the stop question). The
  // worker may end while it is open: the dialog then ends once the box is
  // closed, since only the innermost modal loop can be left.
  template <class F>
  void Nested(F&& show) {
    ++nested_;
    show();
    --nested_;
    if (nested_ == 0 && end_code_ != 0) EndModal(end_code_);
  }

  fs::path folder_;
  std::string caption_;
  std::shared_ptr<ui::WxMessageTarget> target_;
  wxFont font_;
  wxBitmap background_;
  ui::CHoverButton* close_ = nullptr;
  ui::CStaticEx* status_ = nullptr;
  ui::CStaticEx* file_line_ = nullptr;
  ui::CStaticEx* version_line_ = nullptr;
  std::unique_ptr<ui::CSkinProgress> file_bar_, total_bar_;
  platform::WorkerCall lists_;  // the two lists' loads, one after the other
  bool stopped_ = false;        // stopped while a list loaded
  bool swap_ready_ = false;
  std::thread worker_;
  std::atomic<int32_t> stop_{0}, pause_{0};
  int nested_ = 0;    // boxes open over the dialog
  int end_code_ = 0;  // set once the worker has ended
  ui::CaptionDrag drag_;
};

// The application object: the order of the start-up and the restart chain.
class CRejuvoApp : public wxApp {
 public:
  bool OnInit() override {
    velor::ui::ReportFailedChecksOnStderr();
    SetAppName("VELOR_SUITE_MANAGER");
    SetClassName(kLauncherClass);
    return true;
  }

  // The whole run; the run result decides what ExitInstance starts. An
  // exception anywhere in it is shown with its own message and ends the
  // start: nothing is started after it.
  void InitInstance() {
    try {
      Run();
    } catch (const std::exception& e) {
      run_result_ = kRunNone;
      ShowMessageBox(kMbOk, ExceptionText(e.what()));
    }
  }

  void ExitInstance() {
    mutex_.reset();  // Startdeck takes it next
    if (run_result_ == kRunOk) StartWithSuiteToken(folder_, kStartdeckProgram);
    else if (run_result_ == kRunSwap) StartWithSuiteToken(folder_, kSwaplingProgram);
    message_boxes_.reset();
    CVelorParser::DestroyInstance();
  }

 private:
  void Run() {
    if (!CheckSingleInstance()) return;
    RemoveStaleStaging(folder_);
    message_boxes_ = std::make_unique<ui::CMessageBoxHost>();
    if (!CheckWindowsVersion()) return;
    // The window comes up where the launcher's own window would be found: a
    // second start brings it to the front. Its own update and the suite's
    // run under it.
    auto* dlg = new CRejuvoDlg(folder_);
    auto server = platform::EndpointServer::Listen(platform::EndpointForClass(kLauncherClass),
                                                   platform::ForwardToTarget(dlg->target(), WM_REJUVO_ACTIVATE));
    SetTopWindow(dlg);
    dlg->Show();
    const bool ok = dlg->ShowModal() == wxID_OK;
    if (dlg->swap_ready())
      run_result_ = kRunSwap;
    else
      run_result_ = ok ? kRunOk : kRunCancel;
    dlg->CloseTarget();  // a request still arriving is answered at once
    server.reset();
    dlg->Destroy();
  }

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
  velor::ScopedAppLog log;  // VELOR_LOG=1: trace lines on standard error
  VELOR_LOG("Rejuvo 시작");
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) return 1;
  auto* app = static_cast<velor::selfupgrade::CRejuvoApp*>(wxTheApp);
  app->InitInstance();
  app->ExitInstance();
  wxTheApp->OnExit();
  wxEntryCleanup();
  return 0;
}
