#include "datamanager/ui/ListPaint.h"

#include <wx/dcclient.h>
#include <wx/image.h>
#include <wx/settings.h>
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

// The list paints nothing over its ground while it has no rows, and with it
// go the stripes and the grid lines it carries on below its last row: a
// list without rows gets them here, where the rows would stand.
void PaintEmptyReport(wxListCtrl& list, wxWindow& rows, wxPaintEvent& e) {
  if (list.GetItemCount() > 0 || !list.InReportView()) {
    e.Skip();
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
  // The grid lines where the list draws them: 2 pixels left of each column's
  // end but the last, from the header down.
  dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT)));
  int x = origin.x;
  for (int c = 0; c < list.GetColumnCount(); ++c) {
    x += list.GetColumnWidth(c);
    const int at = c + 1 < list.GetColumnCount() ? x - 2 : x;
    dc.DrawLine(at, origin.y - 1, at, client.y);
  }
}

// The lists whose empty look is painted here, each once.
std::set<wxWindow*>& EmptyLooks() {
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
  list.SetSingleStyle(wxLC_VRULES, true);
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
  if (rows && EmptyLooks().insert(rows).second) {
    rows->Bind(wxEVT_PAINT, [&list, rows](wxPaintEvent& e) { PaintEmptyReport(list, *rows, e); });
    rows->Bind(wxEVT_DESTROY, [rows](wxWindowDestroyEvent& e) {
      if (e.GetWindow() == rows) EmptyLooks().erase(rows);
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
