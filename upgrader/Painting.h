// Drawing helpers the upgrade manager's windows share.
#pragma once

#include <wx/dc.h>

#include <cstdint>
#include <functional>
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

// The text as it fits into width (by measure): a text too wide loses the
// middle of the path in it (from its first to its last '/'), "..." in its
// place, so that the line's end (what is done to the path, the file's name)
// shows. A text without a path, or whose path is gone to "/.../" and still
// too wide, is given as far as it went.
inline wxString FitPathInMiddle(const wxString& text, int width, const std::function<int(const wxString&)>& measure) {
  if (measure(text) <= width) return text;
  const int first = text.Find('/');
  const int last = text.Find('/', true);
  if (first == wxNOT_FOUND || last - first < 2) return text;
  const size_t head = static_cast<size_t>(first) + 1;
  const size_t middle = static_cast<size_t>(last) - head;  // characters between the two
  // The text with cut characters of the middle gone; the fewest that fit are
  // looked for by halves (the width only shrinks as more go).
  const auto without = [&](size_t cut) {
    const size_t keep_head = (middle - cut + 1) / 2;
    const size_t keep_tail = middle - cut - keep_head;
    return text.Left(head + keep_head) + "..." + text.Mid(static_cast<size_t>(last) - keep_tail);
  };
  size_t low = 1, high = middle;
  while (low < high) {
    const size_t cut = low + (high - low) / 2;
    if (measure(without(cut)) <= width)
      high = cut;
    else
      low = cut + 1;
  }
  return without(low);
}

}  // namespace velor::upgrader
