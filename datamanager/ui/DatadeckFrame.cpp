#include "datamanager/ui/DatadeckFrame.h"

#include <wx/dcbuffer.h>
#include <wx/display.h>
#include <wx/graphics.h>

#include "common/ui/TopLevel.h"
#include "common/ui/WindowPlace.h"
#include "datamanager/ui/Controls.h"
#include "datamanager/ui/CustomMenu.h"
#include "datamanager/ui/DatadeckMessageBox.h"
#include "datamanager/ui/DatadeckSkin.h"
#include "datamanager/ui/Pieces.h"
#include "datamanager/ui/SplitterWnd.h"
#include "datamanager/ui/Trace.h"

namespace velor::datadeck {

namespace {

struct CaptionButtonSpec {
  int id;
  std::array<int, 4> bitmaps;  // in the order the button takes them: normal, pressed, hover, disabled
  const char* tip;
};
const CaptionButtonSpec kCaptionButtons[4] = {
    {IDC_HELP, {252, 250, 249, 251}, "도움말"},
    {IDC_MINIMIZE, {142, 140, 143, 141}, "최소화"},
    {IDC_MAXIMIZE, {138, 136, 139, 137}, "최대화"},
    {IDC_CLOSE, {134, 132, 135, 133}, "닫기"},
};

constexpr int kGuidePageId = 1;
}  // namespace

CDatadeckFrame::CDatadeckFrame(DatadeckFrameOptions options)
    : wxFrame(nullptr, wxID_ANY, "Velor Data Manager", wxPoint(0, 0), wxSize(kMinFrameWidth, kMinFrameHeight),
              wxBORDER_NONE | wxFRAME_SHAPED | wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxSYSTEM_MENU | wxCLIP_CHILDREN),
      options_(std::move(options)) {
  SetName("VELOR_SUITE");
  ui::SetProgramIcon(this, 271);  // the window class's icon
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetMinSize(wxSize(kMinFrameWidth, kMinFrameHeight));
  caption_ = CaptionText(options_.file_version_text);
  skin_.SetCaptionText(caption_);
  skin_.SetVista(options_.vista);
  Trace("frame: %s", options_.vista ? "vista" : "xp");
  if (!skin_.LoadSkin()) {
    Trace("frame: skin missing");
    return;
  }
  tooltip_ = std::make_unique<CVelorToolTipCtrl>(this);

  // Menu bar at (8, 40)-(229, 68) less the frame metrics, in client coordinates.
  menu_bar_ = new CCustomMenuBar(this, ToWindow(wxPoint(8 - metrics_.fx, 40 - metrics_.fy)), wxSize(221, 28));
  menu_bar_->SetMenu(BuildCustomMenu());

  for (size_t i = 0; i < 4; ++i) {
    const CaptionButtonSpec& spec = kCaptionButtons[i];
    auto* b = new CHoverButton();
    b->Create(this, spec.id & 0xFFFF, "");  // the command arrives as the id's low 16 bits
    b->SetBitmaps(spec.bitmaps[0], spec.bitmaps[1], spec.bitmaps[2], spec.bitmaps[3]);
    tooltip_->AddWindowTool(b, spec.tip);
    caption_buttons_[i] = b;
  }

  // The panes from the device link; the lower pair shows the card or the handheld.
  if (options_.panes) {
    panes_ = options_.panes->CreatePanes(this);
    options_.panes->ScanDrives(0);
  }
  const bool active_sync = options_.panes && options_.panes->ActiveSync();
  for (int i : active_sync ? std::array<int, 2>{1, 3} : std::array<int, 2>{4, 5})
    if (panes_[i]) panes_[i]->Hide();
  const std::array<wxWindow*, 4> grid = {panes_[0], panes_[2], active_sync ? panes_[5] : panes_[1],
                                         active_sync ? panes_[4] : panes_[3]};
  splitter_ = new CVELORSplitterWnd(this, SplitterPlace(), grid, options_.coordinator);

  Bind(wxEVT_PAINT, &CDatadeckFrame::OnPaint, this);
  Bind(wxEVT_SIZE, &CDatadeckFrame::OnSize, this);
  Bind(wxEVT_MOVE, &CDatadeckFrame::OnMove, this);
  Bind(wxEVT_LEFT_DOWN, &CDatadeckFrame::OnMouse, this);
  // The toolkit turns the second of two quick presses into a double click
  // and sends no press for it: a border or caption taken again at once must
  // still start its drag.
  Bind(wxEVT_LEFT_DCLICK, &CDatadeckFrame::OnMouse, this);
  Bind(wxEVT_LEFT_UP, &CDatadeckFrame::OnMouse, this);
  Bind(wxEVT_MOTION, &CDatadeckFrame::OnMouse, this);
  Bind(wxEVT_MOUSE_CAPTURE_LOST, &CDatadeckFrame::OnCaptureLost, this);
  Bind(wxEVT_MENU, &CDatadeckFrame::OnCommand, this);
  Bind(wxEVT_BUTTON, &CDatadeckFrame::OnButton, this);

  // The saved place, or centred at the smallest size.
  const SavedPosition pos = LoadWindowPosition(options_.settings);
  if (pos.centred)
    Centre();
  else
    SetSize(ui::FitToWorkArea(ToWx(pos.rect)));
  normal_rect_ = GetRect();
  LayoutAll();
  created_ = true;
}

CDatadeckFrame::~CDatadeckFrame() = default;

wxSize CDatadeckFrame::SkinClientSize() const {
  const wxSize s = GetClientSize();
  return {s.x - 2 * metrics_.fx, s.y - 2 * metrics_.fy};
}

wxRect CDatadeckFrame::SplitterPlace() const {
  // A child shows only inside its parent's client area: the splitter's
  // rectangle reaches a few pixels past it on the right (client width - 1
  // from x = 8 - FX), and those pixels would cover the thin border here.
  const wxSize cs = SkinClientSize();
  const wxRect r = ToWindow(ToWx(GetSplitterRect(cs.x, cs.y, metrics_, options_.vista)));
  return r.Intersect(ToWx(ClientRect()));
}

wxPoint CDatadeckFrame::ToWindow(const wxPoint& client) const { return client + wxPoint(metrics_.fx, metrics_.fy); }

wxRect CDatadeckFrame::ToWindow(const wxRect& client) const {
  return wxRect(ToWindow(client.GetPosition()), client.GetSize());
}

Rect CDatadeckFrame::ClientRect() const {
  const wxSize s = GetClientSize();
  return ClientRectInWindow(s.x, s.y, metrics_);
}

void CDatadeckFrame::LayoutAll() {
  const wxSize s = GetClientSize();
  const wxSize cs = SkinClientSize();
  if (!skin_loaded() || cs.x < 1 || cs.y < 1) return;
  // The round shape over the whole window (corner ellipse 12 x 12).
  wxGraphicsPath path = wxGraphicsRenderer::GetDefaultRenderer()->CreatePath();
  path.AddRoundedRectangle(0, 0, s.x + 1, s.y + 1, 6);
  SetShape(path);
  skin_.GetSkinRect() = ClientRect();
  skin_.SetWindowRect({0, 0, s.x, s.y});
  const CaptionButtonPlaces places = LayoutCaptionButtons(s.x, metrics_);
  const Rect rects[4] = {places.help, places.minimize, places.maximize, places.close};
  const auto max_bitmaps = MaximizeButtonBitmaps(maximized_);
  caption_buttons_[2]->SetBitmaps(max_bitmaps[0], max_bitmaps[1], max_bitmaps[2], max_bitmaps[3]);
  for (int i = 0; i < 4; ++i) caption_buttons_[i]->SetSize(ToWindow(ToWx(rects[i])));
  if (splitter_) splitter_->SetSize(SplitterPlace());
  Refresh(false);
}

void CDatadeckFrame::OnPaint(wxPaintEvent&) {
  // The border and the client picture of the frame skin; this window has no
  // border of its own, so both are painted here.
  wxAutoBufferedPaintDC dc(this);
  dc.SetBackground(wxBrush(wxColour(245, 245, 245)));
  dc.Clear();
  skin_.DrawBorder(dc);
  skin_.DrawFrame(dc);
}

void CDatadeckFrame::OnSize(wxSizeEvent& e) {
  e.Skip();
  if (!maximized_ && !IsIconized()) normal_rect_ = GetRect();
  LayoutAll();
}

void CDatadeckFrame::OnMove(wxMoveEvent& e) {
  e.Skip();
  if (!maximized_ && !IsIconized()) normal_rect_ = GetRect();
}

void CDatadeckFrame::OnMouse(wxMouseEvent& e) {
  const wxPoint screen = ClientToScreen(e.GetPosition());
  if (e.LeftDown() || e.LeftDClick()) {
    const wxSize ws = GetClientSize();
    drag_hit_ = FrameHitTest(e.GetX(), e.GetY(), ClientRect(), BorderHitTest(e.GetX(), e.GetY(), ws.x, ws.y, metrics_));
    drag_start_ = screen;
    drag_rect_ = GetRect();
    if (!HasCapture()) CaptureMouse();
    Trace("frame: press hit %d", drag_hit_);
    return;
  }
  if (e.LeftUp()) {
    if (HasCapture()) ReleaseMouse();
    drag_hit_ = 0;
    return;
  }
  if (!e.Dragging() || !drag_hit_ || maximized_) {
    // The edges and corners show the sizing cursors.
    if (!e.Dragging() && !HasCapture()) {
      const wxSize ws = GetClientSize();
      int hit = FrameHitTest(e.GetX(), e.GetY(), ClientRect(), BorderHitTest(e.GetX(), e.GetY(), ws.x, ws.y, metrics_));
      if (maximized_) hit = HTCLIENT;
      wxStockCursor c = wxCURSOR_ARROW;
      if (hit == HTLEFT || hit == HTRIGHT) c = wxCURSOR_SIZEWE;
      else if (hit == HTTOP || hit == HTBOTTOM) c = wxCURSOR_SIZENS;
      else if (hit == HTTOPLEFT || hit == HTBOTTOMRIGHT) c = wxCURSOR_SIZENWSE;
      else if (hit == HTTOPRIGHT || hit == HTBOTTOMLEFT) c = wxCURSOR_SIZENESW;
      SetCursor(wxCursor(c));
    }
    return;
  }
  const wxPoint d = screen - drag_start_;
  if (drag_hit_ == HTCAPTION) {
    Move(drag_rect_.GetPosition() + d);
    return;
  }
  // A corner: the opposite corner stays; too small a rectangle keeps its
  // left and top and grows to the minimum.
  Rect r{drag_rect_.x, drag_rect_.y, drag_rect_.GetRight() + 1, drag_rect_.GetBottom() + 1};
  if (drag_hit_ == HTTOPLEFT || drag_hit_ == HTBOTTOMLEFT || drag_hit_ == HTLEFT) r.left += d.x;
  if (drag_hit_ == HTTOPRIGHT || drag_hit_ == HTBOTTOMRIGHT || drag_hit_ == HTRIGHT) r.right += d.x;
  if (drag_hit_ == HTTOPLEFT || drag_hit_ == HTTOPRIGHT || drag_hit_ == HTTOP) r.top += d.y;
  if (drag_hit_ == HTBOTTOMLEFT || drag_hit_ == HTBOTTOMRIGHT || drag_hit_ == HTBOTTOM) r.bottom += d.y;
  SetSize(ToWx(ApplySizingLimits(r)));
}

void CDatadeckFrame::OnCaptureLost(wxMouseCaptureLostEvent&) { drag_hit_ = 0; }

void CDatadeckFrame::SetPaneIndex(int index) {
  pane_index_ = index;
  Trace("frame: pane %d", index);
}

void CDatadeckFrame::Activate() {
  Trace("frame: activate");
  if (IsIconized()) Iconize(false);
  Show();
  Raise();
  // A modal box of this window comes forward as well.
  for (wxWindow* child : GetChildren())
    if (auto* dlg = wxDynamicCast(child, wxDialog); dlg && dlg->IsShown()) dlg->Raise();
}

void CDatadeckFrame::SetStatusLine(int side, const std::string& text) {
  if (splitter_) splitter_->OnStatusText(side, text);
}

void CDatadeckFrame::EnableFolderTools(int pane_index, bool enable) {
  if (splitter_) splitter_->EnablePcFolderTools(pane_index, enable);
}

void CDatadeckFrame::ReplaceLowerPanes(wxWindow* tree, wxWindow* list) {
  // Every swap puts the dividers back to their starting places.
  if (splitter_) splitter_->ReplacePanes({panes_[0], panes_[2], tree, list});
}

void CDatadeckFrame::OnMaximize() {
  if (!maximized_) {
    normal_rect_ = GetRect();
    maximized_ = true;
    SetSize(wxGetClientDisplayRect());  // the work area: the panel stays visible
  } else {
    maximized_ = false;
    SetSize(normal_rect_);
  }
  LayoutAll();
  const wxRect r = GetRect();
  Trace("frame: %s at %d,%d size %dx%d", maximized_ ? "maximized" : "restored", r.x, r.y, r.width, r.height);
}

void CDatadeckFrame::OnButton(wxCommandEvent& e) {
  int id = e.GetId();
  for (const CaptionButtonSpec& spec : kCaptionButtons)
    if ((spec.id & 0xFFFF) == id) id = spec.id;
  switch (id) {
    case IDC_MINIMIZE: Iconize(true); break;
    case IDC_MAXIMIZE: OnMaximize(); break;
    case IDC_CLOSE: {
      // Only the close button saves the place: the normal rectangle.
      const wxRect n = maximized_ ? normal_rect_ : GetRect();
      SaveWindowPosition(options_.settings, {n.x, n.y, n.x + n.width, n.y + n.height});
      Close();
      break;
    }
    case IDC_HELP:
      if (options_.open_help) options_.open_help();
      break;
    default: e.Skip();
  }
}

void CDatadeckFrame::OnEditCommand(int command) {
  const uint32_t msg = PaneMessageForCommand(command);
  if (msg == 0 || pane_index_ == kPaneNone) return;
  // Pane index -> pane: 1 PC tree, 2 PC list, 3 card tree, 4 card list, 6 handheld list.
  wxWindow* pane = nullptr;
  switch (pane_index_) {
    case kPanePcTree: pane = panes_[0]; break;
    case kPanePcList: pane = panes_[2]; break;
    case kPaneCardTree: pane = panes_[1]; break;
    case kPaneCardList: pane = panes_[3]; break;
    case kPaneHandheldList: pane = panes_[4]; break;
    default: break;
  }
  if (!pane) return;
  wxCommandEvent pane_event(wxEVT_MENU, static_cast<int>(msg));
  pane_event.SetEventObject(this);
  pane->GetEventHandler()->ProcessEvent(pane_event);
}

void CDatadeckFrame::OnCommand(wxCommandEvent& e) {
  const int id = e.GetId();
  IPaneCoordinator* fm = options_.coordinator;
  if (id >= 32795 && id <= 32801) {
    OnEditCommand(id);
    return;
  }
  switch (id) {
    case 32792: CallAfter([this] { Close(); }); break;  // "종료": the place is not saved
    case 32793: if (fm) fm->CopyTowardPc(); break;
    case 32794: if (fm) fm->CopyTowardRight(); break;
    case 32802: if (fm) fm->SetViewMode(1); break;
    case 32803: if (fm) fm->SetViewMode(0); break;
    case 32804: if (fm) fm->Sort(0); break;
    case 32806: if (fm) fm->Sort(1); break;
    case 32805: if (fm) fm->Sort(2); break;
    case 32807: if (fm) fm->Sort(3); break;
    case 32808: if (options_.open_help) options_.open_help(); break;
    case 32809: ShowMessageBox(VersionBoxText(options_.file_version_text), kMbOk, 0, this); break;
    case static_cast<int>(WM_OPEN_PHOTO_EDITOR):
      if (options_.request_photo_editor) options_.request_photo_editor();
      break;
    default: e.Skip();
  }
}

}  // namespace velor::datadeck
