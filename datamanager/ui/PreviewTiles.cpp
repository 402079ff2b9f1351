/*
 * Paints a list control's rows as a wrapped grid of thumbnails and labels, and turns clicks and
 * keys into selection changes on that list. Cell geometry starts from Columns() and VirtualCell():
 * painting uses unscrolled coordinates, while hit testing and the label editor use the scrolled
 * ones. Selection and focus live in the list, so the handlers write them there, then notify the
 * host and repaint. A left press is remembered from OnLeftDown until OnMotion turns it into a drag
 * or OnLeftUp ends it. A label edit runs from EditLabel to EndEdit, which reports the result to
 * the host.
 */
#include "datamanager/ui/PreviewTiles.h"

#include <wx/control.h>
#include <wx/dcbuffer.h>
#include <wx/imaglist.h>
#include <wx/settings.h>

#include <algorithm>

#include "datamanager/ui/ListPaint.h"

namespace velor::datadeck {

namespace {

constexpr int kIconTop = 4;
constexpr int kLabelGap = 4;   // between a thumbnail and its label
constexpr int kLabelSide = 2;  // a label's room beside its cell's edges

// A label in at most two lines of the cell's width: the first as much of
// the name as fits, the second the rest, cut with an ellipsis when longer.
wxArrayString LabelLines(wxDC& dc, const wxString& text, int width) {
  wxArrayString lines;
  if (text.empty()) return lines;
  wxArrayInt extents;
  // The extents are cumulative: entry k is the width of the text up to and including character k.
  // With extents 50, 100, 150 and a width of 119, two characters go on the first line and the rest
  // on the second.
  dc.GetPartialTextExtents(text, extents);
  size_t fit = 0;
  while (fit < text.length() && extents[fit] <= width) ++fit;
  // At least one character is taken even when it is wider than the cell, so the first line is
  // never empty.
  fit = std::max<size_t>(fit, 1);
  lines.Add(text.Left(fit));
  if (fit < text.length()) lines.Add(wxControl::Ellipsize(text.Mid(fit), dc, wxELLIPSIZE_END, width));
  return lines;
}

}  // namespace

PreviewTiles::PreviewTiles(wxWindow* parent, PreviewTilesHost* host)
    : wxScrolledCanvas(parent, wxID_ANY, wxPoint(0, 0), parent->GetClientSize(),
                       wxVSCROLL | wxWANTS_CHARS | wxBORDER_NONE),
      host_(host) {
  SetName("미리보기");
  // wxAutoBufferedPaintDC in OnPaint requires this style; it also leaves the background to
  // OnPaint, which clears it.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetBackgroundColour(*wxWHITE);
  // A horizontal rate of 0 turns sideways scrolling off. Vertical positions count in units of 20
  // pixels, which EnsureVisible has to convert to.
  SetScrollRate(0, 20);
  ShowScrollbars(wxSHOW_SB_NEVER, wxSHOW_SB_DEFAULT);
  Bind(wxEVT_PAINT, &PreviewTiles::OnPaint, this);
  // The number of columns depends on the width, so a resize can change how many lines there are.
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    Relayout();
    e.Skip();
  });
  Bind(wxEVT_LEFT_DOWN, &PreviewTiles::OnLeftDown, this);
  Bind(wxEVT_LEFT_UP, &PreviewTiles::OnLeftUp, this);
  Bind(wxEVT_MOTION, &PreviewTiles::OnMotion, this);
  Bind(wxEVT_RIGHT_DOWN, &PreviewTiles::OnRightDown, this);
  Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent& e) {
    if (const long item = HitTest(e.GetPosition()); item >= 0) host_->TilesActivated(item);
  });
  Bind(wxEVT_KEY_DOWN, &PreviewTiles::OnKeyDown, this);
  // The selection's colour depends on the focus, so both gaining and losing it repaint the tiles.
  Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
    host_->TilesFocused();
    Refresh();
    e.Skip();
  });
  Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
    Refresh();
    e.Skip();
  });
}

// Whole cells only: a client width of 400 gives 3 columns and leaves 19 pixels unused at the
// right.
int PreviewTiles::Columns() const { return std::max(1, GetClientSize().x / kCellWidth); }

void PreviewTiles::Relayout() {
  const long count = host_->TilesList().GetItemCount();
  // Rounds up so that a partly filled last line counts: 7 items in 3 columns give (7 + 2) / 3 = 3
  // lines, and no items give 0.
  const int lines = static_cast<int>((count + Columns() - 1) / Columns());
  // As wide as the window: nothing ever scrolls sideways.
  SetVirtualSize(GetClientSize().x, lines * kCellHeight);
  Refresh();
}

wxRect PreviewTiles::VirtualCell(long item) const {
  const int cols = Columns();
  return {static_cast<int>(item % cols) * kCellWidth, static_cast<int>(item / cols) * kCellHeight, kCellWidth,
          kCellHeight};
}

// The same cell moved by the current scroll position, so the result holds only until the next
// scroll or relayout.
wxRect PreviewTiles::CellRect(long item) const {
  wxRect r = VirtualCell(item);
  r.SetPosition(CalcScrolledPosition(r.GetPosition()));
  return r;
}

wxRect PreviewTiles::IconRect(long item) const {
  const wxRect c = CellRect(item);
  return {c.x + (kCellWidth - kThumb) / 2, c.y + kIconTop, kThumb, kThumb};
}

// The label starts 4 + 100 + 4 = 108 pixels down the cell and is 123 wide and 30 high. This is the
// whole label area, not the narrower box OnPaint fills behind a selected label.
wxRect PreviewTiles::LabelRect(long item) const {
  const wxRect c = CellRect(item);
  const int top = kIconTop + kThumb + kLabelGap;
  return {c.x + kLabelSide, c.y + top, kCellWidth - 2 * kLabelSide, kCellHeight - top - 2};
}

long PreviewTiles::HitTest(const wxPoint& client) const {
  const wxPoint v = CalcUnscrolledPosition(client);
  // The strip right of the last column must be refused here: with 3 columns, x = 390 would give
  // column 3, which the formula below takes for the first tile of the next line.
  if (v.x < 0 || v.y < 0 || v.x >= Columns() * kCellWidth) return -1;
  const long item = static_cast<long>(v.y / kCellHeight) * Columns() + v.x / kCellWidth;
  if (item >= host_->TilesList().GetItemCount()) return -1;
  // Being inside the cell is not enough: the gaps around the thumbnail and label count as empty
  // space. Both rectangles are scrolled, so they are compared with the client point and not with
  // v.
  return IconRect(item).Contains(client) || LabelRect(item).Contains(client) ? item : -1;
}

void PreviewTiles::EnsureVisible(long item) {
  if (item < 0 || item >= host_->TilesList().GetItemCount()) return;
  const wxRect cell = VirtualCell(item);
  int unit_x = 0, unit_y = 1;
  GetScrollPixelsPerUnit(&unit_x, &unit_y);
  unit_y = std::max(1, unit_y);
  const int top = CalcUnscrolledPosition(wxPoint(0, 0)).y;
  const int height = GetClientSize().y;
  // Scrolling up rounds the unit down so the cell's top is not cut off; scrolling down rounds up
  // so its bottom is not. With a height of 490, a cell ending at 699 needs 210 pixels, so (210 +
  // 19) / 20 = 11 units are scrolled, or 220 pixels. The -1 leaves the horizontal position alone.
  if (cell.y < top)
    Scroll(-1, cell.y / unit_y);
  else if (cell.GetBottom() >= top + height)
    Scroll(-1, (cell.GetBottom() + 1 - height + unit_y - 1) / unit_y);
}

void PreviewTiles::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  // Shifts the origin by the scroll position, which is why the cells below come from VirtualCell.
  // CellRect would apply the scroll twice.
  DoPrepareDC(dc);
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
  wxListCtrl& list = host_->TilesList();
  wxImageList* images = host_->TilesImages();
  dc.SetFont(list.GetFont());
  const bool focused = HasFocus();
  const long drop = host_->TilesDropItem();
  const int top = CalcUnscrolledPosition(wxPoint(0, 0)).y;
  // Only lines that can be in sight are painted. With top 300, a height of 400 and 3 columns, the
  // loop runs from item 6 up to, but not including, 18, or to the item count if that is smaller.
  const long first = static_cast<long>(top / kCellHeight) * Columns();
  const long end = std::min<long>(list.GetItemCount(),
                                  static_cast<long>((top + GetClientSize().y) / kCellHeight + 1) * Columns());
  const int line_height = dc.GetCharHeight();
  for (long i = std::max(0L, first); i < end; ++i) {
    wxListItem info;
    info.SetId(i);
    info.SetMask(wxLIST_MASK_IMAGE | wxLIST_MASK_TEXT | wxLIST_MASK_STATE);
    info.SetStateMask(wxLIST_STATE_SELECTED);
    list.GetItem(info);
    const bool selected = (info.GetState() & wxLIST_STATE_SELECTED) != 0;
    const bool marked = selected || i == drop;
    const wxRect cell = VirtualCell(i);
    const wxRect icon(cell.x + (kCellWidth - kThumb) / 2, cell.y + kIconTop, kThumb, kThumb);
    // A row whose image index is missing or out of range keeps its frame and label and simply has
    // no picture.
    if (images && info.GetImage() >= 0 && info.GetImage() < images->GetImageCount())
      dc.DrawBitmap(images->GetBitmap(info.GetImage()), icon.GetPosition(), false);
    // The selected (or drop) colours as the details view has them.
    const bool strong = i == drop || focused;
    // A drop target has the focused colour even while the window lacks the focus, as during a drag
    // from elsewhere; a selected tile without the focus turns to the button face colour.
    const wxColour back = strong ? kFocusedSelection : wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
    if (marked) {
      dc.SetPen(wxPen(back, 2));
      dc.SetBrush(*wxTRANSPARENT_BRUSH);
      dc.DrawRectangle(wxRect(icon).Inflate(2));
    }
    const wxArrayString lines = LabelLines(dc, info.GetText(), kCellWidth - 2 * kLabelSide - 4);
    int widest = 0;
    for (const wxString& l : lines) widest = std::max(widest, dc.GetTextExtent(l).x);
    const int label_top = icon.GetBottom() + 1 + kLabelGap;
    const wxRect label(cell.x + (kCellWidth - widest) / 2 - 2, label_top, widest + 4,
                       static_cast<int>(lines.size()) * line_height + 2);
    if (marked) {
      dc.SetPen(*wxTRANSPARENT_PEN);
      dc.SetBrush(wxBrush(back));
      dc.DrawRectangle(label);
    }
    dc.SetTextForeground(marked && strong ? *wxWHITE : kRowText);
    for (size_t k = 0; k < lines.size(); ++k) {
      const int w = dc.GetTextExtent(lines[k]).x;
      dc.DrawText(lines[k], cell.x + (kCellWidth - w) / 2, label_top + 1 + static_cast<int>(k) * line_height);
    }
  }
}

// Leaves item as the single selected row; -1 clears the selection. An item already selected is
// skipped in the loop, so it is not deselected and selected again.
void PreviewTiles::SelectOnly(long item) {
  wxListCtrl& list = host_->TilesList();
  for (long i = list.GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i >= 0;
       i = list.GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
    if (i != item) list.SetItemState(i, 0, wxLIST_STATE_SELECTED);
  if (item >= 0) list.SetItemState(item, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
}

// Selects both ends and everything between them, in either direction: from 5 to 2 selects 2 to 5.
// Both must be existing rows.
void PreviewTiles::SelectRange(long from, long to) {
  SelectOnly(-1);
  for (long i = std::min(from, to); i <= std::max(from, to); ++i)
    host_->TilesList().SetItemState(i, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
}

// Moves the list's focused item, from which OnKeyDown counts its next step. It leaves the
// selection as it is.
void PreviewTiles::SetCurrent(long item) {
  host_->TilesList().SetItemState(item, wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
}

void PreviewTiles::OnLeftDown(wxMouseEvent& e) {
  // An open label editor is closed first, keeping its text, so the host gets the new label before
  // the selection changes.
  EndEdit(false);
  SetFocus();
  wxListCtrl& list = host_->TilesList();
  const long item = HitTest(e.GetPosition());
  pressed_ = item;
  press_point_ = e.GetPosition();
  pressed_selected_ = false;
  if (item < 0) {
    if (!e.ControlDown() && !e.ShiftDown()) SelectOnly(-1);
  } else if (e.ControlDown()) {
    const bool on = list.GetItemState(item, wxLIST_STATE_SELECTED) != 0;
    list.SetItemState(item, on ? 0 : wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    anchor_ = item;
  } else if (e.ShiftDown() && anchor_ >= 0 && anchor_ < list.GetItemCount()) {
    SelectRange(anchor_, item);
  } else if (list.GetItemState(item, wxLIST_STATE_SELECTED)) {
    // A press on a selected tile may start a drag of the whole selection.
    pressed_selected_ = true;
  } else {
    SelectOnly(item);
    anchor_ = item;
  }
  if (item >= 0) SetCurrent(item);
  host_->TilesSelectionChanged(item);
  Refresh();
}

void PreviewTiles::OnMotion(wxMouseEvent& e) {
  if (!e.LeftIsDown() || pressed_ < 0) return;
  const wxPoint moved = e.GetPosition() - press_point_;
  // The press remains a click while both axes are within the system's drag distance; passing it on
  // either one starts the drag.
  if (std::abs(moved.x) <= wxSystemSettings::GetMetric(wxSYS_DRAG_X, this) &&
      std::abs(moved.y) <= wxSystemSettings::GetMetric(wxSYS_DRAG_Y, this))
    return;
  // Cleared before the host is called, so one press starts one drag and the release after it does
  // not reduce the selection to one tile.
  pressed_ = -1;
  pressed_selected_ = false;
  host_->TilesBeginDrag();
}

// Finishes what OnLeftDown put off: a plain click on a selected tile, released without a drag, now
// selects that tile alone.
void PreviewTiles::OnLeftUp(wxMouseEvent&) {
  if (pressed_ >= 0 && pressed_selected_) {
    SelectOnly(pressed_);
    anchor_ = pressed_;
    host_->TilesSelectionChanged(pressed_);
    Refresh();
  }
  pressed_ = -1;
  pressed_selected_ = false;
}

// A right press on a selected tile keeps the whole selection for the menu; on another tile it
// selects that one, and on empty space it clears the selection.
void PreviewTiles::OnRightDown(wxMouseEvent& e) {
  EndEdit(false);
  SetFocus();
  const long item = HitTest(e.GetPosition());
  // The context menu speaks for the tile under the pointer.
  if (item < 0 || !host_->TilesList().GetItemState(item, wxLIST_STATE_SELECTED)) {
    SelectOnly(item);
    if (item >= 0) {
      SetCurrent(item);
      anchor_ = item;
    }
    host_->TilesSelectionChanged(item);
    Refresh();
  }
  e.Skip();  // the toolkit turns the press into the context menu's event, which the list takes
}

void PreviewTiles::OnKeyDown(wxKeyEvent& e) {
  wxListCtrl& list = host_->TilesList();
  const long count = list.GetItemCount();
  long current = list.GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
  if (current < 0) current = list.GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  long next = -2;
  switch (e.GetKeyCode()) {
    case WXK_LEFT: next = current - 1; break;
    case WXK_RIGHT: next = current + 1; break;
    case WXK_UP: next = current - Columns(); break;
    // With no current item, -1 plus 3 columns would land on tile 2, so Down goes to the first
    // tile. The other arrows reach it through the clamp below.
    case WXK_DOWN: next = current < 0 ? 0 : current + Columns(); break;
    case WXK_HOME: next = 0; break;
    case WXK_END: next = count - 1; break;
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
      if (current >= 0 && list.GetItemState(current, wxLIST_STATE_SELECTED)) host_->TilesActivated(current);
      return;
    default: host_->TilesKey(e); return;
  }
  // Must come before the clamp, whose upper bound would be -1 for an empty list, below its lower
  // one.
  if (count == 0) return;
  // Steps past either end stop at the first or last tile: with 10 tiles in 3 columns, Down from 8
  // gives 11 and lands on 9.
  next = std::clamp(next, 0L, count - 1);
  SelectOnly(next);
  SetCurrent(next);
  anchor_ = next;
  EnsureVisible(next);
  host_->TilesSelectionChanged(next);
  Refresh();
}

void PreviewTiles::EditLabel(long item) {
  if (editor_ || item < 0 || item >= host_->TilesList().GetItemCount()) return;
  // Comes before LabelRect, whose client coordinates change when the window scrolls.
  EnsureVisible(item);
  const wxRect r = LabelRect(item);
  edit_item_ = item;
  editor_ = new wxTextCtrl(this, wxID_ANY, host_->TilesList().GetItemText(item), r.GetPosition(),
                           wxSize(r.width, -1), wxTE_PROCESS_ENTER | wxBORDER_SIMPLE);
  editor_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { EndEdit(false); });
  editor_->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) {
    if (e.GetKeyCode() == WXK_ESCAPE)
      EndEdit(true);
    else
      e.Skip();
  });
  // Leaving the editor for another window of the program keeps what was
  // typed, as the details view does. The focus that leaves for no window of
  // ours (a menu closing, the toplevel losing the focus) keeps the editor.
  editor_->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
    e.Skip();
    // EndEdit moves the focus itself, so it waits until this focus change is over. If the edit has
    // ended by then, it returns at once.
    if (e.GetWindow()) CallAfter([this] { EndEdit(false); });
  });
  editor_->SetFocus();
  editor_->SelectAll();
}

void PreviewTiles::EndEdit(bool cancelled) {
  if (!editor_) return;
  wxTextCtrl* editor = editor_;
  // Cleared before anything that can raise further events: hiding the editor or moving the focus
  // may lead back here, and the host must hear of each edit once.
  editor_ = nullptr;
  const wxString label = editor->GetValue();
  editor->Hide();
  // The editor goes once its own event has returned.
  CallAfter([editor] { editor->Destroy(); });
  SetFocus();
  // Told last, when editing() is already false. The typed text is passed even for a cancelled
  // edit, so the host has to check the flag.
  host_->TilesLabelEdited(label, cancelled);
}

}  // namespace velor::datadeck
