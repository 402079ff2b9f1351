#include "upgrader/MapwrightDlg.h"

#include <wx/dcbuffer.h>
#include <wx/evtloop.h>
#include <wx/settings.h>

#include "common/ui/TopLevel.h"
#include "common/device/AppState.h"
#include "common/device/FileManager.h"
#include "common/platform/endpoint.h"
#include "common/platform/text.h"
#include "common/service/LogManager.h"
#include "common/service/MessageBox.h"
#include "common/service/UserInfo.h"
#include "common/ui/ButtonEx.h"
#include "common/ui/Skin.h"
#include "common/ui/WindowPlace.h"
#include "common/ui/WxMessageTarget.h"
#include "upgrader/DlgManger.h"
#include "upgrader/ManagerStart.h"
#include "upgrader/MapwrightSkin.h"
#include "upgrader/Painting.h"
#include "upgrader/Startup.h"
#include "upgrader/WaitPopup.h"
#include "upgrader/WxPage.h"
#include "common/device/BackupSet.h"
#include "common/device/SetupInfo.h"
#include "upgrader/pages/CompleteDlg.h"
#include "upgrader/pages/SelectNaviDlg.h"
#include "upgrader/pages/UpgradeDlg.h"

namespace velor::upgrader {

namespace {

constexpr int kWidth = 447, kHeight = 517;
constexpr int kDragHeight = 41;

void Log(const std::string& line) {
  if (LogManager* log = AppLog()) log->WriteLine(line);
}

}  // namespace

// ---- the close roads over the window and the singletons ----

class CMapwrightDlg::CloseHost : public ICloseHost {
 public:
  explicit CloseHost(CMapwrightDlg& d) : d_(d) {}
  bool Formatting() override {
    CAppState* state = CAppState::GetInstance();
    return state && state->m_bDoFormatting.load() != 0;
  }
  int32_t Step() override {
    CUserInfo* user = CUserInfo::GetInstance();
    return user ? user->upgrade_step.load() : kStepSelection;
  }
  int Ask(int kind, const std::string& text) override { return ShowMessageBox(kind, text); }
  void ShowWait(const std::string& text) override {
    if (CDlgManger* m = CDlgManger::Instance()) m->ShowWaitMessage(nullptr, text);
  }
  bool WaitVisible() override {
    CDlgManger* m = CDlgManger::Instance();
    return m && m->IsWaitMessageVisible();
  }
  void HideWait() override {
    if (CDlgManger* m = CDlgManger::Instance()) m->HideWaitMessage();
  }
  void Log(const std::string& line) override { upgrader::Log(line); }
  void SetMessageOpen(int32_t on) override {
    if (CUserInfo* user = CUserInfo::GetInstance()) user->pause = on;
  }
  void SetStop(int32_t on) override {
    if (CUserInfo* user = CUserInfo::GetInstance()) user->stop = on;
  }
  void CompletionShutdown() override {
    CDlgManger* m = CDlgManger::Instance();
    if (m && m->complete_page()) m->complete_page()->EndOfRunShutdown();
  }
  void WhenWorkersEnded(std::function<void()> then) override { CheckEndofThreadThen(std::move(then)); }
  void EndDialog(int code) override { d_.EndDialog(code); }

 private:
  CMapwrightDlg& d_;
};

// The upgrade page as the dialog manager drives it.
class UpgradePage : public WxPage<CUpgradeDlg, IUpgradePage> {
 public:
  using WxPage::WxPage;
  void StartBackup(int32_t install_type) override {
    if (window()) window()->StartBackup(install_type);
  }
  void StartJobs(int32_t install_type) override {
    if (window()) window()->StartJobs(install_type);
  }
  void SetBackupDone(int32_t done) override {
    if (window()) window()->SetBackupDone(done);
  }
  bool WorkerStarted(int worker) const override { return window() && window()->WorkerStarted(worker); }
  std::optional<int32_t> WorkerExitCode(int worker) const override {
    return window() ? window()->WorkerExitCode(worker) : std::nullopt;
  }
  void SendTimer(int timer_id) override {
    if (window()) window()->SendTimer(timer_id);
  }
  void StartPageTimer(int timer_id, int period_ms) override {
    if (window()) window()->StartPageTimer(timer_id, period_ms);
  }
  bool HasAdView() const override { return window() && window()->has_ad_view(); }
  void CreateAdView() override {
    if (window()) window()->ShowAdView();
  }
  void ShowAdView(bool show) override {
    if (window()) window()->ShowAdViewWindow(show);
  }
  void StopWorkers() override {
    if (window()) window()->ShutdownPool();
  }
  int32_t BackupDone() const override { return window() ? window()->BackupDone() : 0; }
};

// The three pages of the program.
class CMapwrightDlg::PageFactory : public IPageFactory {
 public:
  explicit PageFactory(CMapwrightDlg& dialog) : dialog_(dialog) {}
  std::unique_ptr<IPage> MakeSelectPage() override {
    return std::make_unique<WxPage<wxWindow>>(new CSelectNaviDlg(&dialog_));
  }
  std::unique_ptr<IUpgradePage> MakeUpgradePage() override {
    auto* page = new CUpgradeDlg(&dialog_);
    CMapwrightDlg& d = dialog_;
    page->on_step_done = [](int32_t code) {
      if (CDlgManger* m = CDlgManger::Instance()) m->NextStep(code);
    };
    page->on_enable_close = [&d] {
      if (d.close_) d.close_->Enable(true);
    };
    page->on_show_complete = [](int32_t code) {
      if (CDlgManger* m = CDlgManger::Instance()) m->ShowPage(code, kPageComplete);
    };
    // Not from inside the page's own handler: the pages go on the next step.
    page->on_end_program = [&d] {
      d.CallLater(0, [&d] {
        if (CDlgManger* m = CDlgManger::Instance()) m->DestroyPages();
        d.EndDialog(1);
      });
    };
    page->on_recompute_backup_set = [] { RecomputeBackupSet(); };
    return std::make_unique<UpgradePage>(page);
  }
  std::unique_ptr<ICompletePage> MakeCompletePage() override {
    auto* page = new CCompleteDlg(&dialog_);
    CCompleteDlg::Hooks hooks;
    hooks.stop_upgrade_workers = [] {
      CDlgManger* m = CDlgManger::Instance();
      if (m && m->upgrade_page()) m->upgrade_page()->StopWorkers();
    };
    hooks.upgrade_backup_done = []() -> int32_t {
      CDlgManger* m = CDlgManger::Instance();
      return m && m->upgrade_page() ? m->upgrade_page()->BackupDone() : 0;
    };
    hooks.manager_exit = [target = dialog_.target_] { target->Post(WM_MANAGER_EXIT); };
    page->SetHooks(std::move(hooks));
    return std::make_unique<CompletePage>(page);
  }

 private:
  CMapwrightDlg& dialog_;
};

struct CMapwrightDlg::LaterStep : wxTimer {
  std::function<void()> fn;
  bool done = false;
  void Notify() override {
    done = true;
    auto f = std::move(fn);
    if (f) f();
  }
};

// ---- window ----

CMapwrightDlg::CMapwrightDlg() : close_host_(std::make_unique<CloseHost>(*this)) {
  AddMapwrightSkin();
  Create(nullptr, wxID_ANY, wxString::FromUTF8(kAppTitle), wxPoint(0, 0), wxSize(kWidth, kHeight),
         wxBORDER_NONE | wxFRAME_SHAPED);
  // The program icon 128, big and small.
  ui::SetProgramIcon(this, 128);
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  target_ = ui::MakeWindowTarget(this, [this](const platform::Message& m) { return OnMessage(m); });
  OnInitDialog();
}

CMapwrightDlg::~CMapwrightDlg() {
  for (auto& step : later_) step->Stop();
  Shutdown();
}

platform::TargetHandle CMapwrightDlg::target() const { return target_; }

void CMapwrightDlg::OnInitDialog() {
  SetTitle(wxString::FromUTF8(kAppTitle));
  ui::SetUpSkinnedFont(resource_font_, caption_font_);
  SetSize(kWidth, kHeight);
  // The caption is in the first paint: a caption set once the window was on
  // the screen had the whole window painted a second time for it.
  if (CFileManager* fm = CFileManager::GetInstance()) fm->GetVersionText();  // "(v.x,y,z)" in the state
  if (CAppState* state = CAppState::GetInstance()) caption_ = CaptionText(state->version_display_text);

  // The manager's windows: this dialog, the wait popup.
  CDlgManger* manager = CDlgManger::GetInstance();
  if (!manager->ops()) manager->SetOps(MakeDeviceWorkflowOps());
  manager->SetMainDialog(this);
  if (!manager->WaitPopup()) {
    auto popup = std::make_unique<WxWaitPopup>();
    popup->SetDefaultOwner(this);
    manager->SetWaitPopup(std::move(popup));
  }
  manager->Install();
  manager->ShowWaitMessage(nullptr, kWaitLoading);

  // The saved position, when both coordinates are 0 or more.
  applied_position_ = wxPoint(0, 0);
  if (CUserInfo* user = CUserInfo::GetInstance()) {
    const auto [x, y] = user->settings.GetWindowPos();
    if (x >= 0 && y >= 0) applied_position_ = wxPoint(x, y);
  }
  applied_position_ = ui::FitToWorkArea(wxRect(applied_position_, GetSize())).GetPosition();
  Move(applied_position_);

  minimise_ = new ui::CButtonEx();
  minimise_->Create(this, IDC_MINIMISE, wxRect(397, 10, 14, 14));
  minimise_->SetBitmaps(IDB_MINIMISE_NORMAL, IDB_MINIMISE_HOVER, IDB_MINIMISE_PRESSED, IDB_MINIMISE_NORMAL);
  close_ = new ui::CButtonEx();
  close_->Create(this, IDC_CLOSE, wxRect(417, 10, 14, 14));
  close_->SetBitmaps(ui::IDB_CLOSE_NORMAL, ui::IDB_CLOSE_HOVER, ui::IDB_CLOSE_PRESSED, ui::IDB_CLOSE_NORMAL);
  for (auto [button, caption] : {std::pair{minimise_, "최소화"}, std::pair{close_, "닫기"}}) {
    button->SetCursorId(ui::IDC_SKIN_HAND);
    button->SetCaption(caption);
    button->SetTextColors(true, false);
    button->SetTextStyle(true);
  }

  SetShape(ui::RoundedRegion(GetClientSize(), 3));
  drag_.Attach(this, [this](const wxPoint& p) { return p.y >= 0 && p.y < kDragHeight && p.x >= 0 && p.x < GetSize().x; });

  Bind(wxEVT_PAINT, &CMapwrightDlg::OnPaint, this);
  Bind(wxEVT_BUTTON, &CMapwrightDlg::OnButton, this);
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
    if (e.GetKeyCode() == WXK_ESCAPE)
      RequestClose(CloseSource::kEscape);
    else
      e.Skip();
  });
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
    if (!e.CanVeto()) {
      e.Skip();
      return;
    }
    e.Veto();
    RequestClose(CloseSource::kWindowManager);
  });

  endpoint_ = platform::EndpointServer::Listen(platform::EndpointForClass(kWindowClass),
                                               platform::ForwardToTarget(target_, WM_ACTIVATE_TOOL));
  target_->Post(WM_MANAGER_START);
}

int CMapwrightDlg::Run() {
  const int code = ShowModal();
  Shutdown();
  Log("!!CMapwrightDlg::PostNcDestroy()!!");
  CAppState* state = CAppState::GetInstance();
  CUserInfo* user = CUserInfo::GetInstance();
  Log(text::Format("Upgrade End - AppVersion : %s, UpgradeType : %d",
                   state ? state->version_display_text.c_str() : "", user ? user->upgrade_type.load() : 0));
  Log("!!CMapwrightDlg::PostNcDestroy()!!");
  return code;
}

platform::LRESULT CMapwrightDlg::OnMessage(const platform::Message& m) {
  switch (m.msg) {
    case WM_MANAGER_START:
      own_loop_ = wxEventLoopBase::GetActive();  // the first message runs in the window's own loop
      OnManagerStart();
      return 0;
    case WM_MANAGER_EXIT:
      OnManagerExit();
      return 0;
    case WM_MEMBER_LIST_DONE:
      member_list_.Done();
      OnMemberListDone(static_cast<int>(m.wParam));
      return 0;
    case WM_STEP_WORK_DONE:
      step_work_.Done();
      OnStepWorkDone(static_cast<int64_t>(m.wParam));
      return 0;
    case WM_ACTIVATE_TOOL:
      Activate();
      return 1;
    case platform::WM_SYSCOMMAND:
      if (m.wParam == platform::SC_CLOSE) RequestClose(CloseSource::kWindowManager);
      return 0;
    default:
      return 0;
  }
}

void CMapwrightDlg::OnManagerStart() {
  CDlgManger* manager = CDlgManger::GetInstance();
  PageFactory factory(*this);
  manager->CreatePages(factory);
  manager->SetCurrentSlot(0);
  manager->ShowPage(0, kPageDeviceSelection);
  // The loading text was shown before the window was placed and shown: it
  // comes over the window now that the window is on screen.
  if (auto* popup = dynamic_cast<WxWaitPopup*>(manager->WaitPopup())) popup->PlaceOver(this);

  // The card and member search: the card here (it may ask the member), the
  // member's list on the worker, its end in OnMemberListDone.
  if (!SearchCardForStart(target_)) {
    StartFailed();
    return;
  }
  if (!member_list_.Start(target_, WM_MEMBER_LIST_DONE, [] { return FetchMemberList(); }))
    OnMemberListDone(FetchMemberList());  // no thread to be had: the fetch waits here
}

void CMapwrightDlg::OnMemberListDone(int fetched) {
  if (closing_) return;  // the window is going: nothing more to fill
  CDlgManger* manager = CDlgManger::GetInstance();
  if (MemberListFetched(fetched)) {
    Refresh(false);
    auto* adapter = dynamic_cast<WxPage<wxWindow>*>(manager->select_page());
    auto* page = adapter ? dynamic_cast<CSelectNaviDlg*>(adapter->window()) : nullptr;
    CUserInfo* user = CUserInfo::GetInstance();
    if (page) page->OnMemberListReady(user ? user->device_index : 0);
    return;
  }
  StartFailed();
}

void CMapwrightDlg::StartFailed() {
  if (closing_) return;
  ShowMessageBox(kMbOk, kNoDeviceInfo);
  CDlgManger::GetInstance()->DestroyPages();
  EndDialog(1);
}

void CMapwrightDlg::OnManagerExit() {
  Log("종료3 - CMapwrightDlg.");
  EndDialog(1);
}

void CMapwrightDlg::EndDialog(int code) {
  if (closing_) return;
  closing_ = true;
  EndWhenOutermost(code);
}

// A modal box or dialog still open over the window runs its own loop: ending
// this dialog's loop from inside it would end the inner one instead. The end
// waits (timer steps) until the window's own loop runs again.
void CMapwrightDlg::EndWhenOutermost(int code) {
  if (own_loop_ && wxEventLoopBase::GetActive() != own_loop_) {
    CallLater(20, [this, code] { EndWhenOutermost(code); });
    return;
  }
  if (IsModal())
    EndModal(code);
  else
    SetReturnCode(code);
}

void CMapwrightDlg::CallLater(int ms, std::function<void()> fn) {
  later_.remove_if([](const std::unique_ptr<LaterStep>& s) { return s->done; });
  auto step = std::make_unique<LaterStep>();
  step->fn = std::move(fn);
  step->StartOnce(ms);
  later_.push_back(std::move(step));
}

// The page on show takes no input while the work runs (what it would change
// is what the work reads). The wait popup stands over it from the first work
// of a series to the last, whoever showed it first (Next shows it at once):
// the steps' dialogs hide it as the message box does.
void CMapwrightDlg::RunOffThread(std::function<int64_t()> work, std::function<void(int64_t)> then) {
  if (closing_) return;  // the window is going: the steps end here
  if (!step_work_.Start(target_, WM_STEP_WORK_DONE, work)) {
    then(work());  // no thread to be had: the work waits here
    return;
  }
  step_then_ = std::move(then);
  CDlgManger* manager = CDlgManger::Instance();
  if (!manager) return;
  IPage* page = manager->current_page() ? manager->current_page() : manager->select_page();
  if (!manager->IsWaitMessageVisible()) manager->ShowWaitMessage(page, kWaitPreparing);
  step_popup_ = true;
  wxWindow* w = WindowOf(page);
  if (wxWindow* before = step_disabled_.get(); before && before != w) before->Enable();
  if (w) w->Disable();
  step_disabled_ = w;
}

void CMapwrightDlg::OnStepWorkDone(int64_t result) {
  auto then = std::move(step_then_);
  step_then_ = nullptr;
  if (closing_ || !then) return;
  then(result);
  // The series has ended when what followed started no further work: the
  // page takes input again (when the member is sent back to it) and the
  // popup shown for the works goes.
  CDlgManger* manager = CDlgManger::Instance();
  if (closing_ || step_work_.Running() || !manager) return;
  if (wxWindow* w = step_disabled_.get()) w->Enable();
  step_disabled_ = nullptr;
  if (step_popup_ && manager->IsWaitMessageVisible()) manager->HideWaitMessage();
  step_popup_ = false;
}

void CMapwrightDlg::RequestClose(CloseSource source) {
  if (closing_) return;
  upgrader::RequestClose(*close_host_, source);
}

void CMapwrightDlg::Activate() {
  Log("다른 실행 요청 - CMapwrightDlg::Activate.");
  Iconize(false);
  Show();
  Raise();
  // The wait popup stays over the window, the modal box over both.
  if (CDlgManger* manager = CDlgManger::Instance())
    if (auto* popup = dynamic_cast<WxWaitPopup*>(manager->WaitPopup())) popup->KeepOnTop();
  // The modal box (or dialog) open over the window comes up too.
  for (wxWindow* w : wxTopLevelWindows) {
    auto* dialog = dynamic_cast<wxDialog*>(w);
    if (dialog && dialog != this && dialog->IsShown() && dialog->IsModal()) dialog->Raise();
  }
}

void CMapwrightDlg::OnButton(wxCommandEvent& e) {
  switch (e.GetId()) {
    case IDC_CLOSE:
      RequestClose(CloseSource::kButton);
      break;
    case IDC_MINIMISE:
      Enable();
      Iconize(true);
      break;
    default:
      e.Skip();
  }
}

void CMapwrightDlg::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  const wxBitmap bg = ui::LoadSkinBitmap(IDB_MAIN_BACKGROUND);
  if (bg.IsOk()) {
    // Not under the page on show, which paints all of its part: the whole
    // background went to the display again at every paint of the window.
    wxRegion clip(wxRect(0, 0, bg.GetWidth() - 1, bg.GetHeight() - 1));
    CDlgManger* manager = CDlgManger::Instance();
    wxWindow* page = manager ? WindowOf(manager->current_page()) : nullptr;
    if (page && page->IsShown()) clip.Subtract(page->GetRect());
    dc.SetDeviceClippingRegion(clip);
    dc.DrawBitmap(bg, 0, 0);
    dc.DestroyClippingRegion();
  }
  dc.SetFont(FaceAt(caption_font_, 9, 400));
  dc.SetTextForeground(wxColour(251, 212, 210));
  dc.SetBackgroundMode(wxTRANSPARENT);
  // Cut at the sides only: the caption's descenders reach below its box.
  DrawLine(dc, caption_, wxRect(wxPoint(10, 12), wxPoint(209, 23)), true, false);
}

void CMapwrightDlg::Shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  // The window's thread waits below for the threads that may be waiting for
  // it: a second start's request in the endpoint's thread (sent on to this
  // window, which no longer handles messages once its loop has ended), a
  // worker's. Closed, the window answers them at once with 0; the endpoint's
  // thread would otherwise never end, nor the program with it.
  if (target_) target_->Close();
  // A fetch still waiting on the host ends at once; nothing that follows a
  // work runs any more.
  member_list_.Stop();
  step_work_.Stop();
  step_then_ = nullptr;
  endpoint_.reset();
  for (auto& step : later_) step->Stop();
  if (CDlgManger* manager = CDlgManger::Instance()) {
    if (manager->IsWaitMessageVisible()) manager->HideWaitMessage();
    manager->DestroyPages();
  }
  CDlgManger::DeleteInstance();
  // The position is written only when the window moved, so a run that ends
  // where it began leaves the settings file as it was.
  CUserInfo* user = CUserInfo::GetInstance();
  const wxPoint pos = GetPosition();
  if (user && user->settings.Open() && pos != applied_position_) user->settings.SaveWindowPos(pos.x, pos.y);
}

}  // namespace velor::upgrader
