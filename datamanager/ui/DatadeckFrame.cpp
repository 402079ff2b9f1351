#include "datamanager/ui/DatadeckFrame.h"

#include <wx/dcbuffer.h>
#include <wx/display.h>
#include <wx/graphics.h>

#include "common/ui/HoverButton.h"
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
  std::array<int, 4> bitmaps;  // in the frame's order: normal, hover, pressed, disabled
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
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetMinSize(wxSize(kMinFrameWidth, kMinFrameHeight));
  caption_ = CaptionText(options_.file_version_text);

  // Menu bar at (8, 40)-(229, 68) less the frame metrics.
  menu_bar_ = new CCustomMenuBar(this, wxPoint(8 - metrics_.fx, 40 - metrics_.fy), wxSize(221, 28));
  menu_bar_->SetMenu(BuildCustomMenu());

  for (size_t i = 0; i < 4; ++i) {
    const CaptionButtonSpec& spec = kCaptionButtons[i];
    auto* b = new velor::ui::CHoverButton();
    b->SetSkinSource(&LoadDatadeckBitmap);
    b->Create(this, spec.id, "");
    b->LoadBitmapIds(spec.bitmaps[0], spec.bitmaps[2], spec.bitmaps[1], spec.bitmaps[3]);
    b->SetToolTipText(std::string(spec.tip));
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
  const wxSize cs = GetClientSize();
  splitter_ = new CVELORSplitterWnd(this, ToWx(GetSplitterRect(cs.x, cs.y, metrics_, options_.vista)), grid,
                                    options_.coordinator);

  Bind(wxEVT_PAINT, &CDatadeckFrame::OnPaint, this);
  Bind(wxEVT_SIZE, &CDatadeckFrame::OnSize, this);
  Bind(wxEVT_MOVE, &CDatadeckFrame::OnMove, this);
  Bind(wxEVT_LEFT_DOWN, &CDatadeckFrame::OnMouse, this);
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
    SetSize(ToWx(pos.rect));
  normal_rect_ = GetRect();
  LayoutAll();
}

Rect CDatadeckFrame::ClientRect() const {
  const wxSize s = GetClientSize();
  return {0, 0, s.x, s.y};
}

void CDatadeckFrame::LayoutAll() {
  const wxSize s = GetClientSize();
  if (s.x < 1 || s.y < 1) return;
  // The round shape over the whole window.
  wxGraphicsPath path = wxGraphicsRenderer::GetDefaultRenderer()->CreatePath();
  path.AddRoundedRectangle(0, 0, s.x, s.y, 6);
  SetShape(path);
  const CaptionButtonPlaces places = LayoutCaptionButtons(GetSize().x, metrics_);
  const Rect rects[4] = {places.help, places.minimize, places.maximize, places.close};
  const auto max_bitmaps = MaximizeButtonBitmaps(maximized_);
  caption_buttons_[2]->LoadBitmapIds(max_bitmaps[0], max_bitmaps[2], max_bitmaps[1], max_bitmaps[3]);
  for (int i = 0; i < 4; ++i) caption_buttons_[i]->SetSize(ToWx(rects[i]));
  if (splitter_) splitter_->SetSize(ToWx(GetSplitterRect(s.x, s.y, metrics_, options_.vista)));
  Refresh(false);
}

void CDatadeckFrame::OnPaint(wxPaintEvent&) {
  // The frame skin, in window coordinates: this window has no border of its
  // own, so the pieces the system border would hold are painted here too.
  wxAutoBufferedPaintDC dc(this);
  const int W = GetClientSize().x, H = GetClientSize().y;
  dc.SetBackground(wxBrush(wxColour(245, 245, 245)));
  dc.Clear();
  const wxBitmap tl = LoadDatadeckBitmap(157), tr = LoadDatadeckBitmap(160), top = LoadDatadeckBitmap(159),
                 bl = LoadDatadeckBitmap(152), br = LoadDatadeckBitmap(154), left = LoadDatadeckBitmap(155),
                 right = LoadDatadeckBitmap(156), bottom = LoadDatadeckBitmap(153), band = LoadDatadeckBitmap(216),
                 logo = LoadDatadeckBitmap(254);
  dc.DrawBitmap(tl, 0, 0);
  dc.DrawBitmap(tr, W - tr.GetWidth(), 0);
  dc.DrawBitmap(bl, 0, H - bl.GetHeight());
  dc.DrawBitmap(br, W - br.GetWidth(), H - br.GetHeight());
  TileAcross(dc, top, tl.GetWidth(), 0, W - tr.GetWidth());
  const int logo_x = W / 2 - logo.GetWidth() / 2, logo_y = top.GetHeight() / 2 - logo.GetHeight() / 2;
  dc.DrawBitmap(logo, logo_x, logo_y);
  wxFont caption_font(wxFontInfo().FaceName("NanumGothic"));
  caption_font.SetPixelSize(wxSize(0, 12));
  dc.SetFont(caption_font);
  dc.SetTextForeground(wxColour(250, 203, 202));
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  const wxString caption = wxString::FromUTF8(caption_);
  const wxSize ts = dc.GetTextExtent(caption);
  dc.DrawText(caption, W / 2 + 50, logo_y + 7 + (14 - ts.y) / 2);
  TileDown(dc, left, 0, tl.GetHeight(), H - bl.GetHeight());
  TileAcross(dc, bottom, bl.GetWidth(), H - bottom.GetHeight(), W - br.GetWidth());
  TileDown(dc, right, W - right.GetWidth(), tr.GetHeight(), H - br.GetHeight());
  // The caption band: 5-pixel slices from x = 228, the band's end at the right.
  if (band.IsOk()) {
    const int y = 40 - metrics_.fx;
    const wxBitmap slice = band.GetSubBitmap(wxRect(5, 0, 5, band.GetHeight()));
    for (int x = 228 - metrics_.fx; x < W - 15; x += 5) dc.DrawBitmap(slice, x, y);
    dc.DrawBitmap(band.GetSubBitmap(wxRect(band.GetWidth() - 5, 0, 5, band.GetHeight())),
                  options_.vista ? W - 19 : W - 16, y);
    // The band's left part under the menu bar.
    dc.DrawBitmap(band.GetSubBitmap(wxRect(0, 0, std::min(228, band.GetWidth()), band.GetHeight())), 0, y);
  }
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
  if (e.LeftDown()) {
    drag_hit_ = FrameHitTest(e.GetX(), e.GetY(), ClientRect(), HTCLIENT);
    drag_start_ = screen;
    drag_rect_ = GetRect();
    CaptureMouse();
    return;
  }
  if (e.LeftUp()) {
    if (HasCapture()) ReleaseMouse();
    drag_hit_ = 0;
    return;
  }
  if (!e.Dragging() || !drag_hit_ || maximized_) return;
  const wxPoint d = screen - drag_start_;
  if (drag_hit_ == HTCAPTION) {
    Move(drag_rect_.GetPosition() + d);
    return;
  }
  // A corner: the opposite corner stays; too small a rectangle keeps its
  // left and top and grows to the minimum.
  Rect r{drag_rect_.x, drag_rect_.y, drag_rect_.GetRight() + 1, drag_rect_.GetBottom() + 1};
  if (drag_hit_ == HTTOPLEFT || drag_hit_ == HTBOTTOMLEFT) r.left += d.x;
  if (drag_hit_ == HTTOPRIGHT || drag_hit_ == HTBOTTOMRIGHT) r.right += d.x;
  if (drag_hit_ == HTTOPLEFT || drag_hit_ == HTTOPRIGHT) r.top += d.y;
  if (drag_hit_ == HTBOTTOMLEFT || drag_hit_ == HTBOTTOMRIGHT) r.bottom += d.y;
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
}

void CDatadeckFrame::OnButton(wxCommandEvent& e) {
  switch (e.GetId()) {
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
