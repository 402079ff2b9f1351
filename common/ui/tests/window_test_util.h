// Helpers of the window tests around the suite message box.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <wx/dialog.h>
#include <wx/toplevel.h>

#include "common/ui/VelorMessageBox.h"
#include "common/ui/tests/ui_harness.h"

namespace velor::ui::testing {

// The box that is open now (UI thread), or null.
CDlgVELORMessageBox* OpenBox();
// The open modal dialog of a box class (UI thread), or null.
template <class Box>
wxDialog* OpenModalOf() {
  for (wxWindow* w : wxTopLevelWindows)
    if (auto* box = dynamic_cast<Box*>(w); box && box->IsShown() && box->IsModal()) return box;
  return nullptr;
}
// Which box the helpers below look for; the kit's box by default.
using BoxFinder = wxDialog* (*)();
inline wxDialog* OpenKitBox() { return OpenBox(); }

// From a driver thread: waits until a box is open; the screen centre of one
// of its controls, or nullopt when no box opened.
std::optional<wxPoint> WaitForBoxControl(int id, BoxFinder find = &OpenKitBox);
// From a driver thread: true once no box is open (bounded wait).
bool WaitForBoxClosed(BoxFinder find = &OpenKitBox);

// Runs show() on the UI thread while drive() runs on a driver thread. When
// the driver leaves a box open, the box is ended (result -1 left in place)
// and `left_open` is set, so that a failing test never hangs.
int ShowWithDriver(const std::function<int()>& show, const std::function<void()>& drive, bool* left_open = nullptr,
                   BoxFinder find = &OpenKitBox);

// A window whose thread waits on nothing (its work held by a host on a
// worker): it paints when asked, and a drag of the real pointer from `grab`
// (client coordinates, in its drag band) moves it by as far as the pointer
// went. Empty when both held, else what did not.
std::string WhatIsNotLive(wxTopLevelWindow* window, const wxPoint& grab);
// WhatIsNotLive, then a screenshot named `shot`, then the real pointer's
// click on the window's close control `close_id`: empty once the window has
// also gone (the caller forgets it then), else what did not happen.
std::string WhatIsNotLiveOrOpen(wxTopLevelWindow* window, const wxPoint& grab, int close_id, const std::string& shot);
// The pixels of the grab within 40 of the colour in each channel (the ink
// of a text of that colour, antialiased).
int PixelsNear(const wxImage& image, const wxColour& c);
// The share (0 to 1) of the pixels of `part` of a picture that the screen
// shows where the picture's top left corner is at `at`: near 1 when the
// window that paints the picture there is on top.
double ScreenShowsPicture(const wxBitmap& picture, const wxPoint& at, const wxRect& part);

// Records the addresses the desktop's browser is asked to open while it
// lives (the launcher of the web links and the boxes' help buttons).
class BrowserRecorder {
 public:
  BrowserRecorder();
  ~BrowserRecorder();
  std::vector<std::string> Opened() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> opened_;
};

}  // namespace velor::ui::testing
