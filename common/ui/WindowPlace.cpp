/*
 * Chooses a display by the centre of the saved rectangle, then clamps the rectangle into that
 * display's client area.
 */
#include "common/ui/WindowPlace.h"

#include <wx/display.h>

#include <algorithm>
#include <cstdint>

namespace velor::ui {

wxRect FitRectInto(const wxRect& r, const wxRect& area) {
  wxRect out = r;
  out.width = std::clamp(r.width, 0, area.width);
  out.height = std::clamp(r.height, 0, area.height);
  // Uses the already cut width, so the upper bound cannot fall below area.x, as std::clamp
  // requires: x 1900 and width 400 in an area 0 to 1920 give x 1520.
  out.x = std::clamp(r.x, area.x, area.x + area.width - out.width);
  out.y = std::clamp(r.y, area.y, area.y + area.height - out.height);
  return out;
}

wxRect FitToWorkArea(const wxRect& saved) {
  // The centre in 64 bits: a saved place may hold any number.
  const long long cx = static_cast<long long>(saved.x) + saved.width / 2;
  const long long cy = static_cast<long long>(saved.y) + saved.height / 2;
  int index = wxNOT_FOUND;
  if (cx >= INT32_MIN && cx <= INT32_MAX && cy >= INT32_MIN && cy <= INT32_MAX)
    index = wxDisplay::GetFromPoint(wxPoint(static_cast<int>(cx), static_cast<int>(cy)));
  const wxDisplay display(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index));
  return FitRectInto(saved, display.GetClientArea());
}

}  // namespace velor::ui
