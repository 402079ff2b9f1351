// What every program's main window does as a top-level window among the
// suite's boxes: come to the front with the box open over it when another
// start of the program asks for it.
#pragma once

#include <wx/toplevel.h>

namespace velor::ui {

// Restores and raises the window, then every modal dialog open over it, so
// that a box the user still has to answer is on top.
void RaiseWithModalBoxes(wxTopLevelWindow* window);

}  // namespace velor::ui
