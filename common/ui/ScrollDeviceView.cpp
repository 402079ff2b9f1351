/*
 * Shows one category group as a scrolling column of check boxes and tells the dialog above when a
 * row is toggled. ScrollToItem picks the group, sets the scroll area from its row count and lays
 * out the boxes; DrawRows paints the texts and lines beside them, so both must use the same rows
 * and row height. Clicks on a box and presses near it meet in OnCommand, which turns the id into a
 * row index for OnRowCommand. The group is only borrowed and must outlive its display, because
 * each paint reads it again.
 */
#include "common/ui/ScrollDeviceView.h"

#include <wx/dcclient.h>

#include <algorithm>

namespace velor::ui {

wxDEFINE_EVENT(EVT_MAPDATA_ITEM_TOGGLED, MapDataItemToggleEvent);

// ---------------------------------------------------------------------------

CScrollDeviceView::~CScrollDeviceView() { DeleteItems(); }

bool CScrollDeviceView::Create(wxWindow* parent, const wxRect& rect, int id) {
  // The base makes the canvas, so nothing below may move ahead of this call.
  if (!CScrollWindow::Create(parent, id, rect)) return false;
  SetUpSkinnedFont(resource_font_, row_font_);
  SetBackgroundColour(style_.background);
  Canvas()->SetBackgroundColour(style_.background);
  items_.clear();
  Bind(wxEVT_CHECKBOX, &CScrollDeviceView::OnCommand, this);
  Bind(wxEVT_BUTTON, &CScrollDeviceView::OnCommand, this);  // rows of picture buttons
  // A click on a row's box area (the picture is smaller than its row's box
  // rectangle) counts as a click on the box, as on the Windows control. The
  // second of two quick clicks comes as a double click only: it toggles too.
  const auto on_press = [this](wxMouseEvent& e) {
    // From canvas to content coordinates, then to a row: with rows of 35, a press at content y 85
    // gives row 2, whose box band runs from 81 to 94, so it toggles; y 75 is in row 2 too, but
    // above the band.
    const wxPoint p = e.GetPosition() + ScrollPosition();
    const int k = p.y / std::max(1, style_.row_height);
    const int top = k * style_.row_height;
    if (k >= 0 && k < static_cast<int>(items_.size()) && p.x >= 10 && p.x < 80 && p.y >= top + 11 &&
        p.y < top + 25) {
      CVELORCheckBox* box = items_[k];
      box->SetCheck(box->GetCheck() == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
      // The made-up click climbs from the box to OnCommand as a real one does, so the dialog hears
      // of both in the same way.
      wxCommandEvent click(wxEVT_CHECKBOX, box->GetId());
      click.SetEventObject(box);
      box->ProcessWindowEvent(click);
    }
    e.Skip();
  };
  Canvas()->Bind(wxEVT_LEFT_DOWN, on_press);
  Canvas()->Bind(wxEVT_LEFT_DCLICK, on_press);
  return true;
}

void CScrollDeviceView::DeleteItems() {
  // Destroy deletes a child window at once, so pointers taken from Items() earlier are dead after
  // this.
  for (CVELORCheckBox* box : items_)
    if (box) box->Destroy();
  items_.clear();
}

void CScrollDeviceView::LayoutItems() {
  // A second layout replaces the boxes of the first.
  DeleteItems();
  if (group_ == nullptr) {
    Canvas()->Refresh();
    return;
  }
  // The boxes sit in canvas coordinates, so the scroll offset is taken off: scrolled down by 12,
  // row 0 lands at 11 - 12 = -1, which SetSize below must accept as a real coordinate.
  const wxPoint origin = -ScrollPosition();
  int k = 0;
  for (const ItemRow& row : GroupRows(*group_, style_.max_rows)) {
    auto* box = new CVELORCheckBox(style_.pictures);
    box->first_style = row.box_style == 1;
    const wxRect rect(10 + origin.x, style_.row_height * k + 11 + origin.y, 70, 14);
    if (!box->Create(rect, style_.first_id + k, Canvas())) {
      // A box that already has a window must leave through Destroy; one without is plain memory.
      // The rows made before it stay.
      if (box->GetHandle())
        box->Destroy();
      else
        delete box;
      return;
    }
    box->SetSize(rect.x, rect.y, box->checked_bitmap.width, box->checked_bitmap.height, wxSIZE_ALLOW_MINUS_ONE);
    box->SetCheck(row.checked ? BST_CHECKED : BST_UNCHECKED);
    ForwardWheel(box);
    items_.push_back(box);
    ++k;
  }
  Canvas()->Refresh();
}

void CScrollDeviceView::DrawSeparators(wxDC& dc, int rows) {
  const int right = style_.separator_right >= 0 ? style_.separator_right
                                                : Canvas()->GetClientSize().x - style_.separator_right_inset;
  dc.SetPen(wxPen(style_.separator, 1));
  // Three rows of 35 give lines at 0, 35 and 70 with the top line on; no line closes the last row.
  for (int i = style_.separator_at_top ? 0 : 1; i < rows; ++i)
    dc.DrawLine(style_.separator_left, style_.row_height * i, right, style_.row_height * i);
}

void CScrollDeviceView::DrawContent(wxDC& dc) {
  const wxSize client = Canvas()->GetClientSize();
  const wxPoint pos = ScrollPosition();
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(style_.background));
  // The dc works in content coordinates, so the visible part starts at the scroll position. The
  // canvas does not erase itself; without this fill old pixels would stay.
  dc.DrawRectangle(wxRect(pos, client));
  DrawRows(dc);
}

void CScrollDeviceView::DrawRows(wxDC& dc) {
  if (group_ == nullptr) return;
  const wxSize client = Canvas()->GetClientSize();
  dc.SetTextForeground(style_.text_colour);
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  row_font_.lf.lfHeight = PointsToHeight(9);
  row_font_.lf.lfWeight = 400;
  row_font_.CreateFont();
  dc.SetFont(row_font_);
  const std::vector<ItemRow> rows = GroupRows(*group_, style_.max_rows);
  for (size_t i = 0; i < rows.size(); ++i) {
    const int top = 11 + style_.row_height * static_cast<int>(i);
    // Text is centred in the rectangle, so the lower height of the first row lifts its text by one
    // pixel.
    const wxRect r(25, top, std::max(0, client.x - 10 - 25), i == 0 ? 12 : 14);
    dc.DrawLabel(wxString::FromUTF8(rows[i].text), r, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL);
  }
  DrawSeparators(dc, static_cast<int>(rows.size()));
}

void CScrollDeviceView::OnCommand(wxCommandEvent& e) {
  const int id = e.GetId();
  // With the default style ids 2300 to 2398 become rows 0 to 98; other ids travel on to the
  // parents.
  if (id >= style_.first_id && id < style_.first_id + style_.max_rows)
    OnRowCommand(id - style_.first_id);
  else
    e.Skip();
}

// Expects the chain view, strip, dialog, and sends the event under the strip's id. The record
// carries no check state, and the group is not changed here; the next LayoutItems takes the checks
// from the group again.
void CScrollDeviceView::OnRowCommand(int index) {
  wxWindow* ctrl = GetParent();
  wxWindow* dialog = ctrl ? ctrl->GetParent() : nullptr;
  if (dialog == nullptr) return;
  MapDataItemToggle record;
  record.item = index;
  record.group = group_index_;
  record.group_ptr = group_;
  MapDataItemToggleEvent event(EVT_MAPDATA_ITEM_TOGGLED, ctrl->GetId(), record);
  event.SetEventObject(this);
  dialog->GetEventHandler()->SafelyProcessEvent(event);
}

// ---------------------------------------------------------------------------

CScrollDeviceCtrl::CScrollDeviceCtrl(wxWindow* parent, int id, const wxRect& rect, CategoryGroups* groups,
                                     const DeviceStripStyle& style)
    : wxWindow(parent, id, rect.GetPosition(), rect.GetSize(), wxBORDER_NONE), groups_(groups) {
  SetBackgroundColour(style.background);
  view_ = new CScrollDeviceView(style);
  view_->Create(this, style.view_rect, style.view_id);
  // Has to follow Create, which sets the style bits anew.
  view_->RemoveScrollStyle(wxHSCROLL);
}

// An index out of range, or an empty slot, is still remembered as selected, but the view keeps its
// former group and lays that out again.
void CScrollDeviceCtrl::ScrollToItem(int32_t group_index) {
  selected_ = group_index;
  if (groups_ && group_index >= 0 && static_cast<size_t>(group_index) < groups_->size()) {
    auto it = std::next(groups_->begin(), group_index);
    if (CCategoryGroup* g = *it) {
      view_->SetGroup(g, group_index);
      // Rows shown, not items: the voice group's repeated names take no room.
      const int rows = static_cast<int>(GroupRows(*g, view_->Style().max_rows).size());
      // Set before the layout, because a shorter area may pull the scroll position back and
      // LayoutItems places the boxes by that position. Ten rows of 35 make an area 350 high.
      view_->SetScrollArea(wxSize(view_->Style().content_width, rows * view_->Style().row_height));
    }
  }
  view_->LayoutItems();
}

}  // namespace velor::ui
