#include "datamanager/ui/FlatHeaderCtrl.h"

#include <wx/app.h>
#include <wx/dcbuffer.h>

#include <algorithm>
#include <memory>
#include <wx/settings.h>

#include "datamanager/ui/DatadeckSkin.h"

namespace velor::datadeck {

namespace {
constexpr int kSkinHeader = 217;
const wxColour kGround(0xE3, 0xE3, 0xE3);  // the system's 3D light colour of our fixed table
const wxColour kBottomLine(0xE0, 0xE0, 0xE0);
const wxColour kSeparator(0xE5, 0xE5, 0xE5);

// The list's own header window (the generic list keeps it as a child).
wxWindow* HeaderWindowOf(wxListCtrl* list) {
  if (!list || !list->m_headerWin) return nullptr;
  for (wxWindow* child : list->GetChildren())
    if (static_cast<const void*>(child) == static_cast<const void*>(list->m_headerWin)) return child;
  return nullptr;
}
}  // namespace

std::vector<HeaderColumn> HeaderColumns(const wxListCtrl& list) {
  std::vector<HeaderColumn> out;
  int x = 0;
  for (int c = 0; c < list.GetColumnCount(); ++c) {
    wxListItem item;
    item.SetMask(wxLIST_MASK_TEXT);
    list.GetColumn(c, item);
    const int w = list.GetColumnWidth(c);
    out.push_back({x, w, item.GetText().utf8_string()});
    x += w;
  }
  return out;
}

// Bound as this object's own handlers: they go with it.
CFlatHeaderCtrl::~CFlatHeaderCtrl() = default;

bool CFlatHeaderCtrl::SubclassWindow(wxListCtrl* list) {
  wxWindow* header = HeaderWindowOf(list);
  if (!header) return false;
  list_ = list;
  header_ = header;
  header->SetBackgroundStyle(wxBG_STYLE_PAINT);
  header->Bind(wxEVT_PAINT, &CFlatHeaderCtrl::OnPaint, this);
  header->Bind(wxEVT_ERASE_BACKGROUND, &CFlatHeaderCtrl::OnErase, this);
  // A right click on the header does nothing.
  header->Bind(wxEVT_RIGHT_DOWN, &CFlatHeaderCtrl::OnRight, this);
  header->Bind(wxEVT_RIGHT_UP, &CFlatHeaderCtrl::OnRight, this);
  header->Bind(wxEVT_DESTROY, &CFlatHeaderCtrl::OnDestroy, this);
  // The list repaints its header before it scrolls; the header is painted
  // again once the rows have moved, so that it never lags a step behind.
  for (const wxEventTypeTag<wxScrollWinEvent>& t : {wxEVT_SCROLLWIN_TOP, wxEVT_SCROLLWIN_BOTTOM, wxEVT_SCROLLWIN_LINEUP, wxEVT_SCROLLWIN_LINEDOWN,
                        wxEVT_SCROLLWIN_PAGEUP, wxEVT_SCROLLWIN_PAGEDOWN, wxEVT_SCROLLWIN_THUMBTRACK,
                        wxEVT_SCROLLWIN_THUMBRELEASE})
    list->Bind(t, &CFlatHeaderCtrl::OnListScroll, this);
  return true;
}

void CFlatHeaderCtrl::OnPaint(wxPaintEvent&) {
  if (!header_) return;
  wxAutoBufferedPaintDC dc(header_);
  Paint(dc);
}

void CFlatHeaderCtrl::OnListScroll(wxScrollWinEvent& e) {
  e.Skip();
  if (e.GetOrientation() == wxHORIZONTAL)
    CallAfter([this] {
      if (header_) header_->Refresh(false);
    });
}

void CFlatHeaderCtrl::OnDestroy(wxWindowDestroyEvent& e) {
  if (e.GetWindow() == header_) {
    header_ = nullptr;
    list_ = nullptr;
    if (owned_by_header_ && wxTheApp) wxTheApp->ScheduleForDestruction(this);
  }
  e.Skip();
}

bool AttachFlatHeader(wxListCtrl* list) {
  auto header = std::make_unique<CFlatHeaderCtrl>();
  if (!header->SubclassWindow(list)) return false;
  header->SetHeaderFont(false);
  header->owned_by_header_ = true;
  header.release();  // goes with the header window
  return true;
}

void CFlatHeaderCtrl::SetHeaderFont(bool small) {
  font_ = DatadeckFont("굴림", small ? 12 : 16, 700);
  if (header_) {
    header_->SetFont(font_);
    header_->Refresh();
  }
}

void CFlatHeaderCtrl::Paint(wxDC& dc) const {
  if (!header_ || !list_) return;
  const wxSize size = header_->GetClientSize();
  dc.SetBackground(wxBrush(kGround));
  dc.Clear();
  dc.SetPen(wxPen(kBottomLine));
  dc.DrawLine(0, size.y - 1, size.x, size.y - 1);
  const wxBitmap skin = LoadDatadeckBitmap(kSkinHeader);
  if (!skin.IsOk() || skin.GetWidth() < 10 || skin.GetHeight() < 20) return;
  // The platform decides the header's height: the skin's 20 rows are
  // stretched over it (less the bottom line), the text keeps its place in
  // the middle.
  const int band = std::max(1, size.y - 1);
  const wxBitmap block = band == 20 ? skin.GetSubBitmap(wxRect(5, 0, 5, 20))
                                    : wxBitmap(skin.GetSubBitmap(wxRect(5, 0, 5, 20)).ConvertToImage().Scale(5, band));
  const wxBitmap column1 = block.GetSubBitmap(wxRect(0, 0, 1, band));
  const int text_y = 4 + std::max(0, (size.y - 20) / 2);
  // The header moves with the list's horizontal scroll.
  int view_x = 0, ppu_x = 0;
  list_->GetViewStart(&view_x, nullptr);
  list_->GetScrollPixelsPerUnit(&ppu_x, nullptr);
  const int shift = view_x * ppu_x;
  wxFont text_font = font_.IsOk() ? font_ : header_->GetFont();
  text_font.SetPixelSize(wxSize(0, 12));
  text_font.SetWeight(wxFONTWEIGHT_MEDIUM);
  dc.SetFont(text_font);
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  dc.SetTextForeground(*wxBLACK);
  const std::vector<HeaderColumn> columns = HeaderColumns(*list_);
  int x = -shift;
  for (size_t i = 0; i < columns.size(); ++i) {
    const int w = columns[i].width;
    // The skin strip over the column (the first from its edge, the others
    // two pixels in, right of the separator), then the text at (x + 10, 4).
    for (int bx = i == 0 ? x : x + 2; bx < x + w; bx += 5) dc.DrawBitmap(block, bx, 0);
    dc.DrawText(wxString::FromUTF8(columns[i].text), x + 10, text_y);
    if (i == 0) {
      dc.SetPen(*wxWHITE_PEN);
      dc.DrawLine(x, 2, x, size.y - 2);
    }
    x += w;
    dc.SetPen(wxPen(kSeparator));
    dc.DrawLine(x, 2, x, size.y - 2);
    dc.SetPen(*wxWHITE_PEN);
    dc.DrawLine(x + 1, 2, x + 1, size.y - 2);
  }
  // The rest of the width: one-pixel strips of the skin.
  for (int bx = (columns.empty() ? 0 : x) + 2; bx < size.x; ++bx) dc.DrawBitmap(column1, bx, 0);
}

}  // namespace velor::datadeck
