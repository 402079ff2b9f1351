#include "common/ui/WindowDrag.h"

#include <dlfcn.h>
#include <wx/utils.h>

#include <cmath>
#include <optional>

namespace velor::ui {

namespace {

// Where the pointer was on the screen when the mouse event being handled
// happened, from GDK's copy of the event the window system sent (wx hands
// its mouse events on from within GDK's dispatch of that event). Not where
// the pointer is by the time the window's thread gets to the event: a busy
// thread that handled a release after the pointer had moved on dragged the
// window to wherever the pointer had gone, off the screen with it.
std::optional<wxPoint> PointerWhenSent() {
  using CurrentEvent = void* (*)();
  using RootCoords = int (*)(const void*, double*, double*);
  using FreeEvent = void (*)(void*);
  static const auto current = reinterpret_cast<CurrentEvent>(dlsym(RTLD_DEFAULT, "gtk_get_current_event"));
  static const auto root_coords = reinterpret_cast<RootCoords>(dlsym(RTLD_DEFAULT, "gdk_event_get_root_coords"));
  static const auto free_event = reinterpret_cast<FreeEvent>(dlsym(RTLD_DEFAULT, "gdk_event_free"));
  if (!current || !root_coords || !free_event) return std::nullopt;
  void* event = current();
  if (!event) return std::nullopt;
  double x = 0, y = 0;
  const bool known = root_coords(event, &x, &y) != 0;
  free_event(event);
  if (!known) return std::nullopt;
  return wxPoint(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
}

}  // namespace

void CaptionDrag::Attach(wxWindow* window, std::function<bool(const wxPoint&)> in_strip,
                         std::function<void()> moved) {
  window_ = window;
  in_strip_ = std::move(in_strip);
  moved_ = std::move(moved);
  // The second of two quick presses comes as a double click, with no press
  // of its own: it takes the caption as well.
  for (auto type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_DCLICK, wxEVT_MOTION, wxEVT_LEFT_UP})
    window->Bind(type, [this](wxMouseEvent& e) { OnMouse(e); });
  window->Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { dragging_ = false; });
}

void CaptionDrag::OnMouse(wxMouseEvent& e) {
  e.Skip();
  const wxEventType type = e.GetEventType();
  if (type == wxEVT_LEFT_DOWN || type == wxEVT_LEFT_DCLICK) {
    if (in_strip_ && in_strip_(e.GetPosition())) {
      dragging_ = true;
      // Where the button went down, not where the pointer is by the time the
      // press is handled: it may have moved on already.
      start_mouse_ = PointerWhenSent().value_or(window_->ClientToScreen(e.GetPosition()));
      start_pos_ = window_->GetPosition();
      if (!window_->HasCapture()) window_->CaptureMouse();
    }
    return;
  }
  if (!dragging_) return;
  if (type == wxEVT_MOTION && !e.LeftIsDown()) return;
  window_->Move(start_pos_ + (PointerWhenSent().value_or(wxGetMousePosition()) - start_mouse_));
  if (type == wxEVT_LEFT_UP) {
    dragging_ = false;
    if (window_->HasCapture()) window_->ReleaseMouse();
  }
  if (moved_) moved_();
}

wxRegion RoundedRegion(const wxSize& size, int corner) {
  wxRegion region(0, 0, size.x, size.y);
  const double r = corner / 2.0;
  const double inner = r - 0.5;  // pixels drawn on the ellipse's outline stay
  // Each corner: cut the pixels whose centre lies outside the quarter ellipse.
  for (int y = 0; y < corner; ++y) {
    for (int x = 0; x < corner; ++x) {
      const double dx = x + 0.5 - r, dy = y + 0.5 - r;
      if (dx * dx + dy * dy <= inner * inner) continue;
      if (dx > 0 || dy > 0) continue;  // only the outer quarter
      region.Subtract(wxRect(x, y, 1, 1));
      region.Subtract(wxRect(size.x - 1 - x, y, 1, 1));
      region.Subtract(wxRect(x, size.y - 1 - y, 1, 1));
      region.Subtract(wxRect(size.x - 1 - x, size.y - 1 - y, 1, 1));
    }
  }
  return region;
}

void CloseOnEscapeOrWindowManager(wxWindow* window, std::function<void()> close) {
  window->Bind(wxEVT_CHAR_HOOK, [close](wxKeyEvent& e) {
    if (e.GetKeyCode() == WXK_ESCAPE)
      close();
    else
      e.Skip();
  });
  window->Bind(wxEVT_CLOSE_WINDOW, [close](wxCloseEvent&) { close(); });
}

}  // namespace velor::ui
