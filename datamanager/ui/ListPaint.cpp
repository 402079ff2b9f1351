#include "datamanager/ui/ListPaint.h"

#include <wx/image.h>

#include <algorithm>

namespace velor::datadeck {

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

}  // namespace velor::datadeck
