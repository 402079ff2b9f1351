#include "datamanager/ui/ListPaint.h"

#include <wx/dcclient.h>
#include <wx/image.h>
#include <wx/renderer.h>

#include <algorithm>
#include <set>

#include "common/ui/Skin.h"

namespace velor::datadeck {

namespace {
// The list draws a selected row's ground through the renderer, having chosen
// the theme's selection text colour just before; for our lists the renderer
// paints our ground and sets our text colour in its place. Other windows
// keep the theme's look.
class SelectionRenderer : public wxDelegateRendererNative {
 public:
  SelectionRenderer() : wxDelegateRendererNative(wxRendererNative::GetDefault()) {}
  void DrawItemSelectionRect(wxWindow* win, wxDC& dc, const wxRect& rect, int flags) override {
    wxWindow* list = win ? win->GetParent() : nullptr;
    if (!list || !lists_.count(list) || !(flags & wxCONTROL_SELECTED)) {
      wxDelegateRendererNative::DrawItemSelectionRect(win, dc, rect, flags);
      return;
    }
    const bool focused = (flags & wxCONTROL_FOCUSED) != 0;
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(focused ? kFocusedSelection : ui::GetSysColour(ui::COLOR_BTNFACE)));
    dc.DrawRectangle(rect);
    dc.SetTextForeground(focused ? *wxWHITE : kRowText);
  }
  void Add(wxWindow* list) {
    if (!lists_.insert(list).second) return;
    list->Bind(wxEVT_DESTROY, [this, list](wxWindowDestroyEvent& e) {
      if (e.GetWindow() == list) lists_.erase(list);
      e.Skip();
    });
    // (The list paints its selected rows again itself when the focus comes
    // or goes.)
  }

 private:
  std::set<wxWindow*> lists_;
};

// The rows' window of a generic list (its child below the header).
wxWindow* RowsWindowOf(wxListCtrl& list) {
  if (!list.m_mainWin) return nullptr;
  for (wxWindow* child : list.GetChildren())
    if (static_cast<const void*>(child) == static_cast<const void*>(list.m_mainWin)) return child;
  return nullptr;
}

// The height of a report row as the list lays its rows out: the text's
// height with the list's font or the small icons' height, whichever is
// more, and the margin the generic list keeps around a row on GTK.
int ReportRowHeight(wxListCtrl& list, wxWindow& rows) {
  constexpr int kRowMargin = 6;
  wxClientDC dc(&rows);
  dc.SetFont(rows.GetFont());
  int height = dc.GetTextExtent("H").y;
  if (const wxImageList* icons = list.GetImageList(wxIMAGE_LIST_SMALL); icons && icons->GetImageCount() > 0) {
    int w = 0, h = 0;
    icons->GetSize(0, w, h);
    height = std::max(height, h);
  }
  return height + kRowMargin;
}

// The column grid: the band under the header and a line at the end of each
// column, from the header down, in the stripes' colour. The generic list
// draws its own rules in the theme's grey, so it draws none here and these
// go over its painting.
void PaintGrid(wxListCtrl& list, wxWindow& rows, wxDC& dc) {
  const wxSize client = rows.GetClientSize();
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(kStripeColour));
  dc.DrawRectangle(0, 0, client.x, 2);
  dc.SetPen(wxPen(kStripeColour));
  int x = list.CalcScrolledPosition(wxPoint(0, 0)).x;
  for (int c = 0; c < list.GetColumnCount(); ++c) {
    x += list.GetColumnWidth(c);
    if (x >= client.x) break;
    dc.DrawLine(x, 0, x, client.y);
  }
}

// The rows' window of a list in report view: the list's own painting, then
// the grid over it. The list paints nothing over its ground while it has no
// rows, and with it go the stripes it carries on below its last row: a list
// without rows gets them here, where the rows would stand.
void PaintReport(wxListCtrl& list, wxWindow& rows, wxPaintEvent& e) {
  static std::set<wxWindow*> in_own_painting;
  if (!list.InReportView() || in_own_painting.count(&rows)) {
    e.Skip();
    return;
  }
  if (list.GetItemCount() > 0) {
    // The event goes round the window's handlers once more, this one
    // stepping aside, so that the list paints first.
    in_own_painting.insert(&rows);
    rows.GetEventHandler()->ProcessEvent(e);
    in_own_painting.erase(&rows);
    wxPaintDC dc(&rows);
    PaintGrid(list, rows, dc);
    return;
  }
  wxPaintDC dc(&rows);
  const wxSize client = rows.GetClientSize();
  const wxPoint origin = list.CalcScrolledPosition(wxPoint(0, 0));
  int width = 0;
  for (int c = 0; c < list.GetColumnCount(); ++c) width += list.GetColumnWidth(c);
  const int row = ReportRowHeight(list, rows);
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(list.GetAlternateRowColour()));
  for (int y = origin.y + row; y < client.y; y += 2 * row) dc.DrawRectangle(origin.x, y, width, row);
  PaintGrid(list, rows, dc);
}

// The lists whose report look is painted here, each once.
std::set<wxWindow*>& ReportLooks() {
  static std::set<wxWindow*> lists;
  return lists;
}

SelectionRenderer& Selections() {
  // Installed once for the program; the toolkit owns it from then on.
  static SelectionRenderer* renderer = [] {
    auto* r = new SelectionRenderer;
    delete wxRendererNative::Set(r);
    return r;
  }();
  return *renderer;
}
}  // namespace

int AddHalfBlendedIcons(wxImageList& list) {
  const int count = list.GetImageCount();
  for (int i = 0; i < count; ++i) {
    wxImage img = list.GetBitmap(i).ConvertToImage();
    if (!img.IsOk()) {
      list.Add(list.GetBitmap(i));
      continue;
    }
    if (img.HasMask()) img.InitAlpha();  // the mask's holes become transparent
    if (!img.HasAlpha()) img.InitAlpha();
    unsigned char* alpha = img.GetAlpha();
    for (int p = 0; p < img.GetWidth() * img.GetHeight(); ++p) alpha[p] = static_cast<unsigned char>(alpha[p] / 2);
    list.Add(wxBitmap(img, 32));
  }
  return count;
}

void SetUpReportLook(wxListCtrl& list) {
  // The grid is drawn over the list's own painting (PaintReport), in the
  // stripes' colour: the list's own rules would be the theme's grey.
  list.SetSingleStyle(wxLC_VRULES, false);
  // The toolkit's check that only a virtual list takes alternate colours is
  // for the native list of another platform; the list drawn here stripes
  // any list. Without the check silenced it would stop the program on a
  // debug box.
  const wxAssertHandler_t handler = wxSetAssertHandler(nullptr);
  list.SetAlternateRowColour(kStripeColour);
  wxSetAssertHandler(handler);
  list.ExtendRulesAndAlternateColour(true);
  Selections().Add(&list);
  wxWindow* rows = RowsWindowOf(list);
  if (rows && ReportLooks().insert(rows).second) {
    rows->Bind(wxEVT_PAINT, [&list, rows](wxPaintEvent& e) { PaintReport(list, *rows, e); });
    rows->Bind(wxEVT_DESTROY, [rows](wxWindowDestroyEvent& e) {
      if (e.GetWindow() == rows) ReportLooks().erase(rows);
      e.Skip();
    });
  }
}

void FitColumnsToTexts(wxListCtrl& list, const std::vector<int>& widths) {
  // The list keeps 8 pixels of a cell free and draws the row's icon (16
  // pixels and a margin of 5) before the first column's text.
  constexpr int kCellPadding = 8 + 2;
  constexpr int kIconRoom = 16 + 5;
  for (int c = 0; c < list.GetColumnCount() && c < static_cast<int>(widths.size()); ++c) {
    wxListItem head;
    head.SetMask(wxLIST_MASK_TEXT);
    list.GetColumn(c, head);
    int need = list.GetTextExtent(head.GetText()).x + kCellPadding;
    for (long row = 0; row < list.GetItemCount(); ++row)
      need = std::max(need, list.GetTextExtent(list.GetItemText(row, c)).x + kCellPadding + (c == 0 ? kIconRoom : 0));
    const int width = std::max(widths[static_cast<size_t>(c)], need);
    if (list.GetColumnWidth(c) != width) list.SetColumnWidth(c, width);
  }
}

void SelectAloneOnPlainClick(wxListCtrl& list) {
  // The list hands the rows' mouse events to itself before it acts on them.
  list.Bind(wxEVT_LEFT_DOWN, [&list](wxMouseEvent& e) {
    e.Skip();
    if (e.ControlDown() || e.ShiftDown()) return;
    int flags = 0;
    const long hit = list.HitTest(e.GetPosition(), flags);
    if (hit < 0 || list.GetItemState(hit, wxLIST_STATE_SELECTED)) return;
    for (long i = list.GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i >= 0;
         i = list.GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
      list.SetItemState(i, 0, wxLIST_STATE_SELECTED);
  });
}

}  // namespace velor::datadeck
