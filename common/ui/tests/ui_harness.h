// Test harness for real windows (run under Xvfb, as the README's test
// command does). The test executable's main starts wx on the main thread;
// tests run there, so they may create windows directly.
//
//  - PumpUntil: handles events until a condition holds (bounded, never a
//    timing assertion).
//  - OnUi: from a driver thread, runs a function on the UI thread and returns
//    its value (the UI thread may be inside a modal loop).
//  - Xdo: real input through xdotool (its own X connection, so a driver
//    thread may use it while the UI thread runs).
//  - Screenshot: grabs a window's screen area into build/screenshots/.
#pragma once

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/window.h>

#include <functional>
#include <future>
#include <string>
#include <vector>

namespace velor::ui::testing {

// The bound is generous: on a loaded machine the events come late.
bool PumpUntil(const std::function<bool()>& done, int timeout_ms = 60000);
void Pump(int ms);

template <class F>
auto OnUi(F f) -> decltype(f()) {
  using R = decltype(f());
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  wxTheApp->CallAfter([promise, f]() mutable {
    if constexpr (std::is_void_v<R>) {
      f();
      promise->set_value();
    } else {
      promise->set_value(f());
    }
  });
  return future.get();
}

// Runs xdotool with the arguments; true when it exited with 0.
bool Xdo(const std::vector<std::string>& args);
bool ClickAt(const wxPoint& screen);            // move, press, release
bool PressAt(const wxPoint& screen);            // move, press
bool ReleaseAt(const wxPoint& screen);          // move (steps), release
bool MoveTo(const wxPoint& screen);

// The screen's pixels of a rectangle (wxNullBitmap when they cannot be read).
wxImage GrabScreen(const wxRect& screen_rect);
// Saves the window's screen area as <name>.png in the screenshot folder;
// returns the path.
std::string Screenshot(wxWindow* window, const std::string& name);
std::string ScreenshotFolder();

// From any thread: the window gets the key as its char hook does (queued to
// the UI thread), without the pointer or the keyboard focus.
void QueueKey(wxWindow* window, int key_code);

}  // namespace velor::ui::testing
