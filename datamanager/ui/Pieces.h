// Drawing helpers Datadeck's windows share: a frame rectangle as a wxRect and
// skin pieces laid side by side (or one above the other) up to a limit, the
// last one cut to the space left.
#pragma once

#include <wx/bitmap.h>
#include <wx/dc.h>
#include <wx/gdicmn.h>
#include <wx/window.h>

#include <algorithm>

#include "datamanager/frame/FrameCore.h"

namespace velor::datadeck {

inline wxRect ToWx(const Rect& r) { return wxRect(r.left, r.top, r.Width(), r.Height()); }

inline void TileAcross(wxDC& dc, const wxBitmap& b, int x, int y, int until_x) {
  if (!b.IsOk() || b.GetWidth() <= 0) return;
  for (; x < until_x; x += b.GetWidth()) {
    const int w = std::min(b.GetWidth(), until_x - x);
    dc.DrawBitmap(b.GetSubBitmap(wxRect(0, 0, w, b.GetHeight())), x, y);
  }
}

inline void TileDown(wxDC& dc, const wxBitmap& b, int x, int y, int until_y) {
  if (!b.IsOk() || b.GetHeight() <= 0) return;
  for (; y < until_y; y += b.GetHeight()) {
    const int h = std::min(b.GetHeight(), until_y - y);
    dc.DrawBitmap(b.GetSubBitmap(wxRect(0, 0, b.GetWidth(), h)), x, y);
  }
}

// A window's place in its top-level window, from the layout alone (the
// screen position is not known before the window manager has mapped it).
inline wxPoint PositionInTopLevel(const wxWindow* w) {
  wxPoint p(0, 0);
  for (; w && !w->IsTopLevel(); w = w->GetParent()) p += w->GetPosition();
  return p;
}

}  // namespace velor::datadeck
