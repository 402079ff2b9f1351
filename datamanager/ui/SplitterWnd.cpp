#include "datamanager/ui/SplitterWnd.h"

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>

#include "datamanager/ui/Controls.h"
#include "datamanager/ui/DatadeckSkin.h"
#include "datamanager/ui/Pieces.h"
#include "datamanager/ui/Trace.h"

namespace velor::datadeck {

namespace {
// A strip: the left columns, the middle stretched, the right columns.
void Strip(wxDC& dc, const wxBitmap& b, int x, int y, int width, int ends) {
  if (!b.IsOk() || width <= 0) return;
  const int h = b.GetHeight();
  ends = std::min(ends, width / 2);
  dc.DrawBitmap(b.GetSubBitmap(wxRect(0, 0, ends, h)), x, y);
  const wxBitmap mid = b.GetSubBitmap(wxRect(ends, 0, 1, h));
  for (int i = ends; i < width - ends; ++i) dc.DrawBitmap(mid, x + i, y);
  dc.DrawBitmap(b.GetSubBitmap(wxRect(b.GetWidth() - ends, 0, ends, h)), x + width - ends, y);
}
}  // namespace

CVELORSplitterWnd::CVELORSplitterWnd(wxWindow* parent, const wxRect& rect, std::array<wxWindow*, 4> panes,
                                     IPaneCoordinator* coordinator, const SplitterLimits& limits)
    : wxWindow(parent, 80005 & 0xFFFF, rect.GetPosition(), rect.GetSize(), wxWANTS_CHARS | wxFULL_REPAINT_ON_RESIZE),
      coordinator_(coordinator) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  state_.limits = limits;
  for (const SplitterButtonInfo& info : SplitterButtons()) {
    auto* b = new CHoverButton();
    // Window ids are 16 bits: the commands arrive as the low 16 bits of the ids.
    if (!b->Create(this, info.id & 0xFFFF, "")) {
      delete b;
      continue;  // left out without notice
    }
    // The table lists them in the button's order: normal, pressed, hover, disabled.
    b->SetBitmaps(info.bitmaps[0], info.bitmaps[1], info.bitmaps[2], info.bitmaps[3]);
    b->SetTooltipText(info.tooltip, true);
    buttons_[info.id] = b;
  }
  Bind(wxEVT_BUTTON, &CVELORSplitterWnd::OnButton, this);
  Bind(wxEVT_PAINT, &CVELORSplitterWnd::OnPaint, this);
  Bind(wxEVT_SIZE, &CVELORSplitterWnd::OnSize, this);
  Bind(wxEVT_LEFT_DOWN, &CVELORSplitterWnd::OnMouse, this);
  Bind(wxEVT_LEFT_UP, &CVELORSplitterWnd::OnMouse, this);
  Bind(wxEVT_MOTION, &CVELORSplitterWnd::OnMouse, this);
  Bind(wxEVT_KEY_DOWN, &CVELORSplitterWnd::OnKey, this);
  Bind(wxEVT_CHAR_HOOK, &CVELORSplitterWnd::OnKey, this);
  Bind(wxEVT_MOUSE_CAPTURE_LOST, &CVELORSplitterWnd::OnCaptureLost, this);
  TakePanes(panes);
}

Rect CVELORSplitterWnd::ClientRect() const {
  const wxSize s = GetClientSize();
  return {0, 0, s.x, s.y};
}

void CVELORSplitterWnd::TakePanes(std::array<wxWindow*, 4> panes) {
  panes_ = panes;
  for (wxWindow* p : panes_)
    if (p && p->GetParent() != this) p->Reparent(this);
  Layout(true);
}

void CVELORSplitterWnd::ReplacePanes(std::array<wxWindow*, 4> panes) {
  TakePanes(panes);
  swapped_at_ = GetClientSize();
}

void CVELORSplitterWnd::Layout(bool start) {
  if (start)
    StartLayout(state_, ClientRect());
  else
    ResizeLayout(state_, ClientRect());
  Place();
}

void CVELORSplitterWnd::Place() {
  const SplitterLayoutResult& l = state_.layout;
  const Rect places[4] = {l.pane_upper_left, l.pane_upper_right, l.pane_lower_left, l.pane_lower_right};
  for (int i = 0; i < 4; ++i)
    if (panes_[i]) panes_[i]->SetSize(ToWx(places[i]));
  for (const auto& [id, r] : LayoutSplitterButtons(l, ClientRect()))
    if (auto it = buttons_.find(id); it != buttons_.end()) it->second->SetSize(ToWx(r));
  Trace("splitter: width=%d column=%d band=%d height=%d", GetClientSize().x, l.column_x, l.band_y, GetClientSize().y);
  if (TraceOn()) {
    // Where the panes, the copy buttons and the photo-editor button are in the frame (window tests click them).
    for (int i = 0; i < 4; ++i) {
      if (!panes_[i]) continue;
      const wxPoint p = PositionInTopLevel(panes_[i]);
      const wxSize z = panes_[i]->GetSize();
      Trace("splitter: pane %d at %d,%d size %d,%d", i, p.x, p.y, z.x, z.y);
    }
    for (int id : {IDC_COPY_TO_PC, IDC_COPY_TO_RIGHT, IDC_PHOTO_EDITOR})
      if (auto it = buttons_.find(id); it != buttons_.end()) {
        const wxPoint c = PositionInTopLevel(it->second) + it->second->GetSize() / 2;
        Trace("splitter: button %d at %d,%d", id, c.x, c.y);
      }
  }
  Refresh(false);
}

void CVELORSplitterWnd::EnablePcFolderTools(int pane_index, bool enable) {
  // The card list's report is left alone: the lower row's tools stay usable.
  if (pane_index != kPanePcList) return;
  for (int id : {IDC_PC_NEW_FOLDER, IDC_PC_DELETE})
    if (auto it = buttons_.find(id); it != buttons_.end()) it->second->SetEnabled(enable);
}

void CVELORSplitterWnd::OnStatusText(int side, const std::string& text) {
  const int line = StatusLineForSide(side);
  if (line < 0) return;
  status_[line] = text;
  Trace("splitter: status %d \"%s\"", line, text.c_str());
  wxClientDC dc(this);
  PaintStatus(dc, line);
}

void CVELORSplitterWnd::PaintStatus(wxDC& dc, int line) {
  const Rect r = line == 0 ? state_.layout.status_upper : state_.layout.status_lower;
  const wxBitmap strip = LoadDatadeckBitmap(255);
  Strip(dc, strip, r.left, r.top, r.Width(), 5);
  dc.SetFont(DatadeckFont("돋움", -12, 500));  // the status font
  dc.SetTextForeground(*wxBLACK);
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  dc.DrawText(wxString::FromUTF8(status_[line]), r.left + 23, r.top + 5);
}

void CVELORSplitterWnd::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  const Rect C = ClientRect();
  const SplitterLayoutResult& l = state_.layout;
  dc.SetBackground(wxBrush(wxColour(245, 245, 245)));
  dc.Clear();
  auto header = [&](const Rect& r, int left, int mid, int right) {
    const wxBitmap a = LoadDatadeckBitmap(left), b = LoadDatadeckBitmap(mid), c = LoadDatadeckBitmap(right);
    if (a.IsOk()) dc.DrawBitmap(a, r.left, r.top);
    TileAcross(dc, b, r.left + a.GetWidth(), r.top, r.right - c.GetWidth());
    if (c.IsOk()) dc.DrawBitmap(c, r.right - c.GetWidth(), r.top);
  };
  header(l.upper_left, 221, 222, 223);
  header(l.lower_left, 218, 219, 220);
  Strip(dc, LoadDatadeckBitmap(265), l.upper_right.left, l.upper_right.top, l.upper_right.right - l.upper_left.right - 10, 5);
  Strip(dc, LoadDatadeckBitmap(265), l.lower_right.left, l.lower_right.top, l.lower_right.right - l.lower_left.right - 10, 5);
  const wxBitmap band = LoadDatadeckBitmap(253);
  Strip(dc, band, 0, l.upper_left.bottom + 14, C.right, 5);
  // Frames around the two rows: a thin line where the skin's corners meet.
  dc.SetPen(wxPen(wxColour(0xB4, 0xBE, 0xC8)));
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  dc.DrawRectangle(ToWx({l.upper_left.left - 1, l.upper_left.top - 1, l.upper_right.right + 1, l.upper_left.bottom + 1}));
  dc.DrawRectangle(ToWx({l.lower_left.left - 1, l.lower_left.top - 1, l.lower_right.right + 1, l.lower_left.bottom + 1}));
  PaintStatus(dc, 0);
  PaintStatus(dc, 1);
}

void CVELORSplitterWnd::OnSize(wxSizeEvent& e) {
  e.Skip();
  if (dragging()) return;
  // Panes the splitter has not shown before make the toolkit allocate the
  // splitter again, and it reports that as a resize to the size it already
  // has: after a swap that would move the dividers from their starting
  // places at once (the column to the left limit). Only a new size is a
  // resize then.
  if (GetClientSize() == swapped_at_) return;
  swapped_at_ = wxDefaultSize;
  Layout(false);
}

void CVELORSplitterWnd::OnMouse(wxMouseEvent& e) {
  const wxPoint p = e.GetPosition();
  const SplitterHit hit = HitSplitter(state_.layout, p.x, p.y);
  const Rect C = ClientRect();
  if (e.LeftDown()) {
    if (!hit.column && !hit.band) return;
    Trace("splitter: down at %d,%d column=%d band=%d", p.x, p.y, hit.column, hit.band);
    drag_column_ = hit.column;
    drag_band_ = hit.band;
    drag_pos_ = wxPoint(state_.layout.column_x, state_.layout.band_y);
    focus_before_ = wxWindow::FindFocus();
    SetFocus();
    CaptureMouse();
    SetCursor(wxCursor(hit.column && hit.band ? wxCURSOR_SIZING : hit.column ? wxCURSOR_SIZEWE : wxCURSOR_SIZENS));
    DrawTracker();
    return;
  }
  if (e.Dragging() && dragging()) {
    if (drag_column_) drag_pos_.x = LimitColumn(p.x, C.Width(), state_.limits);
    if (drag_band_) drag_pos_.y = LimitBand(p.y, C.Height(), state_.limits);
    DrawTracker();
    return;
  }
  if (e.LeftUp() && dragging()) {
    Trace("splitter: up at %d,%d", p.x, p.y);
    if (drag_column_) drag_pos_.x = LimitColumn(p.x, C.Width(), state_.limits);
    if (drag_band_) drag_pos_.y = LimitBand(p.y, C.Height(), state_.limits);
    EndDrag(true);
    return;
  }
  if (e.Moving())
    SetCursor(hit.column && hit.band ? wxCursor(wxCURSOR_SIZING)
              : hit.column           ? wxCursor(wxCURSOR_SIZEWE)
              : hit.band             ? wxCursor(wxCURSOR_SIZENS)
                                     : wxNullCursor);
}

void CVELORSplitterWnd::OnKey(wxKeyEvent& e) {
  if (dragging() && e.GetKeyCode() == WXK_ESCAPE) {
    EndDrag(false);
    return;
  }
  e.Skip();
}

void CVELORSplitterWnd::OnCaptureLost(wxMouseCaptureLostEvent&) {
  if (dragging()) EndDrag(false);
}

void CVELORSplitterWnd::DrawTracker() {
  // Drawn over the panes on an overlay, so that they are laid out only once,
  // at the end of the drag.
  wxClientDC dc(this);
  wxDCOverlay over(overlay_, &dc);
  over.Clear();
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(wxColour(0x46, 0x58, 0x6A)));
  const wxSize s = GetClientSize();
  if (drag_column_) dc.DrawRectangle(drag_pos_.x - 2, 0, 4, s.y);
  if (drag_band_) dc.DrawRectangle(0, drag_pos_.y - 2, s.x, 4);
}

void CVELORSplitterWnd::EraseTracker() {
  {
    wxClientDC dc(this);
    wxDCOverlay over(overlay_, &dc);
    over.Clear();
  }
  overlay_.Reset();
}

void CVELORSplitterWnd::EndDrag(bool apply) {
  EraseTracker();
  if (HasCapture()) ReleaseMouse();
  SetCursor(wxNullCursor);
  const bool column = drag_column_, band = drag_band_;
  drag_column_ = drag_band_ = false;
  if (apply) {
    if (column) EndColumnDrag(state_, drag_pos_.x, ClientRect());
    if (band) EndBandDrag(state_, drag_pos_.y, ClientRect());
    Place();
  } else {
    Trace("splitter: drag cancelled");
    if (focus_before_) focus_before_->SetFocus();
  }
  focus_before_ = nullptr;
  Refresh(false);
}

void CVELORSplitterWnd::OnButton(wxCommandEvent& e) {
  int id = 0;
  for (const SplitterButtonInfo& info : SplitterButtons())
    if ((info.id & 0xFFFF) == e.GetId()) id = info.id;
  if (id == IDC_PHOTO_EDITOR) {
    wxCommandEvent photo(wxEVT_MENU, static_cast<int>(WM_OPEN_PHOTO_EDITOR));
    photo.SetEventObject(this);
    GetParent()->GetEventHandler()->ProcessEvent(photo);
    return;
  }
  if (!coordinator_) return;
  if (id >= IDC_PC_FILTER_ALL && id <= IDC_PC_FILTER_GAME) coordinator_->SetPaneFilter(id - IDC_PC_FILTER_ALL + 1, 2);
  else if (id >= IDC_LOW_FILTER_ALL && id <= IDC_LOW_FILTER_GAME) coordinator_->SetPaneFilter(id - IDC_LOW_FILTER_ALL + 1, 4);
  else if (id == IDC_PC_RESCAN) coordinator_->RefreshSide(2);
  else if (id == IDC_PC_NEW_FOLDER) coordinator_->NewFolderInPane(2);
  else if (id == IDC_PC_DELETE) coordinator_->DeleteInPane(2);
  else if (id == IDC_LOW_RESCAN) coordinator_->RefreshSide(4);
  else if (id == IDC_LOW_NEW_FOLDER) coordinator_->NewFolderInPane(4);
  else if (id == IDC_LOW_DELETE) coordinator_->DeleteInPane(4);
  else if (id == IDC_COPY_TO_PC) coordinator_->CopyTowardPc();
  else if (id == IDC_COPY_TO_RIGHT) coordinator_->CopyTowardRight();
}

}  // namespace velor::datadeck
