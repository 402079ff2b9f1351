// Where a window goes back to at start: a place saved by an earlier run (or
// written by hand, or by a run on a larger screen) is fitted into the work
// area of the display it falls on, so that no window opens off-screen or
// larger than the screen (a skinned window paints pictures at its full size).
#pragma once

#include <wx/gdicmn.h>

namespace velor::ui {

// r fitted into area: each size cut to the area's, then the position moved
// (as little as it takes) so that the whole rectangle lies inside it.
wxRect FitRectInto(const wxRect& r, const wxRect& area);

// saved fitted into the work area of the display that holds its centre (the
// primary display when none does).
wxRect FitToWorkArea(const wxRect& saved);

}  // namespace velor::ui
