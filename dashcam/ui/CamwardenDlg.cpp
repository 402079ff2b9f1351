/*
 * Runs the dashcam upgrade window: it lists the member dashcams, fetches what the host offers for
 * the chosen one, downloads and installs the ticked parts and shows the result. RunStartupWait
 * finds the card and queries the member devices, which the window reads once while it is
 * constructed, so it has to run first. A click in the strip posts WM_SHOW_VERSIONS; the fetch
 * answers with WM_VERSIONS_FETCHED, which fills the rows and enables the buttons. StartDownload
 * then hands over to one worker thread that reports through target_ to OnMessage. The selection
 * flags in CBlackBoxInfo and the stop and pause flags in CUserInfo are shared by these steps. The
 * completion panel's button leads to OnRunInstaller and EndWindow.
 */
#include "dashcam/ui/CamwardenDlg.h"

#include <wx/app.h>
#include <wx/dcbuffer.h>
#include <wx/msgdlg.h>

#include <filesystem>
#include <utility>

#include "common/ui/TopLevel.h"
#include "common/platform/spawn.h"
#include "common/platform/text.h"
#include "common/service/FileDownloader.h"
#include "common/service/LogManager.h"
#include "common/service/MessageBox.h"
#include "common/service/ServerTable.h"
#include "common/ui/ButtonEx.h"
#include "common/ui/CustomCheckBox.h"
#include "common/ui/FadeWaitDialog.h"
#include "common/ui/Skin.h"
#include "common/ui/SkinProgress.h"
#include "common/ui/StaticEx.h"
#include "common/ui/VMHtmlView.h"
#include "common/ui/WxMessageTarget.h"
#include "dashcam/BlackBoxInfo.h"
#include "dashcam/BlackBoxManager.h"
#include "dashcam/CamwardenApp.h"
#include "dashcam/CamwardenFlow.h"
#include "dashcam/CamwardenParser.h"
#include "dashcam/DashcamUserInfo.h"
#include "dashcam/InstallManager.h"
#include "dashcam/SDCardFinder.h"
#include "dashcam/SystemUtil.h"

namespace velor::camwarden {
namespace {

namespace fs = std::filesystem;

// The texts of kStatics use plain numbers from the same id space. OnTaskFinished relies on 1019 to
// 1031 being the row texts and row panels, with 1022 (IDC_PROGRESS) as the one exception, so a new
// control must not take an id in that range unless it should vanish with them.
enum : int {
  IDC_HELP = 1005, IDC_MINIMISE = 1007, IDC_CLOSE = 1003, IDC_FEATURES = 1009, IDC_HOWTO = 1006,
  IDC_VIEWER = 1008, IDC_DOWNLOAD = 1004, IDC_STOP = 1038, IDC_STRIP = 1011, IDC_FW_BOX = 1012,
  IDC_SR_BOX = 1013, IDC_PROGRESS_TEXT = 1055, IDC_PROGRESS = 1022, IDC_OK = 1046,
};

// kValue is the colour the texts start with. RowColour later repaints the row texts: kBlack for a
// row that is offered, kGrey for one that is not.
const wxColour kValue(82, 81, 87);
const wxColour kGrey(188, 188, 188);
const wxColour kBlack(0, 0, 0);
const wxRect kVersionRect(470, 15, 100, 14);
constexpr int kDragBand = 41;
// From the download worker: the install step begins, so stop and close are
// locked (the window does it; the worker touches no control).
constexpr uint32_t WM_INSTALL_STARTING = 0x0400 + 4010;
// From the download worker as its last word: the list is its own no longer.
constexpr uint32_t WM_WORKER_ENDED = 0x0400 + 4011;
// The download information of a device has been fetched on the worker
// (wParam: QueryDownloadInfo's result, lParam: the device index).
constexpr uint32_t WM_VERSIONS_FETCHED = 0x0400 + 4012;
// The status line while that information is fetched.
constexpr const char* kStatusFetching = "업데이트 정보를 확인 중입니다.";

// The position is in window pixels. PlaceControls passes the four looks to SetBitmaps in the order
// they stand here, so the order within the array matters.
struct ButtonSpec {
  int id, x, y;
  std::array<int, 4> looks;
  const char* tip;
};
constexpr ButtonSpec kButtons[] = {
    {IDC_HELP, 690, 0, {190, 192, 189, 191}, "도움말"},
    {IDC_MINIMISE, 713, 0, {194, 196, 193, 195}, "최소화"},
    {IDC_CLOSE, 736, 0, {185, 188, 183, 187}, "닫기"},
    {IDC_FEATURES, 584, 238, {166, 167, 164, 165}, "주요기능 안내"},
    {IDC_HOWTO, 667, 238, {170, 171, 168, 169}, "업그레이드 방법"},
    {IDC_VIEWER, 647, 269, {145, 147, 144, 146}, "다운로드"},
    {IDC_DOWNLOAD, 647, 368, {145, 147, 144, 146}, "다운로드"},
    {IDC_STOP, 644, 502, {148, 151, 149, 150}, "취소"},
};

struct StaticSpec {
  int id, x, y, w, h, background;
  bool bold;
  const char* text;
};
// Table order is creation order. The two row panels, 1028 and 1029, come first because other texts
// lie on top of them: 1019 at (277, 323) is inside 1028, which covers x 239 to 633 and y 305 to
// 379.
constexpr StaticSpec kStatics[] = {
    {1028, 239, 305, 395, 75, 174, false, ""},
    {1029, 239, 383, 395, 75, 174, false, ""},
    {1019, 277, 323, 40, 13, 178, true, "펌웨어"},
    {1020, 316, 323, 220, 13, 178, false, "(블랙박스 SD카드에 다운로드하세요)"},
    {1021, 277, 397, 75, 13, 178, true, "안전운행 DB"},
    {1023, 353, 397, 220, 13, 178, false, "(블랙박스 SD카드에 다운로드하세요)"},
    {1024, 254, 359, 50, 13, 333, false, ""},
    {1025, 355, 359, 70, 13, 333, false, ""},
    {1026, 254, 436, 50, 13, 333, false, ""},
    {1027, 355, 436, 70, 13, 333, false, ""},
    {1030, 320, 360, 24, 10, 175, false, ""},
    {1031, 320, 436, 24, 10, 175, false, ""},
    {1014, 113, 107, 60, 13, 333, false, ""},
    {1015, 158, 125, 60, 13, 333, false, "정보없음"},
    {1016, 155, 143, 60, 13, 333, false, ""},
    {1017, 166, 161, 60, 13, 333, false, ""},
    {1018, 85, 180, 170, 13, 333, false, "최신 업그레이드가 필요합니다."},
    {IDC_PROGRESS_TEXT, 277, 474, 128, 12, 176, false, "다운로드 대기..."},
};
// Parked out of sight until the versions are shown.
constexpr int kParked[] = {1024, 1025, 1026, 1027, 1030, 1031};

// Gives the place a parked text returns to, for example (254, 359) for 1024. PlaceControls moves
// those texts off the window, so the table is the one record of where they belong. An id that is
// not in the table yields (0, 0).
wxPoint TablePosition(int id) {
  for (const StaticSpec& s : kStatics)
    if (s.id == id) return {s.x, s.y};
  return {0, 0};
}

}  // namespace

// ---------------------------------------------------------------------------
// Completion panel

CDlgComplete::CDlgComplete(wxWindow* parent, platform::TargetHandle main_window)
    : wxPanel(parent, 144, wxPoint(240, 262), wxSize(500, 286), wxBORDER_NONE), main_(std::move(main_window)) {
  // wxAutoBufferedPaintDC in OnPaint requires this background style.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, &CDlgComplete::OnPaint, this);
  auto* ok = new ui::CButtonEx;
  ok->Create(this, IDC_OK, wxRect(200, 140, 100, 30));
  ok->SetBitmaps(157, 159, 156, 157);
  ok->SetFlat(true, false);
  ok->SetCursorId(137);
  ok->SetPressedFlat(true);
  ok->SetCaption("확인");
  // The button does not close anything itself. It sends the result code back to the main window,
  // where OnRunInstaller decides whether there is a folder to open and then ends the window.
  ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    if (main_) main_->Post(WM_RUN_INSTALLER, 0, code_);
  });
  message_ = new ui::CStaticEx;
  message_->Create(this, 1008, wxRect(70, 84, 350, 50));
  message_->SetBackgroundBitmap(333);
  message_->SetTextColor(wxColour(112, 112, 112));
  message_->SetAlign(ui::kAlignCenter);
  code_line_ = new ui::CStaticEx;
  code_line_->Create(this, 1009, wxRect(198, 114, 200, 12));
  code_line_->SetBackgroundBitmap(333);
  code_line_->SetTextColor(wxColour(112, 112, 112));
  code_line_->SetAlign(ui::kAlignCenter);
  // Stays hidden unless the result's CompletionText asks for the code to be shown.
  code_line_->Hide();
  Hide();
}

// Runs on the UI thread, called through CompleteChild::Post. PCViewerSelected still holds the
// choice made by OnDownload or OnDownloadViewer, so the same code can give a different text for a
// viewer download than for a card upgrade.
void CDlgComplete::OnShowResult(int32_t code) {
  code_ = code;
  const CompletionText t = CompletionFor(code, CBlackBoxInfo::GetInstance()->GetDownloadInfo().PCViewerSelected == 1);
  if (t.one_line) {
    // The text area shrinks from 350 x 50 to 200 x 12 and is not widened again. That suffices
    // because one window runs one download and so has one result to show.
    message_->SetSize(166, 88, 200, 12);
    message_->SetBackgroundBitmap(333);  // the new rectangle is the drawing area
  }
  message_->SetText(t.message);
  if (t.code_changed) code_line_->SetText(t.code_text);
  if (t.code_shown) code_line_->Show();
  message_->Refresh();
  code_line_->Refresh();
  VELOR_LOG(text::Format("complete: code %d", code));
}

std::string CDlgComplete::MessageText() const { return message_->GetText(); }
std::string CDlgComplete::CodeText() const { return code_line_->GetText(); }
bool CDlgComplete::CodeShown() const { return code_line_->IsShown(); }

// The white fill comes first so that the panel still has a defined background when the skin bitmap
// cannot be loaded.
void CDlgComplete::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  const wxBitmap bg = ui::LoadSkinBitmap(177);
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
  if (bg.IsOk()) dc.DrawBitmap(bg, 0, 0);
}

// The completion panel as the manager's table sees it.
class CompleteChild : public IChildWindow {
 public:
  // Holds the panel without owning it: the panel is a child window of the main dialog and is
  // destroyed with it.
  explicit CompleteChild(CDlgComplete* panel) : panel_(panel) {}
  // The panel lies over controls of the main window that were made before it, so showing it is not
  // enough; it also has to be raised.
  void Show() override { panel_->Show(); panel_->Raise(); }
  void Post(uint32_t msg, int64_t lparam) override {
    // Other messages are dropped. The call is deferred to the event loop and captures the panel
    // pointer, not this adapter, so it does not matter if the adapter is gone by the time it runs.
    if (msg != WM_SHOW_RESULT) return;
    panel_->CallAfter([panel = panel_, lparam] { panel->OnShowResult(static_cast<int32_t>(lparam)); });
  }

 private:
  CDlgComplete* panel_;
};

// ---------------------------------------------------------------------------
// Device strip

bool CScrollDeviceView::Create(wxWindow* parent, const wxRect& rect, int id, platform::TargetHandle main_window) {
  if (!CScrollWindow::Create(parent, id, rect, wxVSCROLL)) return false;
  main_ = std::move(main_window);
  SetBackgroundColour(*wxWHITE);
  Canvas()->SetBackgroundColour(*wxWHITE);
  const auto& list = CCamwardenParser::GetInstance()->DeviceList;
  // The canvas may not have a width yet at this point; the requested rectangle's width then stands
  // in for it.
  const StripGeometry g = LayoutStrip(list.size(), Canvas()->GetClientSize().x > 0 ? Canvas()->GetClientSize().x : rect.width);
  SetScrollArea(wxSize(g.scroll_width, g.scroll_height));
  RemoveScrollStyle(wxHSCROLL);
  const std::string folder = CUserInfo::GetInstance()->program_folder;
  // Rows and devices are walked side by side. The layout was computed from list.size(), so there
  // must never be more rows than devices, or the iterator would run past the end.
  auto it = list.begin();
  for (const StripGeometry::Row& row : g.rows) {
    const _BLACKBOXLIST& device = *it++;
    auto* b = new ui::CButtonEx;
    b->Create(Canvas(), row.id, wxRect(row.x, row.y, row.width, row.height));
    b->SetName("scrallbutton");
    // The device's own pictures are used only if there are exactly four and each is an existing
    // file. With three of four present the button falls back to the built-in set, so the looks of
    // one button are never mixed.
    const std::vector<std::string> files = StripPictureFiles(folder, device.ModelName);
    bool all = files.size() == 4;
    for (const std::string& f : files) all = all && fs::is_regular_file(f);
    if (all)
      b->SetBitmapFiles(files[0], files[1], files[2], files[3]);
    else
      b->SetBitmaps(197, 199, 197, 198);
    // Dashcams with the built-in picture look alike: the name tells them apart.
    b->SetFootCaption(device.DeviceName);
    b->SetCursorId(137);
    b->SetFlat(true, false);
    b->SetPressedFlat(true);
    // The row id minus kFirstId is the device's index in DeviceList. The same number travels as
    // wParam to OnShowVersions, to SetSelected and to QueryDownloadInfo, so the strip's order must
    // stay that of the list.
    b->Bind(wxEVT_BUTTON, [this, index = row.id - StripGeometry::kFirstId](wxCommandEvent&) {
      if (main_) main_->Post(WM_SHOW_VERSIONS, static_cast<platform::WPARAM>(index), 0);
    });
    ForwardWheel(b);
    buttons_.push_back(b);
  }
  return true;
}

// Called when a download starts, so that the device cannot change under it. Nothing in this class
// enables the buttons again.
void CScrollDeviceView::DisableAll() {
  for (ui::CButtonEx* b : buttons_) b->Disable();
}

// Any index that matches no button, such as the initial -1, leaves all rows unmarked. The canvas
// is refreshed as well because the frame is drawn by DrawContent, not by the button.
void CScrollDeviceView::SetSelected(int index) {
  selected_ = index;
  for (size_t i = 0; i < buttons_.size(); ++i) {
    buttons_[i]->selected = static_cast<int>(i) == index;
    buttons_[i]->Refresh(false);
  }
  Canvas()->Refresh(false);
}

// Draws in content coordinates: the white rectangle starts at the scroll position and so covers
// just the visible part. The layout is computed again from the button count and the current canvas
// width, so separators and frame follow the same rules as the buttons' placing.
void CScrollDeviceView::DrawContent(wxDC& dc) {
  const wxPoint pos = ScrollPosition();
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(*wxWHITE_BRUSH);
  dc.DrawRectangle(wxRect(pos, Canvas()->GetClientSize()));
  dc.SetPen(wxPen(wxColour(230, 230, 230), 1));
  const StripGeometry g = LayoutStrip(buttons_.size(), Canvas()->GetClientSize().x);
  for (int y : g.separators_y) dc.DrawLine(30, y, 148, y);
  // The selected row: a frame in the marked colour around its picture.
  if (selected_ >= 0 && static_cast<size_t>(selected_) < buttons_.size() &&
      static_cast<size_t>(selected_) < g.rows.size()) {
    const StripGeometry::Row& row = g.rows[selected_];
    // Uses the button's real size instead of the row's. Inflate adds 4 pixels on each side, so a
    // picture of 100 x 60 at (30, 20) gets a frame of 108 x 68 at (26, 16).
    const wxRect around = wxRect(wxPoint(row.x, row.y), buttons_[selected_]->GetSize()).Inflate(4, 4);
    dc.SetPen(wxPen(wxColour(223, 70, 70), 2));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(around);
  }
}

// ---------------------------------------------------------------------------
// Main window

CCamwardenDlg::CCamwardenDlg()
    : wxDialog(nullptr, 102, wxString::FromUTF8(CCamwardenApp::kWindowTitle), wxDefaultPosition, wxSize(767, 600),
               wxBORDER_NONE | wxMINIMIZE_BOX | wxSYSTEM_MENU | wxFRAME_SHAPED) {
  ui::SetProgramIcon(this, 128);
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetBackgroundColour(*wxWHITE);
  SetSize(767, 600);
  CentreOnScreen();
  SetShape(ui::RoundedRegion(wxSize(767, 600), 9));
  // Must exist before PlaceControls, which passes it on to the strip and the completion panel.
  // Without it their clicks would have nowhere to go.
  target_ = ui::MakeWindowTarget(this, [this](const platform::Message& m) { return OnMessage(m); });
  PlaceControls();
  CreateAdView();
  Bind(wxEVT_PAINT, &CCamwardenDlg::OnPaint, this);
  // Command events climb from child to parent, so one handler serves the window's own buttons and
  // boxes. The strip's buttons and the panel's button have handlers of their own that do not skip
  // the event, so their clicks do not arrive here.
  Bind(wxEVT_BUTTON, &CCamwardenDlg::OnCommand, this);
  Bind(wxEVT_CHECKBOX, &CCamwardenDlg::OnCommand, this);
  // The view was hidden by CreateAdView and appears once it reports that it is ready, so no empty
  // frame is seen meanwhile.
  Bind(ui::EVT_HTMLVIEW_READY, [this](wxCommandEvent&) {
    if (ad_view_) ad_view_->Show();
  });
  drag_.Attach(this, [](const wxPoint& p) { return p.y >= 0 && p.y < kDragBand && p.x >= 0 && p.x < 767; });
  Bind(wxEVT_CHAR_HOOK, [](wxKeyEvent&) {});  // no key ends the window
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
    // The window manager's close acts as the close button while it is enabled.
    if (Button(IDC_CLOSE)->IsEnabled()) EndWindow();
    else if (e.CanVeto()) e.Veto();
  });
}

// The order matters. The target is closed before the joins, and the threads are joined before the
// members they use, such as target_, are destroyed. A std::thread that is still joinable when it
// is destroyed ends the process through std::terminate, so each one is joined here.
CCamwardenDlg::~CCamwardenDlg() {
  if (auto* t = dynamic_cast<ui::WxMessageTarget*>(target_.get())) t->Close();
  versions_.Stop();  // a fetch still waiting on the host ends at once
  if (download_thread_.joinable()) download_thread_.join();
  for (std::thread& t : log_threads_)
    if (t.joinable()) t.join();
}

// Returns null when no window has the id. The cast is not checked, so the caller must pass an id
// that belongs to a button; the same holds for Static below and its texts.
ui::CButtonEx* CCamwardenDlg::Button(int id) { return static_cast<ui::CButtonEx*>(FindWindow(id)); }
ui::CStaticEx* CCamwardenDlg::Static(int id) { return static_cast<ui::CStaticEx*>(FindWindow(id)); }

void CCamwardenDlg::ShowValue(int id, const std::string& text) {
  if (ui::CStaticEx* s = Static(id)) {
    s->SetText(text);
    s->Refresh();
  }
}

void CCamwardenDlg::RowColour(std::initializer_list<int> ids, bool black) {
  for (int id : ids)
    if (ui::CStaticEx* s = Static(id)) {
      s->SetTextColor(black ? kBlack : kGrey);
      s->Refresh();
    }
}

void CCamwardenDlg::Trace(const std::string& line) { VELOR_LOG("camwarden: " + line); }

void CCamwardenDlg::PlaceControls() {
  for (const StaticSpec& s : kStatics) {
    auto* st = new ui::CStaticEx;
    st->Create(this, s.id, wxRect(s.x, s.y, s.w, s.h));
    st->SetBackgroundBitmap(s.background);
    st->SetBold(s.bold);
    st->SetTextColor(kValue);
    st->SetText(s.text);
  }
  // Moves them off the window; OnVersionsFetched brings them back with TablePosition.
  for (int id : kParked) Static(id)->Move(-1000, -1000);
  for (const ButtonSpec& b : kButtons) {
    auto* button = new ui::CButtonEx;
    button->Create(this, b.id, wxRect(b.x, b.y, 1, 1));
    button->SetBitmaps(b.looks[0], b.looks[1], b.looks[2], b.looks[3]);
    button->SetCursorId(137);
    button->SetFlat(true, false);
    button->SetPressedFlat(true);
    button->SetCaption(b.tip);
  }
  strip_ = new CScrollDeviceView;
  // Reads DeviceList during this call and makes one button per entry; later changes to the list do
  // not reach the strip.
  strip_->Create(this, wxRect(27, 277, 195, 271), 1000, target_);
  firmware_box_ = new ui::CCustom_CheckBox;
  firmware_box_->Create(this, IDC_FW_BOX, wxRect(253, 322, 13, 13));
  firmware_box_->LoadBitmaps(184, 182, 186);
  safety_box_ = new ui::CCustom_CheckBox;
  safety_box_->Create(this, IDC_SR_BOX, wxRect(253, 396, 13, 13));
  safety_box_->LoadBitmaps(184, 182, 186);
  // The check boxes and the row texts stand on the row panels.
  for (int id : {1019, 1020, 1021, 1023, 1024, 1025, 1026, 1027, 1030, 1031}) Static(id)->Raise();
  firmware_box_->Raise();
  safety_box_->Raise();
  progress_ = new ui::CSkinProgressCtrl(this, wxRect(258, 509, 368, 12), 100, 173);
  progress_->SetId(IDC_PROGRESS);
  // The range matches the percentages that OnDownloadProgress passes to SetPos.
  progress_->Bar().SetRange(0, 100);
  progress_->Bar().SetPos(0);
  progress_->Hide();
  Button(IDC_STOP)->Disable();
  // Nothing is offered before the chosen device's download information is
  // in: the fetch starts only once the window runs, and a download (or a
  // guide) asked for before it would work on empty information.
  for (int id : {IDC_DOWNLOAD, IDC_VIEWER, IDC_FEATURES, IDC_HOWTO}) Button(id)->Disable();
  firmware_box_->SetDisabled(1);
  safety_box_->SetDisabled(1);

  // These values come from the setup data read from the card and can be shown before the host has
  // answered. An empty value shows kNoInfo instead of a blank. OnVersionsFetched may replace them
  // later.
  const _CARDSETUPINFO& card = CBlackBoxInfo::GetInstance()->GetSetupInfo();
  ShowValue(1014, card.DeviceName.empty() ? kNoInfo : FirstDeviceName(card.DeviceName));
  ShowValue(1016, card.FirmwareVersion.empty() ? kNoInfo : card.FirmwareVersion);
  ShowValue(1017, card.SafeRoadDate.empty() ? kNoInfo : card.SafeRoadDate);

  // Made after the buttons on purpose. The panel's two texts reuse the ids 1008 and 1009, and
  // FindWindow returns the first match in child order, so Button(IDC_VIEWER) and
  // Button(IDC_FEATURES) have to meet the real buttons first.
  complete_ = new CDlgComplete(this, target_);
}

void CCamwardenDlg::CreateAdView() {
  if (ad_view_) return;
  ad_view_ = new ui::CVMHtmlView(ui::DashcamHtmlViewConfig());
  if (!ad_view_->Create(this, wxID_ANY, wxRect(341, 98, 398, 113))) return;
  ad_view_->Hide();
  char encoded[CSystemUtil::kCryptographBuffer] = {};
  // A result of 0 means there is no parameter to send. The page is then not opened and the view
  // stays hidden, while the rest of the window works as usual.
  if (CSystemUtil::GetInstance()->MakeCryptographParam(CBlackBoxInfo::kSuiteToken, encoded) == 0) {
    Trace("no advertisement: the encoder is missing");
    return;
  }
  ad_view_->SetRegisterAsDropTarget(false);
  // Trailing slashes are cut, so a host ending in "//" loses both. The page path is appended
  // directly and has to bring its own slash.
  std::string host = ServerTable::Current().WebHost();
  while (!host.empty() && host.back() == '/') host.pop_back();
  // The parameter is escaped because it stands inside a query string, where characters such as &
  // or + would change its meaning.
  ad_view_->OpenPage(host + kAdPage + "?strType=" + UrlEncode(encoded) + "&ADID=" + kAdId);
}

int CCamwardenDlg::Run() {
  // The completion panel is the manager's child under key 144.
  CBlackBoxManager::GetInstance()->CreateResultChild(this, [this](void*) {
    return std::make_unique<CompleteChild>(complete_);
  });
  // Posted rather than called: the first device's fetch then starts from the message loop that
  // ShowModal runs. ShowModal returns after EndWindow has called EndModal with wxID_OK.
  target_->Post(WM_SHOW_VERSIONS, 0, 0);
  Raise();
  CallAfter([this] {
    const wxPoint at = GetScreenPosition();
    Trace(text::Format("window at %d,%d", at.x, at.y));
  });
  return ShowModal();
}

// Brings the workers' reports and the strip's and panel's clicks together on the UI thread, which
// is why the handlers below may touch controls and plain members without a lock.
platform::LRESULT CCamwardenDlg::OnMessage(const platform::Message& m) {
  switch (m.msg) {
    case WM_SHOW_VERSIONS: OnShowVersions(static_cast<int>(m.wParam)); break;
    case WM_VERSIONS_FETCHED:
      // Has to come before OnVersionsFetched. That method may go straight on to OnShowVersions for
      // a waiting device, which would see the fetch as still running and put the device back in
      // the queue.
      versions_.Done();
      OnVersionsFetched(static_cast<int>(m.lParam), static_cast<int>(m.wParam));
      break;
    case WM_DOWNLOAD_PROGRESS: OnDownloadProgress(m); break;
    case WM_TASK_FINISHED: OnTaskFinished(static_cast<int32_t>(m.lParam)); break;
    case WM_RUN_INSTALLER: OnRunInstaller(static_cast<int32_t>(m.lParam)); break;
    case WM_WORKER_ENDED:
      // The worker no longer uses the list, so a log held back by OnTaskFinished can go out now.
      // The exchange empties pending_log_, so the same result is not sent twice.
      worker_running_ = false;
      if (pending_log_) SendUsageLog(*std::exchange(pending_log_, std::nullopt));
      break;
    case WM_INSTALL_STARTING:
      Button(IDC_STOP)->Disable();
      Button(IDC_CLOSE)->Disable();
      ShowValue(IDC_PROGRESS_TEXT, "설치 중...");
      Trace("install starting");
      break;
    default: break;
  }
  return 0;
}

// Starts the fetch for one device and locks the controls until it is answered. The mark in the
// strip moves at once, even if the fetch has to wait for a running one.
void CCamwardenDlg::OnShowVersions(int index) {
  if (ended_) return;
  if (strip_) strip_->SetSelected(index);
  if (versions_.Running()) {
    // One slot, not a queue: if devices 1, 2 and 3 are clicked while device 0 is being fetched,
    // only 3 is fetched afterwards.
    next_versions_ = index;  // shown once the running fetch has reported
    return;
  }
  // The download information comes from the host on a worker; meanwhile
  // nothing offers a download or a guide of the information being replaced.
  versions_shown_ = false;
  for (int id : {IDC_DOWNLOAD, IDC_VIEWER, IDC_FEATURES, IDC_HOWTO}) Button(id)->Disable();
  // Nor can a box be chosen: a box would enable a download of information
  // that is not there yet. The status line says that it is being fetched.
  firmware_box_->SetDisabled(1);
  safety_box_->SetDisabled(1);
  ShowValue(1018, kStatusFetching);
  const auto fetch = [index] { return static_cast<int64_t>(CBlackBoxInfo::GetInstance()->QueryDownloadInfo(index)); };
  // If the worker cannot be started, the fetch runs right here and its result is handled directly.
  // The window blocks for that time, but the outcome takes the same path.
  if (!versions_.Start(target_, WM_VERSIONS_FETCHED, fetch, index)) OnVersionsFetched(index, static_cast<int>(fetch()));
}

void CCamwardenDlg::OnVersionsFetched(int index, int fetched) {
  if (ended_) return;
  // Another device was chosen meanwhile, so this answer is dropped, even a failed one, and the
  // waiting device is fetched. The slot is emptied before the call so that the next answer is not
  // dropped as well.
  if (next_versions_) {
    OnShowVersions(*std::exchange(next_versions_, std::nullopt));
    return;
  }
  CBlackBoxInfo* info = CBlackBoxInfo::GetInstance();
  // Without the host's information the window has nothing to offer, so it ends after the message
  // instead of staying open with locked controls.
  if (!fetched) {
    Trace("download information unavailable");
    wxMessageBox(wxString::FromUTF8(kServerTrouble), CCamwardenApp::kProgramName, wxOK, this);
    EndWindow();
    return;
  }
  // The decisions are made here in one step; the rest of the method only carries the view over to
  // the controls.
  const VersionsView v = DecideVersions(info->GetDownloadInfo(), info->GetSetupInfo(), info->ReadDateFlag);
  ShowValue(1014, v.device_name);
  Button(IDC_VIEWER)->Enable(v.viewer_enabled);
  if (!v.latest_upgrade.empty()) ShowValue(1015, v.latest_upgrade);
  for (int id : kParked) Static(id)->Move(TablePosition(id));

  // An offered row is black, with its box ticked and free to change. Otherwise the row is grey and
  // its box is cleared and locked.
  const bool fw_offered = v.firmware == VersionsView::Row::kOffered;
  RowColour({1019, 1020, 1024, 1025}, fw_offered);
  Static(1030)->Show(fw_offered);
  firmware_box_->SetCheck(fw_offered ? 1 : 0);
  firmware_box_->SetDisabled(fw_offered ? 0 : 1);
  ShowValue(1018, v.status);
  ShowValue(1024, v.firmware_version);
  ShowValue(1025, v.firmware_date);
  Static(1024)->Show();
  Static(1025)->Show();
  firmware_box_->Show();
  ShowValue(1016, v.current_firmware);
  if (!v.current_safety.empty()) ShowValue(1017, v.current_safety);
  // Cleared only after DecideVersions has read it above.
  if (v.clear_read_date_flag) info->ReadDateFlag = 0;

  // The safety row has three states. Offered is black with a ticked box, unavailable hides version
  // and date, and anything else shows both in grey with a locked box.
  const bool sr_offered = v.safety == VersionsView::Row::kOffered;
  const bool sr_none = v.safety == VersionsView::Row::kUnavailable;
  RowColour({1021, 1023, 1026, 1027}, sr_offered);
  Static(1026)->Show(!sr_none);
  Static(1027)->Show(!sr_none);
  ShowValue(1026, v.safety_version);
  ShowValue(1027, v.safety_date);
  Static(1031)->Show(sr_offered);
  safety_box_->SetCheck(sr_offered ? 1 : 0);
  safety_box_->SetDisabled(sr_offered ? 0 : 1);
  safety_box_->Show();
  Button(IDC_DOWNLOAD)->Enable(v.download_enabled);
  Button(IDC_FEATURES)->Enable(v.guides_enabled);
  Button(IDC_HOWTO)->Enable(v.guides_enabled);
  // Set last, when all controls agree with the new information. From here on the check boxes take
  // effect and StartDownload no longer refuses.
  versions_shown_ = true;
  Trace(text::Format("versions of device %d: firmware %s, safety %s, download %s", index,
                     fw_offered ? "offered" : "current", sr_none ? "none" : sr_offered ? "offered" : "current",
                     v.download_enabled ? "enabled" : "disabled"));
}

void CCamwardenDlg::OnCommand(wxCommandEvent& e) {
  switch (e.GetId()) {
    case IDC_CLOSE: EndWindow(); break;
    case IDC_MINIMISE: Enable(); Iconize(true); break;
    case IDC_HELP: {
      std::string host = ServerTable::Current().WebHost();
      while (!host.empty() && host.back() == '/') host.pop_back();
      OpenDescription(host + kHelpPage);
      break;
    }
    case IDC_FEATURES: OpenDescription(CBlackBoxInfo::GetInstance()->GetDownloadInfo().FunctionDescriptionURL); break;
    case IDC_HOWTO: OpenDescription(CBlackBoxInfo::GetInstance()->GetDownloadInfo().UpgradeDescriptionURL); break;
    case IDC_DOWNLOAD: OnDownload(); break;
    case IDC_VIEWER: OnDownloadViewer(); break;
    case IDC_STOP: OnStop(); break;
    case IDC_FW_BOX:
    case IDC_SR_BOX: {
      if (!versions_shown_) break;  // the boxes wait for the information
      // One ticked box is enough: firmware 0 and safety 1 enables the download, and 0 and 0
      // disables it.
      const bool any = firmware_box_->GetCheck() == 1 || safety_box_->GetCheck() == 1;
      Button(IDC_DOWNLOAD)->Enable(any);
      Trace(text::Format("boxes: firmware %d safety %d, download %s", firmware_box_->GetCheck(),
                         safety_box_->GetCheck(), any ? "enabled" : "disabled"));
      break;
    }
    default: e.Skip(); break;
  }
}

void CCamwardenDlg::OpenDescription(const std::string& url) {
  // Addresses from the server open only as web pages in the desktop's browser.
  if (!IsWebAddress(url)) {
    Trace("refused to open a non-web address");
    return;
  }
  if (platform::OpenWithDesktop(url)) Trace("opened " + url);
}

void CCamwardenDlg::OnDownload() {
  // The download is offered only while a box is ticked; without one the run
  // would fetch at most the card program and report the firmware installed.
  if (firmware_box_->GetCheck() != 1 && safety_box_->GetCheck() != 1) {
    Button(IDC_DOWNLOAD)->Disable();
    Trace("download refused: no box ticked");
    return;
  }
  _BLACKBOXDOWNLOADINFO& info = CBlackBoxInfo::GetInstance()->MutableDownloadInfo();
  info.FirmwareSelected = firmware_box_->GetCheck() == 1 ? 1 : 0;
  info.SafeRoadSelected = safety_box_->GetCheck() == 1 ? 1 : 0;
  // The card program is added to the run only when the card does not hold it yet.
  info.EtcSelected = CSDCardFinder::GetInstance()->HoldsCardProgram() ? 0 : 1;
  // The flags live in a shared object and may still hold an earlier choice. A leftover 1 would
  // also make the completion panel pick the viewer's text.
  info.PCViewerSelected = 0;
  StartDownload();
}

void CCamwardenDlg::OnDownloadViewer() {
  _BLACKBOXDOWNLOADINFO& info = CBlackBoxInfo::GetInstance()->MutableDownloadInfo();
  // The viewer is downloaded on its own, so whatever is ticked in the boxes is left out of this
  // run.
  info.FirmwareSelected = info.SafeRoadSelected = info.EtcSelected = 0;
  info.PCViewerSelected = 1;
  StartDownload();
}

void CCamwardenDlg::StartDownload() {
  // Nothing downloads without the chosen device's information.
  if (!versions_shown_) {
    Trace("download refused: the download information is not in");
    return;
  }
  strip_->DisableAll();
  Button(IDC_CLOSE)->Disable();
  Button(IDC_DOWNLOAD)->Disable();
  Button(IDC_VIEWER)->Disable();
  Button(IDC_STOP)->Enable();
  firmware_box_->SetDisabled(1);
  safety_box_->SetDisabled(1);
  // The list is built on the UI thread before the worker exists; after that the worker uses it
  // until WM_WORKER_ENDED.
  CInstallManager::GetInstance()->BuildDownloadList(CBlackBoxInfo::GetInstance()->GetDownloadInfo());
  if (download_started_) return;
  // Never reset, so a window runs one download. This also means that download_thread_ is assigned
  // once; assigning to a thread that is still joinable would end the process.
  download_started_ = true;
  // The flags are the window's: a run starts neither stopped nor paused.
  CUserInfo::GetInstance()->StopFlag = 0;
  CUserInfo::GetInstance()->PauseFlag = 0;
  Trace(text::Format("download of %d items", CInstallManager::GetInstance()->count()));
  worker_running_ = true;
  // The end message is posted after DownloadThreadProc has returned, and so after
  // WM_TASK_FINISHED. The thread uses this, which holds because the destructor joins it.
  download_thread_ = std::thread([this] {
    DownloadThreadProc();
    target_->Post(WM_WORKER_ENDED, 0, 0);
  });
}

void CCamwardenDlg::DownloadThreadProc() {
  // The worker reports through the target only; it never touches a control.
  const platform::TargetHandle target = target_;
  CInstallManager* im = CInstallManager::GetInstance();
  // This is the result reported when CheckSpace fails: nothing is downloaded then, and the install
  // step is skipped because it needs kCwOk.
  int32_t result = kCwNoSpace;
  if (im->CheckSpace()) result = im->DownloadAll(target);
  // The result is the worker's alone, a confirmed stop's too: only the
  // worker knows what reached the card.
  if (result == kCwOk) {
    // Posted before the copying begins, so that the window locks its stop and close buttons for
    // the install.
    target->Post(WM_INSTALL_STARTING, 0, 0);
    result = im->InstallToCard();
  }
  target->Post(WM_TASK_FINISHED, 0, result);
}

void CCamwardenDlg::OnStop() {
  CUserInfo* user = CUserInfo::GetInstance();
  // The run is paused while the question is open, so that it does not go on while the user
  // decides.
  user->PauseFlag = 1;
  const int answer = ShowMessageBox(1, kStopQuestion, 0, nullptr);
  if (answer == kMbResultOk) {
    // The worker ends at its next look at the flag (a download at once, an
    // install before its next copy) and reports what it did; a run that
    // ended while the question was open stays as it ended.
    user->StopFlag = 1;
    Trace(worker_running_ ? "stop confirmed" : "stop confirmed after the run ended");
  } else {
    user->StopFlag = 0;
  }
  // Dropped last: StopFlag already holds the answer, so a worker that was waiting on the pause
  // finds the decision in place when it goes on.
  user->PauseFlag = 0;
}

void CCamwardenDlg::OnDownloadProgress(const platform::Message& m) {
  // Progress already posted before a confirmed stop can still arrive; it is ignored so that the
  // bar no longer moves.
  if (CUserInfo::GetInstance()->StopFlag == 1) return;
  // The message comes in two forms. With a payload the percentage and, if present, its ready-made
  // text are taken from there. Without one lParam is the percentage, so 42 gives "42%".
  const DownloadRequest* r = m.Payload<DownloadRequest>();
  const int percent = r ? r->total_percent : static_cast<int>(m.lParam);
  const std::string percent_text = r && !r->total_percent_text.empty() ? r->total_percent_text
                                                                       : text::Format("%d%%", percent);
  // A full bar is not the install's start: the server's sizes may add up to
  // less than the files (or be missing), and the last package still unpacks.
  // The install's own message says when it begins.
  ShowValue(IDC_PROGRESS_TEXT, "다운로드 진행 중..." + percent_text);
  progress_->Bar().SetPos(percent);
  progress_->Show();
}

void CCamwardenDlg::OnTaskFinished(int32_t code) {
  Trace(text::Format("task finished %d", code));
  // The usage log reads the list: after a confirmed stop it waits for the
  // worker's end.
  if (worker_running_)
    pending_log_ = code;
  else
    SendUsageLog(code);
  firmware_box_->Hide();
  safety_box_->Hide();
  for (int id : {IDC_DOWNLOAD, IDC_VIEWER, IDC_STOP}) Button(id)->Hide();
  // Hides the row texts and the two row panels, which share this id range. 1022 is the progress
  // bar and is hidden through progress_ below.
  for (int id = 1019; id <= 1031; ++id)
    if (wxWindow* w = FindWindow(id); w && id != 1022) w->Hide();
  Static(IDC_PROGRESS_TEXT)->Hide();
  progress_->Hide();
  // Locked since StartDownload. The stop button is hidden by now, so closing and the completion
  // panel are the ways out.
  Button(IDC_CLOSE)->Enable();
  CBlackBoxManager::GetInstance()->ShowChild(kCompleteDialogId, code);
}

void CCamwardenDlg::SendUsageLog(int32_t code) {
  // It goes out beside the window: the window never waits for the host.
  log_threads_.emplace_back([code] { CUserInfo::GetInstance()->PostUsageLog(code); });
}

void CCamwardenDlg::OnRunInstaller(int32_t code) {
  if (code == kCwInstallDone) {
    // The viewer's folder, made by this run below the download folder.
    CInstallManager* im = CInstallManager::GetInstance();
    // The first item marked RunAfter decides, and the loop ends there whatever comes of it. Its
    // folder is opened only if the item succeeded, has a path and that path is an existing
    // directory.
    for (const _DOWNLOADITEM& item : im->items()) {
      if (item.RunAfter != 1) continue;
      if (item.Result == kCwOk && !item.LocalPath.empty() && fs::is_directory(item.LocalPath) &&
          platform::OpenWithDesktop(item.LocalPath))
        Trace("opened the viewer's folder");
      break;
    }
  }
  EndWindow();
}

// Reached from the close button, the completion panel and a failed fetch, so ended_ lets the work
// happen once. It also makes later version messages return early. The position is saved before
// EndModal, while the window still stands where the user left it.
void CCamwardenDlg::EndWindow() {
  if (ended_) return;
  ended_ = true;
  CBlackBoxManager::GetInstance()->DestroyChildren();
  if (ad_view_) ad_view_->StopAndHide();
  CSuiteSettings settings(CamwardenSettingsVariant());
  settings.Open();
  const wxPoint at = GetPosition();
  settings.SaveWindowPos(0, at.x, at.y);
  // EndModal may only be called on a dialog that is running modally.
  if (IsModal()) EndModal(wxID_OK);
}

void CCamwardenDlg::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  const wxBitmap bg = ui::LoadSkinBitmap(163);
  if (bg.IsOk()) dc.DrawBitmap(bg, 0, 0);
  wxFont f(wxFontInfo().FaceName("NanumGothic"));
  // A width of 0 lets the system choose the width that goes with a height of 11 pixels.
  f.SetPixelSize(wxSize(0, 11));
  dc.SetFont(f);
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  dc.SetTextForeground(wxColour(251, 212, 210));
  dc.DrawLabel(wxString::FromUTF8(CUserInfo::GetInstance()->version_text), kVersionRect, wxALIGN_LEFT | wxALIGN_TOP);
}

// ---------------------------------------------------------------------------
// Wait dialog and start-up worker

int RunStartupWait() {
  ui::WaitDialogConfig config;
  // The codes carry the outcome from the first function, which does the waiting work, to the
  // second, which turns it into the dialog's answer: 1 for kFetched and 0 for the other two.
  enum : int { kFetched = 1, kNothing = 0, kServerError = 2 };
  ui::CDlgWait wait(
      nullptr, config,
      [] {
        // The steps depend on each other: without a card and its setup data the server is not
        // asked at all, and a member device is selected only after the device query has succeeded.
        if (!CSDCardFinder::GetInstance()->FindCardAndReadSetup()) return int{kNothing};
        CUserInfo* user = CUserInfo::GetInstance();
        if (user->QueryMemberDevices()) {
          CBlackBoxInfo::GetInstance()->SelectMemberDevice();
          return int{kFetched};
        }
        // A failed query is told apart by ServerErrorFlag. With 1 the user gets a message;
        // otherwise the step ends without one.
        return user->ServerErrorFlag == 1 ? int{kServerError} : int{kNothing};
      },
      [](int code) {
        // The server's trouble is told on the UI thread, over the splash.
        if (code == kServerError)
          wxMessageBox(wxString::FromUTF8(kServerTrouble), CCamwardenApp::kProgramName, wxOK);
        return code == kFetched ? 1 : 0;
      });
  // Deferred so that the position is read once the dialog's event loop runs. The reference to wait
  // stays valid because Run is called in this same function.
  wait.CallAfter([&wait] {
    const wxPoint at = wait.GetScreenPosition();
    VELOR_LOG(text::Format("camwarden: wait at %d,%d", at.x, at.y));
  });
  return wait.Run();
}

}  // namespace velor::camwarden
