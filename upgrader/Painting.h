// Drawing helpers the upgrade manager's windows share.
#pragma once

#include <wx/dc.h>

#include <cstdint>
#include <string>

#include "common/ui/ResourceFont.h"
#include "common/ui/Skin.h"

namespace velor::upgrader {

// The id of a page's ad view (one per page; the toolkit's own window ids stay
// below 32767).
inline constexpr int kAdViewId = 0x6900;

// The skinned face of font at a point size and weight (height from points).
inline wxFont FaceAt(const ui::CAutoFont& font, int points, int weight) {
  ui::LogFont lf = font.lf;
  lf.lfHeight = ui::PointsToHeight(points);
  lf.lfWeight = weight;
  return ui::MakeFont(lf);
}

using ui::FromColorRef;

// One line of text in the rectangle, from its left edge, centred vertically
// or from its top; cut at the rectangle's sides (and, unless clip_bottom is
// off, its top and bottom).
inline void DrawLine(wxDC& dc, const std::string& s, const wxRect& r, bool centre_vertically = true,
                     bool clip_bottom = true) {
  const wxString t = wxString::FromUTF8(s);
  const int h = dc.GetTextExtent(t).y;
  dc.SetClippingRegion(clip_bottom ? r : wxRect(r.x, 0, r.width, r.GetBottom() + h));
  dc.DrawText(t, r.x, centre_vertically ? r.y + (r.height - h) / 2 : r.y);
  dc.DestroyClippingRegion();
}

}  // namespace velor::upgrader
