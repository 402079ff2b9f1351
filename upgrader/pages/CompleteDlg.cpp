/*
 * Shows how a run ended and carries out for CCompleteFlow whatever needs the window, the timers or
 * the program's singletons. SetResult passes the code to flow_, which calls back through the
 * ICompleteHost overrides below to send reports, record state and collect the text's values; the
 * buttons and OnPaint then read result and message from flow_. A finished statistics request comes
 * back through target_ to OnMessage and from there to flow_. The advertisement strip runs beside
 * this on ad_timer_. Hooks belong in place before SetResult and OnExit, since an unset one falls
 * back to a default or does nothing.
 */
#include "upgrader/pages/CompleteDlg.h"

#include <wx/app.h>
#include <wx/dcbuffer.h>

#include <algorithm>

#include "common/device/AppState.h"
#include "common/device/FileManager.h"
#include "common/device/ServerIFManger.h"
#include "common/device/SetupInfo.h"
#include "common/device/StateFiles.h"
#include "common/platform/paths.h"
#include "common/platform/spawn.h"
#include "common/platform/text.h"
#include "common/service/LogManager.h"
#include "common/service/QUSProcess.h"
#include "common/service/ServerTable.h"
#include "common/service/UserInfo.h"
#include "common/service/VelorParser.h"
#include "common/ui/DialogSkin.h"
#include "common/ui/HoverButton.h"
#include "common/ui/Skin.h"
#include "common/ui/VMHtmlView.h"
#include "common/ui/WxMessageTarget.h"
#include "upgrader/DlgManger.h"
#include "upgrader/Painting.h"

namespace velor::upgrader {

namespace {

constexpr int kAdPeriodMs = 2000;

// Lines centred in the rectangle from its top, cut at its edges.
void DrawCentredLines(wxDC& dc, const std::string& text, const Rect& r) {
  // wxRect built from two points includes both corners, while Rect's right and bottom lie just
  // outside, hence the -1: {10, 170, 447, 190} gives a box 437 wide and 20 high.
  const wxRect box(wxPoint(r.left, r.top), wxPoint(r.right - 1, r.bottom - 1));
  wxString t = wxString::FromUTF8(text);
  t.Replace("\r\n", "\n");
  t.Replace("&&", "&");  // the stored texts double it, as a label shows one
  // DrawLabel aligns to the box but does not cut at it, so the clipping keeps a long text off the
  // buttons; it is removed again for the drawing that follows.
  dc.SetClippingRegion(box);
  dc.DrawLabel(t, box, wxALIGN_CENTRE_HORIZONTAL | wxALIGN_TOP);
  dc.DestroyClippingRegion();
}

}  // namespace

CCompleteDlg::CCompleteDlg(wxWindow* parent)
    : wxPanel(parent, kPageComplete, wxPoint(kPageX, kPageY), wxSize(kPageWidth, kPageHeight), wxBORDER_NONE),
      ad_timer_(this, kCompleteAdTimer) {
  Hide();
  // wxAutoBufferedPaintDC in OnPaint needs this style: the page then paints its whole background
  // itself.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  ui::SetUpSkinnedFont(resource_font_, font_);
  skin_ = std::make_unique<ui::CDialogSkin>(this);
  skin_->LoadBitmaps();
  target_ = ui::MakeWindowTarget(this, [this](const platform::Message& m) { return OnMessage(m); });

  close_ = new ui::CHoverButton();
  close_->Create(this, IDC_COMPLETE_CLOSE, kCloseCaption, wxRect(180, ButtonPlace::kY, 80, 30));
  close_->LoadBitmapIds(ui::IDB_HOVER_NORMAL, ui::IDB_HOVER_PRESSED, ui::IDB_HOVER_HOVER, ui::IDB_HOVER_NORMAL);
  solve_ = new ui::CHoverButton();
  solve_->Create(this, IDC_COMPLETE_SOLVE, "해결하기", wxRect(240, ButtonPlace::kY, 80, 30));
  solve_->LoadBitmapIds(ui::IDB_HOVER_NORMAL, ui::IDB_HOVER_PRESSED, ui::IDB_HOVER_HOVER, ui::IDB_HOVER_NORMAL);
  solve_->Hide();

  Bind(wxEVT_PAINT, &CCompleteDlg::OnPaint, this);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnExit(); }, IDC_COMPLETE_CLOSE);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSolve(); }, IDC_COMPLETE_SOLVE);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnAdTimer(); }, kCompleteAdTimer);
}

// The timer's and the target's handlers capture this, and target_ is also handed out to others, so
// both are shut before the members go. flow_ is the first member and so the last destroyed; its
// destructor cancels the requests still held.
CCompleteDlg::~CCompleteDlg() {
  ad_timer_.Stop();
  target_->Close();
  if (skin_) skin_->DeleteBitmaps();
  resource_font_.Release();
}

platform::TargetHandle CCompleteDlg::target() const { return target_; }

// The flow comes first, because LayoutButtons and the repaint read the code and message from it.
void CCompleteDlg::SetResult(int32_t code) {
  flow_.SetResult(code);
  LayoutButtons();
  Refresh(false);
}

void CCompleteDlg::LayoutButtons() {
  const int32_t code = flow_.result();
  const ButtonPlace place = PlaceButtons(code);
  close_->SetSize(place.close_x, ButtonPlace::kY, ButtonPlace::kWidth, ButtonPlace::kHeight);
  close_->Show();
  // solve_x is set just when the code's look has a solve_caption, so the caption is not null here.
  // Code 14 puts close at 140 and solve at 240; code 1 leaves close alone at 180.
  if (place.solve_x) {
    solve_->SetLabel(wxString::FromUTF8(LookOfResult(code).solve_caption));
    solve_->SetSize(*place.solve_x, ButtonPlace::kY, ButtonPlace::kWidth, ButtonPlace::kHeight);
    solve_->Show();
  } else {
    solve_->Hide();
  }
}

void CCompleteDlg::OnSolve() {
  const std::string url = FaqUrl(flow_.result(), ServerTable::Current().WebHost());
  if (!url.empty()) platform::OpenWithDesktop(url);
}

platform::LRESULT CCompleteDlg::OnMessage(const platform::Message& m) {
  if (m.msg == WM_QUS_REQUEST_DONE) {
    // The flow compares this pointer with the requests it holds and does not read through it.
    flow_.OnRequestDone(m.Payload<CQUSRequest>());
    return 0;
  }
  return 0;
}

// ---- the advertisement strip ----

void CCompleteDlg::StartTimer(int timer_id, int elapse_ms) {
  // Other timer ids are ignored. The lower bound of 1 matters because wxTimer::Start takes -1 as
  // "keep the earlier interval".
  if (timer_id == kCompleteAdTimer) ad_timer_.Start(std::max(1, elapse_ms));
}

void CCompleteDlg::OnAdTimer() {
  // Restarted before any of the returns, so the ticks go on at 2 s whatever happens below; only
  // the first wait is the one StartTimer was given.
  ad_timer_.Start(kAdPeriodMs);
  // A tick that comes while the view is being made (the browser may run
  // the event loop on the way) leaves it alone.
  if (making_ad_view_) return;
  // One view, as on the upgrade page: a page that failed leaves it hidden
  // (a new view for each tick would ask the host every 2 s for as long as
  // the page stays open).
  if (ad_view_ || ad_view_failed_) return;
  std::string token;
  CFileManager* fm = CFileManager::GetInstance();
  if (!fm || !fm->TransformRequestParameter(CUserInfo::kSuiteToken, token)) return;  // the next tick tries again
  making_ad_view_ = true;
  auto* view = new ui::CVMHtmlView(ui::AdViewConfig());
  const bool made = view->Create(this, kAdViewId, wxRect(1, 393, 445, 89));
  making_ad_view_ = false;
  // A panel without its browser (the module could not be loaded) stays a
  // hidden child, and no other is made: the module would not load for the
  // next one either.
  if (!made) {
    ad_view_failed_ = true;
    return;
  }
  // Stored only once Create has succeeded, so HasAdView and ShowAdView do not see a view that is
  // half made or has failed.
  ad_view_ = view;
  ad_view_->Navigate2(AdPageUrl(ServerTable::Current().WebHost(), token));
  ad_view_->SetRegisterAsDropTarget(false);
  ad_view_->SetSize(1, 393, 445, 89);
  ad_view_->Show();
}

void CCompleteDlg::ShowAdView(bool show) {
  // Without a view the call leaves no trace: one made by a later tick shows itself.
  if (ad_view_) ad_view_->Show(show);
}

// ---- painting ----

void CCompleteDlg::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  skin_->Paint(dc, true);
  const int32_t code = flow_.result();
  const ResultLook look = LookOfResult(code);
  const wxBitmap picture = ui::LoadSkinBitmap(look.picture);
  if (picture.IsOk()) dc.DrawBitmap(picture, (kPageWidth - picture.GetWidth()) / 2, 5, true);

  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  dc.SetFont(FaceAt(font_, 9, 700));
  dc.SetTextForeground(FromColorRef(0x999999));
  // The message was filled in SetResult and is only drawn here, while the look is read from the
  // table at each paint. Before the first SetResult the code is 3001 and the message empty, so the
  // success picture stands alone.
  DrawCentredLines(dc, flow_.message(), TextRectOf(code));
  const CDlgManger* manager = CDlgManger::Instance();
  if (ShowsFirmwareNotices(code, manager && manager->firmware_installed())) {
    // Both notices lie below the success text box, which ends at 165; ShowsFirmwareNotices lets
    // them through only for looks with that box.
    DrawCentredLines(dc, kFirmwareNotice, Rect{10, 170, 447, 190});
    dc.SetTextForeground(FromColorRef(0x9898F1));
    DrawCentredLines(dc, kFirmwareWarning, Rect{10, 190, 447, 220});
  }
}

// ---- ICompleteHost over the singletons ----

int32_t CCompleteDlg::SelectedDeviceKind() {
  CAppState* state = CAppState::GetInstance();
  // 0 without the state object, which fails the flow's test for kind 1, so no backup state is
  // written.
  return state ? state->GetSelectedDeviceKind() : 0;
}

int32_t CCompleteDlg::BackupInstallDone() {
  CSetupInfo* setup = GetSetupInfo();
  return setup ? setup->current_setup.BackupInstallDone : 0;
}

void CCompleteDlg::WriteBackupState() {
  CAppState* state = CAppState::GetInstance();
  CUserInfo* user = CUserInfo::GetInstance();
  CSetupInfo* setup = GetSetupInfo();
  const std::string path = StateFileName();
  // All the sources are needed for the record; if one is missing nothing is written and the caller
  // is not told.
  if (!state || !user || !setup || path.empty()) return;
  std::string uuid;
  state->GetSelectedDeviceStrings(&uuid, nullptr, nullptr);
  const int32_t backup_done = hooks_.upgrade_backup_done ? hooks_.upgrade_backup_done() : 0;
  CVelorParser::WriteBackupInfoList(path, user->user_id, state->chosen_product.ProductCode, state->memory_size_text,
                                    setup->current_setup, backup_done, uuid);
}

std::vector<OwnedRequest> CCompleteDlg::PostStatistics(int32_t code) {
  // A hook replaces the usage report entirely, and the flow then owns whatever requests it
  // returns.
  if (hooks_.post_statistics) return hooks_.post_statistics(code);
  CSetupInfo* setup = GetSetupInfo();
  if (!setup) return {};
  const _SETUPINFO& s = setup->current_setup;
  StatisticsSetup fields;
  fields.PDAName = s.PDAName;
  fields.InstallType = s.InstallType;
  fields.VelorVer = s.VelorVer;
  fields.MapVer = s.MapVer;
  fields.AppBuild = s.AppBuild;
  fields.DnTotalSize = static_cast<int64_t>(s.DnTotalSize);
  fields.InstallSize = static_cast<int64_t>(s.InstallSize);
  StatisticsRun run;
  // The requests report to this page's target, which is how their end reaches OnMessage.
  run.owner = target_;
  run.result_code = code;
  if (CDlgManger* m = CDlgManger::Instance()) run.firmware_version = m->firmware_version();
  StatisticsPosts posts = PostUsageStatistics(fields, run);
  // Each request travels with its worker, so that the flow can keep both alive and cancel the
  // worker. SetResult drops an entry whose request is null.
  return {{posts.run, posts.run_worker}, {posts.dashcam_app, posts.dashcam_app_worker}};
}

bool CCompleteDlg::MarksDevice() {
  CAppState* state = CAppState::GetInstance();
  return state && text::WToI(state->chosen_product.TPUType) != 0;
}

// device.asn in the application folder tells the device which product it is.
void CCompleteDlg::WriteDeviceMark() {
  WriteDeviceMarkOnCard();  // a failure is not reported
}

ResultTextValues CCompleteDlg::TextValues() {
  ResultTextValues v;
  CAppState* state = CAppState::GetInstance();
  if (!state) return v;
  v.device_name = state->chosen_product.Name;
  // Device and product name have the same source, so kDevice and kProductName fill in the same
  // text. Without the state object every value stays empty and the message has gaps in place of
  // names.
  v.product_name = state->chosen_product.Name;
  v.version_text = state->chosen_version.MapVer;
  if (LogManager* log = AppLog()) v.file_error = log->ErrorHistory();
  return v;
}

void CCompleteDlg::ShowWait(const std::string& text) {
  if (CDlgManger* m = CDlgManger::Instance()) m->ShowWaitMessage(nullptr, text);
}

void CCompleteDlg::StopUpgradeWorkers() {
  if (hooks_.stop_upgrade_workers) hooks_.stop_upgrade_workers();
}

void CCompleteDlg::PostManagerExit() {
  if (hooks_.manager_exit) hooks_.manager_exit();
}

void CCompleteDlg::CallLater(int ms, std::function<void()> fn) {
  // A wxTimer without an owner sends its event to itself, so Bind on step receives it. Nothing
  // ties the timer to the page, which may be gone when it fires: fn has to check that itself, as
  // the flow does with alive_.
  auto* step = new wxTimer();
  step->Bind(wxEVT_TIMER, [step, fn = std::move(fn)](wxTimerEvent&) {
    step->Stop();
    // Copied to the stack because fn lives in the timer's handler: should f run an event loop, the
    // deletion queued below could happen while f is still at work.
    auto f = fn;
    // The timer goes after its event: wx deletes it once the handler returns.
    wxTheApp->CallAfter([step] { delete step; });
    if (f) f();
  });
  step->StartOnce(ms);
}

}  // namespace velor::upgrader
