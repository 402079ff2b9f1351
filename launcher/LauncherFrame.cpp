#include "launcher/LauncherFrame.h"

#include <wx/app.h>
#include <wx/dcbuffer.h>
#include <wx/region.h>

#include <algorithm>

#include "common/platform/folders.h"
#include "common/platform/version_info.h"
#include "common/service/LogManager.h"
#include "common/service/MessageBox.h"
#include "common/service/SuiteSettings.h"
#include "common/service/VelorParser.h"
#include "common/ui/HoverButton.h"
#include "common/ui/SplashScreenEx.h"
#include "common/ui/TopLevel.h"
#include "common/ui/VELORCheckBox.h"
#include "common/ui/VMHtmlView.h"
#include "launcher/LauncherContext.h"
#include "launcher/LauncherDevices.h"
#include "launcher/LauncherControls.h"
#include "launcher/LauncherSkin.h"
#include "launcher/LiveUpdateProcess.h"
#include "launcher/MemberDevices.h"
#include "launcher/MemberLogin.h"
#include "launcher/MemberPages.h"
#include "launcher/ToolStart.h"
#include "launcher/VelorConfigDlg.h"

namespace velor::launcher {
namespace {

constexpr const char* kAdPagePath = "/_Menu/Datadeck/Note/AutoPopUpManager.asp";

const ButtonSpec kButtons[] = {
    {IDC_EDIT_MEMBER, LtrbRect(105, 156, 210, 206), 357, 359, 361, 357, "정보수정 페이지 열기"},
    {IDC_MEMBER_HOME, LtrbRect(210, 156, 315, 206), 362, 364, 363, 362, "MY 벨로르 페이지 열기"},
    {IDC_SETTINGS, LtrbRect(315, 156, 419, 206), 365, 366, 369, 365, "환경설정 실행"},
};
const ButtonSpec kButtonsAfterEdits[] = {
    {IDC_LOGIN, LtrbRect(278, 59, 390, 136), 370, 371, 372, 370, "로그인 실행"},
    {IDC_JOIN, LtrbRect(315, 144, 373, 155), 476, 446, 445, 476, "회원가입 실행"},
};
const ButtonSpec kButtonsAfterBoxes[] = {
    {IDC_CHANGE_DEVICE, LtrbRect(310, 109, 400, 145), 398, 399, 400, 398, "단말기 변경"},
    {IDC_LOGOUT, LtrbRect(350, 62, 396, 73), 401, 403, 404, 401, "로그아웃 실행"},
    {IDC_START_MAPWRIGHT, LtrbRect(1, 207, 418, 337), 405, 406, 408, 409, "내비게이션 업그레이드 실행"},
    {IDC_START_CAMWARDEN, LtrbRect(1, 338, 418, 468), 410, 411, 412, 413, "블랙박스 업그레이드 실행"},
    {IDC_STOCKROOM_FIRMWARE, LtrbRect(1, 469, 209, 599), 472, 464, 465, 466, "펌웨어 업그레이드 실행"},
    {IDC_STOCKROOM_CONTENTS, LtrbRect(210, 469, 418, 599), 475, 468, 469, 471, "부가컨텐츠 다운로드 실행"},
};

ui::CheckBoxPictures CompactBoxPictures() {
  ui::CheckBoxPictures p;
  p.checked = 432;
  p.unchecked = 434;
  return p;
}

}  // namespace

CLauncherFrame::CLauncherFrame(DeviceHooks hooks)
    : hooks_(std::move(hooks)), painter_(this, LauncherDialogPictures()), pending_timer_(this, kLoginPendingTimer),
      lock_out_timer_(this, kLockOutTimer) {
  CLauncherContext* context = CLauncherContext::GetInstance(nullptr, &session_);
  context->session = &session_;
  std::string folder = platform::ProgramFolder().string();
  if (!folder.empty() && folder.back() != '/') folder += '/';
  context->program_folder = folder;
}

CLauncherFrame::~CLauncherFrame() {
  if (target_) target_->Close();
  dashcams_.Stop();  // a list still waiting on the host ends at once
  integration_.Stop();
  session_end_.Stop();
  // A search may wait on a box this thread has not shown yet; it gets the
  // closed box's answer instead of waiting on us while we wait on it.
  CloseMessageBoxHost();
  devices_.reset();  // a running search ends before the context goes
  tray_.reset();
  CLauncherContext::DestroyInstance();
}

bool CLauncherFrame::request_pending() {
  std::lock_guard<std::mutex> lock(request_lock_);
  return !request_threads_.empty();
}

bool CLauncherFrame::CreateLauncher() {
  // Step 7 of the start: the popup at (0, 0), 420 x 718.
  if (!wxFrame::Create(nullptr, wxID_ANY, wxString::FromUTF8(kWindowTitle), wxPoint(0, 0),
                       wxSize(kFrameWidth, kFrameHeight),
                       wxFRAME_SHAPED | wxBORDER_NONE | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLIP_CHILDREN))
    return false;
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  InstallLauncherSkin();
  target_ = ui::MakeWindowTarget(this, [this](const platform::Message& m) { return OnMessage(m); });
  CLauncherContext* context = CLauncherContext::GetInstance();
  context->main_window = target_;
  AttachDevicePart();

  // 1. The settings store.
  if (!LauncherSettings().Open()) return false;
  // 2. The embedded font, published as the caption font.
  font_.LoadFromResource();
  // 4. The elevation of the process, written to the trace.
  {
    WriteElevationTrace(wxGetUserId().utf8_string().substr(0, 255));
  }
  // 5. A running Plugwatch is asked to close.
  ClosePlugwatch();
  // 6. The frame painter.
  painter_.LoadBitmaps();
  // 7. The wait window, hidden.
  wait_ = new ui::CSplashScreenEx;
  wait_->Create(this, "", 0, ui::CSplashScreenEx::CSS_FADEIN | ui::CSplashScreenEx::CSS_FADEOUT |
                                 ui::CSplashScreenEx::CSS_CENTERSCREEN);
  wait_->SetBitmap(435, wxColour(255, 0, 255));
  wait_->SetTextFont("나눔고딕", 100);
  wait_->SetTextRect(wxRect(10, 60, 281, 44));
  wait_->SetTextColor(wxColour(0x50, 0x50, 0x50));
  wait_->SetTextFormat(5);
  // 8. The App Paths entry of Rejuvo.
  RegisterRejuvoAppPath();
  // 9. The version text from the program's own version note.
  if (auto info = platform::ReadFileVersionInfo("/proc/self/exe")) {
    const auto v = info->strings.find("FileVersion");
    if (v != info->strings.end() && !v->second.empty()) skin_.version_text = "( v. " + v->second + " )";
  }
  // 10. No remembered password copy yet.
  session_.last_coded_password.clear();
  // 11. The window skin.
  skin_.program_folder = context->program_folder;
  if (!skin_.Load()) return false;
  // 12. The controls.
  if (!CreateControls()) return false;
  // 13. The service's integration list: read on a worker once the window is
  // on show (below), so that a host that does not answer holds no window.
  // 14. Logged out, then the settings values and the automatic login.
  ApplyLoginState();
  PrepareSettings();
  // 15. The ad view: made once the window is on the screen (below).
  // 16. Centred, in front.
  CentreOnScreen();
  // 17. The tray icon. A desktop without a tray keeps the launcher going.
  tray_ = std::make_unique<CTrayIcon>(this);
  if (!tray_->Add("Startdeck", LauncherIcon(), kTrayIconId)) {
    VELOR_LOG("Startdeck: no notification area on this desktop, running without the tray icon");
    STARTDECK_TRACE("no notification area: running without the tray icon");
  }
  // 19. The autorun policy and the start-up drive scan.
  if (hooks_.apply_autorun_policy) hooks_.apply_autorun_policy();
  ui::SetProgramIcon(this, 486);

  Bind(wxEVT_PAINT, &CLauncherFrame::OnPaint, this);
  caption_drag_.Attach(this, [](const wxPoint& p) { return wxRect(0, 0, kFrameWidth, kDragBandHeight).Contains(p); });
  Bind(wxEVT_CHAR_HOOK, &CLauncherFrame::OnCharHook, this);
  Bind(ui::EVT_HTMLVIEW_READY, &CLauncherFrame::OnHtmlViewReady, this);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { OnCommandId(e.GetId()); });
  Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& e) { OnCommandId(e.GetId()); });
  Bind(wxEVT_MENU, [this](wxCommandEvent& e) { OnCommandId(e.GetId()); });
  Bind(wxEVT_TIMER, [this](wxTimerEvent& e) {
    if (e.GetId() == kLockOutTimer) OnLockOutTick();
  });
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) {
    OnDestroySteps();
    Destroy();
  });
  Show();
  // GTK settles a borderless window's size when it maps it: the window
  // keeps 420 x 718 on every display.
  SetSize(kFrameWidth, kFrameHeight);
  CentreOnScreen();
  // 20. The rounded outline: the corner pixels are cut away.
  wxRegion shape(0, 0, kFrameWidth, kFrameHeight);
  for (const wxPoint p : {wxPoint(0, 0), wxPoint(kFrameWidth - 1, 0), wxPoint(0, kFrameHeight - 1),
                          wxPoint(kFrameWidth - 1, kFrameHeight - 1)})
    shape.Subtract(wxRect(p, wxSize(1, 1)));
  SetShape(shape);
  Raise();
  // The browser engine takes longer to start than the whole window: the
  // login window appears first, and the ad view (hidden until its page has
  // loaded) is made once the window has been painted (see OnPaint).
  ad_view_due_ = true;
  StartIntegrationList();
  return true;
}

void CLauncherFrame::StartIntegrationList() {
  // The worker fills a reader of its own; the window's thread takes its lists
  // over into the process's parser, which the window's thread alone writes.
  auto read = std::make_shared<CVelorParser>();
  if (!integration_.Start(target_, WM_INTEGRATION_LIST_DONE, [read] { return read->LoadIntegrationList() ? 1 : 0; })) {
    VELOR_LOG("Startdeck: the integration list cannot be read: no worker");
    return;
  }
  integration_read_ = std::move(read);
}

void CLauncherFrame::OnIntegrationListDone(bool read) {
  integration_.Done();
  const std::shared_ptr<CVelorParser> from = std::exchange(integration_read_, nullptr);
  CVelorParser* to = CLauncherContext::GetInstance()->parser;
  if (!read || !from) {
    VELOR_LOG("Startdeck: the integration list was not read");
    return;
  }
  VELOR_LOG(text::Format("Startdeck: the integration list was read, %zu notices", from->ScrollNewsList.size()));
  if (to == nullptr) return;
  to->ScrollNewsList = std::move(from->ScrollNewsList);
  to->PdaImageList = std::move(from->PdaImageList);
  to->TopNewsList = std::move(from->TopNewsList);
  to->CheckSpeed = from->CheckSpeed;
}

void CLauncherFrame::CreateAdView() {
  if (ad_view_ || destroyed_steps_run_) return;
  ad_view_ = new ui::CVMHtmlView(ui::LauncherHtmlViewConfig());
  const bool browser = ad_view_->Create(this, IDC_AD_VIEW, wxRect(1, 600, 418, 116));
  if (browser) ad_view_->SetRegisterAsDropTarget(false);
  // Without a browser the view's failed start tells the window every second.
  ad_view_->OpenPage(ad_view_->WatchedUrl() + "?" + kAdQuery);
  if (browser) ad_view_->SetSize(wxRect(1, 600, 418, 116));
}

void CLauncherFrame::AttachDevicePart() {
  devices_ = std::make_unique<CLauncherDevices>(*this);
  devices_->FillHooks(hooks_);
}

bool CLauncherFrame::CreateControls() {
  // The caption buttons: close 11 pixels from the right, minimise left of it.
  {
    auto* close = new ui::CHoverButton;
    if (!close->Create(this, IDC_CLOSE, "")) return false;
    close->LoadBitmapIds(347, 350, 348, 347);
    const wxSize cs = close->GetSize();
    close->Move(kFrameWidth - 11 - cs.x, 10);
    close->SetCaption("닫기");
    auto* minimise = new ui::CHoverButton;
    if (!minimise->Create(this, IDC_MINIMIZE, "")) return false;
    minimise->LoadBitmapIds(387, 389, 388, 387);
    minimise->Move(kFrameWidth - 11 - cs.x - 1 - minimise->GetSize().x, 10);
    minimise->SetCaption("최소화");
  }
  for (const ButtonSpec& s : kButtons)
    if (!CreateSpecButton(this, s)) return false;
  auto edit = [this](int id, const wxRect& r, bool password, int index) {
    auto* e = new CEditControlEx;
    if (!e->Create(this, id, r, password)) return false;
    ui::LogFont lf;
    lf.lfHeight = 14;
    lf.lfWeight = 700;
    lf.lfFaceName = "굴림";
    e->SetFont(ui::MakeFont(lf));
    e->SetBackgroundColor(*wxWHITE);
    e->SetTextColours(*wxBLACK, wxColour(144, 144, 144));
    e->index = index;
    e->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { OnLogin(); });
    return true;
  };
  // The edits sit inside their field frames.
  if (!edit(IDC_ID_EDIT, LtrbRect(40, 69, 260, 95).Deflate(0, 3), false, 0)) return false;
  if (!edit(IDC_PASSWORD_EDIT, LtrbRect(40, 108, 260, 134).Deflate(0, 3), true, 1)) return false;
  for (const ButtonSpec& s : kButtonsAfterEdits)
    if (!CreateSpecButton(this, s)) return false;
  // The check boxes, checked as the saved options say.
  const SavedLogin saved = LoadSavedLogin(LauncherSettings(), session_);
  const struct {
    int id;
    wxRect rect;
    bool on;
  } boxes[] = {{IDC_SAVE_ID, LtrbRect(30, 166, 44, 180), saved.save_id},
               {IDC_SAVE_PASSWORD, LtrbRect(135, 166, 149, 180), saved.save_password},
               {IDC_AUTO_LOGIN, LtrbRect(250, 166, 264, 180), saved.auto_login}};
  for (const auto& b : boxes) {
    auto* box = new ui::CVELORCheckBox(CompactBoxPictures());
    if (!box->Create(b.rect, b.id, this)) return false;
    box->SetCheck(b.on ? ui::BST_CHECKED : ui::BST_UNCHECKED);
  }
  SetEditText(IDC_ID_EDIT, session_.user_id);
  SetEditText(IDC_PASSWORD_EDIT, session_.password);
  for (const ButtonSpec& s : kButtonsAfterBoxes)
    if (!CreateSpecButton(this, s)) return false;
  // The change-device button waits for a device search.
  SetButtonEnabled(IDC_CHANGE_DEVICE, false);
  FindWindow(IDC_CHANGE_DEVICE)->Hide();
  return true;
}

void CLauncherFrame::SetButtonEnabled(int id, bool enabled) {
  if (auto* b = dynamic_cast<ui::CHoverButton*>(FindWindow(id))) {
    b->SetState(enabled ? 0 : 3);
    b->Enable(enabled);
    b->Refresh();
  }
}

std::string CLauncherFrame::EditText(int id) const {
  auto* e = dynamic_cast<wxTextCtrl*>(FindWindow(id));
  return e ? e->GetValue().utf8_string() : std::string();
}

void CLauncherFrame::SetEditText(int id, const std::string& text) {
  if (auto* e = dynamic_cast<wxTextCtrl*>(FindWindow(id))) e->ChangeValue(wxString::FromUTF8(text));
}

bool CLauncherFrame::Checked(int id) const {
  auto* b = dynamic_cast<ui::CVELORCheckBox*>(FindWindow(id));
  return b && b->GetCheck() == ui::BST_CHECKED;
}

void CLauncherFrame::SetChecked(int id, bool on) {
  if (auto* b = dynamic_cast<ui::CVELORCheckBox*>(FindWindow(id))) b->SetCheck(on ? ui::BST_CHECKED : ui::BST_UNCHECKED);
}

void CLauncherFrame::RepaintBand() { RefreshRect(wxRect(0, 35, 420, 173)); }

void CLauncherFrame::ApplyLoginState() {
  const bool in = session_.logged_in == 1;
  for (int id : {IDC_ID_EDIT, IDC_PASSWORD_EDIT, IDC_LOGIN, IDC_JOIN, IDC_SAVE_ID, IDC_SAVE_PASSWORD, IDC_AUTO_LOGIN})
    if (wxWindow* w = FindWindow(id)) w->Show(!in);
  for (int id : {IDC_EDIT_MEMBER, IDC_MEMBER_HOME, IDC_SETTINGS, IDC_LOGOUT})
    if (wxWindow* w = FindWindow(id)) w->Show(in);
  if (!in)
    if (wxWindow* w = FindWindow(IDC_CHANGE_DEVICE)) w->Hide();
  for (int id : {IDC_START_MAPWRIGHT, IDC_START_CAMWARDEN, IDC_STOCKROOM_FIRMWARE, IDC_STOCKROOM_CONTENTS})
    SetButtonEnabled(id, in);
  if (in) {
    SetButtonEnabled(IDC_EDIT_MEMBER, session_.agent != 1);
    SetButtonEnabled(IDC_MEMBER_HOME, session_.agent != 1);
    SetButtonEnabled(IDC_SETTINGS, true);
    skin_.logged_in = 1;
    skin_.greeting_flag = 1;
    skin_.SetUserName(session_.member_name);
  } else {
    skin_.logged_in = 0;
    skin_.greeting_flag = 0;
    session_.member_name.clear();
    skin_.SetUserName("");
  }
  RepaintBand();
  Refresh();
}

void CLauncherFrame::PrepareSettings() {
  switch (PrepareAutoLogin(LauncherSettings(), session_)) {
    case AutoLoginStep::kLogIn: OnLogin(); break;
    case AutoLoginStep::kTurnedOff: SetChecked(IDC_AUTO_LOGIN, false); break;
    case AutoLoginStep::kNone: break;
  }
}

void CLauncherFrame::OnSettings() {
  PrepareSettings();
  config_.initial.download = LauncherSettings().GetDownloadFolder();
  config_.initial.backup = LauncherSettings().GetBackupFolder();
  CVelorConfigDlg dialog(this, config_);
  dialog.ShowModal();
}

void CLauncherFrame::ShowWaitText(const std::string& text) {
  if (!wait_) return;
  wait_->SetText(text);
  // Placed before it is mapped: mapped at its last place and moved, it would
  // carry what it covered there over the launcher until its first paint.
  if (IsShownOnScreen()) wait_->SetPlace(wait_->CentredOver(this));
  wait_->Show();
  // Over the launcher, and along with it when it is dragged.
  wait_->CentreOver(this);
  wait_->Update();
}

void CLauncherFrame::HideWaitWindow() {
  if (wait_) wait_->Hide();
}

ToolStartHooks CLauncherFrame::StartHooks() {
  ToolStartHooks hooks;
  hooks.bring_to_front = [this] { ui::RaiseWithModalBoxes(this, false); };
  hooks.change_device = [this] { OnCommandId(IDC_CHANGE_DEVICE); };
  hooks.fetch_dashcams = [this](const std::string& user_id, std::function<void()> then) {
    after_dashcams_ = std::move(then);
    ShowWaitText(kLoginWaitText);
    if (!dashcams_.Start(target_, WM_DASHCAM_LIST_DONE, [user_id] { return LoadMemberDashcams(user_id); }))
      target_->Post(WM_DASHCAM_LIST_DONE, 0, 0);  // no thread to be had: the start goes on without the list
  };
  return hooks;
}

namespace {

// The commands that wait while a Camwarden start fetches the member's
// dashcams: they would act on a member or a device the start reads.
bool WaitsForDashcamList(int id) {
  switch (id) {
    case IDC_CHANGE_DEVICE:
    case IDC_START_MAPWRIGHT:
    case ID_MENU_MAPWRIGHT:
    case IDC_START_CAMWARDEN:
    case ID_MENU_CAMWARDEN:
    case IDC_STOCKROOM_FIRMWARE:
    case IDC_STOCKROOM_CONTENTS:
    case IDC_LOGOUT:
    case IDC_LOGIN:
      return true;
    default:
      return false;
  }
}

}  // namespace

void CLauncherFrame::OnCommandId(int id) {
  if (dashcams_.Running() && WaitsForDashcamList(id)) {
    ShowMessageBox(0, kPendingText, 0);
    return;
  }
  const ToolStartHooks hooks = StartHooks();
  switch (id) {
    case IDC_CHANGE_DEVICE:
      if (devices_) devices_->OnChangeDevice();
      break;
    case IDC_MINIMIZE: Iconize(true); break;
    case IDC_CLOSE: OnClose(); break;
    case IDC_SETTINGS: OnSettings(); break;
    case IDC_MEMBER_HOME: OpenMemberHome(session_, DesktopPageOpener()); break;
    case IDC_EDIT_MEMBER: OpenEditMember(session_, DesktopPageOpener()); break;
    case IDC_JOIN: OpenJoinMember(DesktopPageOpener()); break;
    case IDC_START_MAPWRIGHT:
    case ID_MENU_MAPWRIGHT: StartMapwright(LauncherSettings(), session_, hooks); break;
    case IDC_START_CAMWARDEN:
    case ID_MENU_CAMWARDEN: StartCamwarden(LauncherSettings(), session_, hooks); break;
    case IDC_STOCKROOM_FIRMWARE: StartStockroom(SuiteTool::kStockroomFirmware, session_); break;
    case IDC_STOCKROOM_CONTENTS: StartStockroom(SuiteTool::kStockroomContents, session_); break;
    case IDC_LOGOUT: OnLogout(); break;
    case IDC_LOGIN: OnLogin(); break;
    case IDC_SAVE_ID: SaveIdClicked(); break;
    case IDC_SAVE_PASSWORD: SavePasswordClicked(); break;
    case IDC_AUTO_LOGIN: AutoLoginClicked(); break;
    default: break;  // the other menu entries change nothing
  }
}

void CLauncherFrame::OnLogin() {
  if (hooks_.check_card && hooks_.check_card(this) == 0) return;
  if (request_pending()) {
    ShowMessageBox(0, kPendingText, 0);
    return;
  }
  const LoginRequestPlan plan =
      PrepareLoginRequest(LauncherSettings(), session_, EditText(IDC_ID_EDIT), EditText(IDC_PASSWORD_EDIT));
  if (!plan.send) {
    if (!plan.message.empty()) ShowMessageBox(0, plan.message, 0);
    if (plan.focus == LoginFocus::kIdEdit) FindWindow(IDC_ID_EDIT)->SetFocus();
    if (plan.focus == LoginFocus::kPasswordEdit) FindWindow(IDC_PASSWORD_EDIT)->SetFocus();
    return;
  }
  lock_out_ticks_ = 0;
  pending_request_.reset();
  auto request = std::make_shared<CQUSRequest>();
  request->url = plan.url;
  request->form_body = plan.form;
  request->owner = target_;
  login_cursor_ = std::make_unique<wxBusyCursor>();
  auto worker = CLiveUpdateProcess::Start(request);
  if (!worker) {
    login_cursor_.reset();
    return;  // the worker showed its box
  }
  pending_request_ = request;
  {
    std::lock_guard<std::mutex> lock(request_lock_);
    request_threads_.push_back(worker);
  }
  pending_timer_.Start(1000);
  ShowWaitText(kLoginWaitText);
}

platform::LRESULT CLauncherFrame::OnMessage(const platform::Message& m) {
  switch (m.msg) {
    case WM_QUS_REQUEST_DONE: OnRequestDone(m.Payload<CQUSRequest>()); return 0;
    case WM_DASHCAM_LIST_DONE:
      dashcams_.Done();
      HideWaitWindow();
      if (auto then = std::exchange(after_dashcams_, nullptr)) then();
      return 0;
    case WM_SESSION_END_DONE: OnWebSessionEndDone(m.wParam != 0); return 0;
    case WM_INTEGRATION_LIST_DONE: OnIntegrationListDone(m.wParam != 0); return 0;
    case WM_LAUNCHER_ACTIVATE: Activate(); return 1;
    case platform::WM_SYSCOMMAND:
      if (m.wParam == platform::SC_CLOSE) Close(true);
      return 0;
    case WM_DEVICE_SEARCH_START:
      if (hooks_.start_search)
        hooks_.start_search(this);
      else
        HideWaitWindow();  // nothing searches: the wait ends here
      return 0;
    case WM_DEVICE_SEARCH_DONE:
    case WM_DEVICE_CHOSEN:
    case WM_DEVICE_SEARCH_QUESTION:
      if (devices_) devices_->OnMessage(m);
      return 0;
    case kTrayCallbackMessage: return tray_ ? tray_->HandleCallback(m.wParam, m.lParam) : 0;
    default: return 0;
  }
}

void CLauncherFrame::OnRequestDone(CQUSRequest* request) {
  pending_timer_.Stop();
  // The request has ended: the cursor is the ordinary one again before a
  // box can ask the member anything.
  login_cursor_.reset();
  LoginEvaluation evaluation;
  const bool was_logged_in = session_.logged_in == 1;
  {
    std::lock_guard<std::mutex> lock(request_lock_);
    evaluation = EvaluateLoginAnswer(request ? request->answer : std::string(), session_);
    LauncherSettings().SetMemberCode(session_.member_code);
    request_threads_.remove_if([&](const std::shared_ptr<CQUSProcess>& w) { return request && w.get() == request->worker; });
    pending_request_.reset();
  }
  if (evaluation.result == 0 || was_logged_in) {
    HideWaitWindow();
    if (evaluation.result == 0) {
      ShowMessageBox(0, evaluation.message, 0);
      if (evaluation.focus == LoginFocus::kIdEdit) FindWindow(IDC_ID_EDIT)->SetFocus();
      if (evaluation.focus == LoginFocus::kPasswordEdit) FindWindow(IDC_PASSWORD_EDIT)->SetFocus();
    }
  } else {
    SetButtonEnabled(IDC_CLOSE, false);
    SetButtonEnabled(IDC_LOGOUT, false);
    lock_out_timer_.Start(1000);
    ApplyGoodLogin(LauncherSettings(), session_, Checked(IDC_SAVE_ID), Checked(IDC_SAVE_PASSWORD));
    ApplyLoginState();
    SetButtonEnabled(IDC_LOGOUT, false);  // locked until the sixth tick
    HideWaitWindow();
    if (LauncherSettings().GetOpenHomePage()) OpenHomePage(session_, DesktopPageOpener());
    ShowWaitText(kLoginWaitText);
    target_->Send(WM_DEVICE_SEARCH_START);
  }
  // A box still open over the window (the wait box of a second login, say)
  // stays over it: under it the window takes no click.
  ui::RaiseWithModalBoxes(this, false);
}

void CLauncherFrame::OnLockOutTick() {
  if (++lock_out_ticks_ < kLockOutTicks) return;
  lock_out_timer_.Stop();
  SetButtonEnabled(IDC_LOGOUT, true);
  SetButtonEnabled(IDC_CLOSE, true);
}

void CLauncherFrame::OnLogout() {
  if (IsSuiteToolRunning(false)) {
    ShowMessageBox(0, kToolRunningAtLogoutText, 0);
    return;
  }
  if (ConfirmReservedDownload(LauncherSettings(), session_) == 2) return;
  ResetLoginState();
}

void CLauncherFrame::ResetLoginState() {
  CLauncherContext* context = CLauncherContext::GetInstance();
  const bool searching = devices_ && devices_->controller().Searching();
  if (context->parser)
    ResetLoginData(LauncherSettings(), session_, *context->parser, Checked(IDC_SAVE_ID), Checked(IDC_SAVE_PASSWORD),
                   searching, [this](CMemberSession& session) { StartWebSessionEnd(session); });
  SetEditText(IDC_ID_EDIT, session_.user_id);
  SetEditText(IDC_PASSWORD_EDIT, session_.password);
  session_.agent = 0;
  ApplyLoginState();
  context->member_device_count = 0;
  if (devices_) devices_->Forget();
  skin_.greeting_flag = 0;
  skin_.current_device = nullptr;
  skin_.device_name_text.clear();
  skin_.device_code_text.clear();
  HideWaitWindow();  // a running search of this login is dropped
  Refresh();
}

// The session end page may not answer for a minute: it is asked on a worker
// while the logged-out window stays live, and its answer changes the session
// only if no other login has come since.
void CLauncherFrame::StartWebSessionEnd(CMemberSession& session) {
  session_end_.Stop();  // the page of an earlier logout is not awaited any more
  auto ticket = std::make_shared<std::string>(session.ticket);
  session_end_ticket_ = ticket;
  if (!session_end_.Start(target_, WM_SESSION_END_DONE, [ticket] { return RequestWebSessionEnd(*ticket); }))
    EndWebSession(session);  // no thread to be had: here, as before
}

void CLauncherFrame::OnWebSessionEndDone(bool read) {
  session_end_.Done();
  const auto ticket = std::exchange(session_end_ticket_, nullptr);
  if (read && ticket && session_.logged_in == 0 && !request_pending()) ApplyWebSessionEnd(session_, *ticket);
}

void CLauncherFrame::SaveIdClicked() {
  SaveIdToggled(LauncherSettings(), session_, Checked(IDC_SAVE_ID), EditText(IDC_ID_EDIT));
}

void CLauncherFrame::SavePasswordClicked() {
  SavePasswordToggled(LauncherSettings(), session_, Checked(IDC_SAVE_PASSWORD), EditText(IDC_PASSWORD_EDIT));
  // The edit shows what is stored: the coded form.
  if (Checked(IDC_SAVE_PASSWORD) && !session_.last_coded_password.empty())
    SetEditText(IDC_PASSWORD_EDIT, session_.password);
}

void CLauncherFrame::AutoLoginClicked() {
  const bool on = Checked(IDC_AUTO_LOGIN);
  AutoLoginToggled(LauncherSettings(), on);
  if (!on) return;
  ShowMessageBox(0, kAutoLoginWarning, 0);
  SetChecked(IDC_SAVE_PASSWORD, true);
  SavePasswordClicked();
  SetChecked(IDC_SAVE_ID, true);
  SaveIdClicked();
}

void CLauncherFrame::OnClose() {
  if (IsSuiteToolRunning(true, [this] { Iconize(true); })) return;
  Close(true);
}

void CLauncherFrame::OnDestroySteps() {
  if (destroyed_steps_run_) return;
  destroyed_steps_run_ = true;
  if (target_) target_->Close();
  RestartPlugwatch();
  if (session_.logged_in == 1) ConfirmReservedDownload(LauncherSettings(), session_);  // ends for either answer
  if (LauncherSettings().IsAutoUpgradeRequested()) LauncherSettings().ClearAutoUpgradeRequest();
  if (LauncherSettings().GetIniVersion() != "1.0") LauncherSettings().SetIniVersion("1.0");
  if (hooks_.restore_autorun_policy) hooks_.restore_autorun_policy();
  if (ad_view_) {
    ad_view_->StopAndHide();
    ad_view_->Destroy();
    ad_view_ = nullptr;
  }
  pending_timer_.Stop();
  lock_out_timer_.Stop();
  tray_.reset();
  if (wait_) {
    wait_->Destroy();
    wait_ = nullptr;
  }
}

void CLauncherFrame::Activate() { ui::RaiseWithModalBoxes(this); }

void CLauncherFrame::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  painter_.Paint(dc, true);
  skin_.member_device_count = CLauncherContext::GetInstance()->member_device_count.load();
  skin_.Paint(dc);
  if (ad_view_due_) {
    // The window is on the screen whole before the browser's libraries load.
    ad_view_due_ = false;
    CallAfter([this] { CreateAdView(); });
  }
}

void CLauncherFrame::OnCharHook(wxKeyEvent& e) {
  wxWindow* focus = FindFocus();
  const int focus_id = focus ? focus->GetId() : 0;
  const int key = e.GetKeyCode() == WXK_TAB                                       ? kKeyTab
                  : (e.GetKeyCode() == WXK_RETURN || e.GetKeyCode() == WXK_NUMPAD_ENTER) ? kKeyEnter
                                                                                  : 0;
  const KeyStep step = FrameKeyDown(focus_id, key);
  if (step.next_focus)
    if (wxWindow* next = FindWindow(step.next_focus)) {
      next->SetFocus();
      return;
    }
  if (step.login) {
    OnLogin();
    return;
  }
  e.Skip();
}

void CLauncherFrame::OnHtmlViewReady(wxCommandEvent& e) {
  if (e.GetString().utf8_string().find("ADID=AD0008") == std::string::npos) return;
  if (!ad_view_) return;
  ad_view_->Show();
  VELOR_LOG("Startdeck: the advertisement is on show");
}

}  // namespace velor::launcher
