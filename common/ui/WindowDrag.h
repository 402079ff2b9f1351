// Moving a borderless window by a strip at its top, and the rounded outline
// of the skinned windows.
//
// CaptionDrag follows the pointer on the screen (not in client coordinates,
// which shift with every move), where it was when each event happened, so a
// fast drag ends where the pointer was released, however late the window's
// thread handles the release.
#pragma once

#include <wx/region.h>
#include <wx/window.h>

#include <functional>

namespace velor::ui {

class CaptionDrag {
 public:
  // Binds the window's left button, motion and capture events; a drag starts
  // where in_strip says the client point belongs to the caption. moved runs
  // after the window has moved (may be empty).
  void Attach(wxWindow* window, std::function<bool(const wxPoint&)> in_strip,
              std::function<void()> moved = nullptr);
  bool dragging() const { return dragging_; }

 private:
  void OnMouse(wxMouseEvent& e);

  wxWindow* window_ = nullptr;
  std::function<bool(const wxPoint&)> in_strip_;
  std::function<void()> moved_;
  wxPoint start_mouse_, start_pos_;
  bool dragging_ = false;
};

// Escape and the window manager's close both do what the window's own close
// button does: a borderless window offers no other way out.
void CloseOnEscapeOrWindowManager(wxWindow* window, std::function<void()> close);

// A rectangle of the size with its corners cut as by an ellipse of
// corner x corner pixels (Windows' CreateRoundRectRgn).
wxRegion RoundedRegion(const wxSize& size, int corner);

}  // namespace velor::ui
