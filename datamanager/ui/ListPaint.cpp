#include "datamanager/ui/ListPaint.h"

#include <wx/image.h>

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

}  // namespace velor::datadeck
