// Helpers of the window tests around the suite message box.
#pragma once

#include <functional>
#include <optional>

#include "common/ui/VelorMessageBox.h"
#include "common/ui/tests/ui_harness.h"

namespace velor::ui::testing {

// The box that is open now (UI thread), or null.
CDlgVELORMessageBox* OpenBox();

// From a driver thread: waits until a box is open; the screen centre of one
// of its controls, or nullopt when no box opened.
std::optional<wxPoint> WaitForBoxControl(int id);
// From a driver thread: true once no box is open (bounded wait).
bool WaitForBoxClosed();

// Runs show() on the UI thread while drive() runs on a driver thread. When
// the driver leaves a box open, the box is ended (result -1 left in place)
// and `left_open` is set, so that a failing test never hangs.
int ShowWithDriver(const std::function<int()>& show, const std::function<void()>& drive, bool* left_open = nullptr);

}  // namespace velor::ui::testing
