#include "datamanager/ui/SplitterWnd.h"

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>

#include "datamanager/ui/Controls.h"
#include "datamanager/ui/DatadeckSkin.h"
#include "datamanager/ui/Pieces.h"
#include "datamanager/ui/Trace.h"

namespace velor::datadeck {

namespace {
// A strip across: the picture's left columns, then its columns from `from`,
// `period` wide, repeated up to where its right columns go, then those.
void Strip(wxDC& dc, const wxBitmap& b, int x, int y, int width, int left, int from, int period, int right) {
  if (!b.IsOk() || width <= 0) return;
  const int h = b.GetHeight();
  left = std::min(left, width);
  right = std::min(right, width - left);
  dc.DrawBitmap(b.GetSubBitmap(wxRect(0, 0, left, h)), x, y);
  const int until = x + width - right;
  for (int at = x + left; at < until; at += period)
    dc.DrawBitmap(b.GetSubBitmap(wxRect(from, 0, std::min(period, until - at), h)), at, y);
  if (right > 0) dc.DrawBitmap(b.GetSubBitmap(wxRect(b.GetWidth() - right, 0, right, h)), until, y);
}

// The same down: the top rows, rows from `from` repeated, the bottom rows.
void StripDown(wxDC& dc, const wxBitmap& b, int x, int y, int until_y, int top, int from, int period,
               int bottom) {
  if (!b.IsOk()) return;
  const int w = b.GetWidth();
  dc.DrawBitmap(b.GetSubBitmap(wxRect(0, 0, w, top)), x, y);
  for (int at = y + top; at < until_y; at += period)
    dc.DrawBitmap(b.GetSubBitmap(wxRect(0, from, w, std::min(period, until_y - at))), x, at);
  dc.DrawBitmap(b.GetSubBitmap(wxRect(0, b.GetHeight() - bottom, w, bottom)), x, until_y);
}

// A list's status strip: its left 25 columns, columns 25 to 29 repeated,
// its right 5 columns.
void StatusStrip(wxDC& dc, const Rect& r) { Strip(dc, LoadDatadeckBitmap(255), r.left, r.top, r.Width(), 25, 25, 5, 5); }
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
    // Where the panes, the copy buttons, the lower row's rescan and the
    // photo-editor button are in the frame (window tests click them).
    for (int i = 0; i < 4; ++i) {
      if (!panes_[i]) continue;
      const wxPoint p = PositionInTopLevel(panes_[i]);
      const wxSize z = panes_[i]->GetSize();
      Trace("splitter: pane %d at %d,%d size %d,%d", i, p.x, p.y, z.x, z.y);
    }
    for (int id : {IDC_COPY_TO_PC, IDC_COPY_TO_RIGHT, IDC_LOW_RESCAN, IDC_PHOTO_EDITOR})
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
  StatusStrip(dc, r);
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
  // The lists' header rows: 265's left 5 columns, its column 1 repeated, its
  // right 5 columns.
  const wxBitmap row = LoadDatadeckBitmap(265);
  Strip(dc, row, l.upper_right.left, l.upper_right.top, l.upper_right.right - l.upper_left.right - 10, 5, 1, 1, 5);
  Strip(dc, row, l.lower_right.left, l.lower_right.top, l.lower_right.right - l.lower_left.right - 10, 5, 1, 1, 5);
  // A section's frame: the corners, the edges between them, the sides down
  // to `bottom` on the left and `right_until` on the right.
  const wxBitmap tl = LoadDatadeckBitmap(229), tr = LoadDatadeckBitmap(232), bl = LoadDatadeckBitmap(227),
                 br = LoadDatadeckBitmap(230), top = LoadDatadeckBitmap(224), under = LoadDatadeckBitmap(225),
                 left = LoadDatadeckBitmap(228), right = LoadDatadeckBitmap(231), divider = LoadDatadeckBitmap(226);
  auto frame = [&](int y, int left_from, int left_until, int right_x, int right_from, int right_until, int bottom) {
    dc.DrawBitmap(tl, 0, y);
    TileAcross(dc, top, tl.GetWidth(), y, C.right - tr.GetWidth());
    dc.DrawBitmap(tr, C.right - tr.GetWidth(), y);
    TileDown(dc, left, 0, left_from, left_until);
    TileDown(dc, right, right_x, right_from, right_until);
    dc.DrawBitmap(bl, 0, bottom);
    TileAcross(dc, under, bl.GetWidth(), bottom, C.right - br.GetWidth());
    dc.DrawBitmap(br, C.right - br.GetWidth(), bottom);
  };
  // The column divider beside a section's left rectangle: 226's top 4 rows
  // 4 pixels above it, its rows 5 to 8 repeated down to its bottom, its
  // bottom 4 rows there.
  auto column = [&](const Rect& r) { StripDown(dc, divider, r.right, r.top - 4, r.bottom, 4, 5, 4, 4); };
  frame(0, tl.GetHeight(), l.upper_left.bottom, C.right - right.GetWidth(), tr.GetHeight(), l.upper_right.bottom + 25,
        l.upper_left.bottom);
  column(l.upper_left);
  frame(l.upper_left.bottom + 37, l.lower_left.top, l.lower_left.bottom, l.lower_right.right, l.lower_right.top,
        l.lower_right.bottom + 25, l.lower_left.bottom);
  column(l.lower_left);
  // The band: 253's left 5 columns, its columns 5 to 9 repeated, its right
  // 5 columns at the right edge.
  Strip(dc, LoadDatadeckBitmap(253), 0, l.upper_left.bottom + bl.GetHeight(), C.right, 5, 5, 5, 5);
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
