// What every program's main window does as a top-level window among the
// suite's boxes: come to the front with the box open over it when another
// start of the program asks for it.
#pragma once

#include <wx/toplevel.h>

namespace velor::ui {

// Raises the window, then every modal dialog open over it, so that a box the
// user still has to answer is on top. `restore` also shows a hidden or
// minimised window (a second start asks for that; a finished request only
// brings a window forward that the user has on screen).
void RaiseWithModalBoxes(wxTopLevelWindow* window, bool restore = true);

}  // namespace velor::ui
