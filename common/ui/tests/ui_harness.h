// Test harness for real windows (run under Xvfb, as the README's test
// command does). The test executable's main starts wx on the main thread;
// tests run there, so they may create windows directly.
//
//  - PumpUntil: handles events until a condition holds (bounded, never a
//    timing assertion).
//  - OnUi: from a driver thread, runs a function on the UI thread and returns
//    its value (the UI thread may be inside a modal loop).
//  - ClickAt, PressAt, MoveTo...: the real pointer (XTEST on the test's own
//    X connection, so a driver thread may use it while the UI thread runs);
//    Xdo: the real keyboard through xdotool.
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
// Pumps until everything queued to the UI thread before the call (pending
// events, CallAfter) has run: a barrier before checking that a queued action
// did not happen.
bool PumpQueued();
// Pumps until the top-level window is destroyed (no longer among wx's
// top-level windows).
bool PumpUntilGone(wxWindow* top_level);
// Pumps for a fixed time. Only for a check that something does NOT happen
// when no later observable event can prove that it would have happened by
// now; a wait for something to happen is a PumpUntil.
void QuietFor(int ms);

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

// Runs xdotool with the arguments (keys and typing); true when it exited
// with 0.
bool Xdo(const std::vector<std::string>& args);
// The pointer: each returns once the X server has handled what it sent.
bool ClickAt(const wxPoint& screen);            // move, press, release
bool PressAt(const wxPoint& screen);            // move, press
bool ReleaseAt(const wxPoint& screen);          // move, release
bool MoveTo(const wxPoint& screen);
// A button where the pointer stands: 1 left, 2 middle, 3 right, 4 and 5 the
// wheel up and down, 6 and 7 left and right. `times` clicks in a row make a
// double click.
bool ButtonDown(int button);
bool ButtonUp(int button);
bool ClickButton(int button, int times = 1);
// Clicks the middle of a plain window (one a click changes nothing in) and
// pumps until the window saw the button go up and what that queued has run.
// X delivers input in order: the input sent before has been handled then (a
// barrier before checking that a click did nothing). A window that holds
// the pointer would take the click: the barrier waits for its release first.
bool ClickBarrier(wxWindow* plain);

// The screen's pixels of a rectangle (wxNullBitmap when they cannot be read).
wxImage GrabScreen(const wxRect& screen_rect);
// Pumps until the screen's pixels of the rectangle satisfy `shows` (a paint
// comes late on a busy machine); the screen is polled at a modest rate, the
// server's copy of it being the costly part. Returns whether it held in time.
bool PumpUntilScreen(const wxRect& screen_rect, const std::function<bool(const wxImage&)>& shows,
                     int timeout_ms = 60000);
// Pumps until the window has painted again after the call (its paint
// handler ran, then what was queued by then): the screen shows what the
// window holds now, e.g. before a screenshot, or before a click on a control
// that was just moved. The window must be shown.
bool PumpUntilRepainted(wxWindow* window, int timeout_ms = 60000);
// Pumps until the screen's rectangle shows a painted area (Varied) that
// stays the same between two grabs in a row: the window of another program,
// whose paints this process cannot see, has drawn its last change. With
// `unlike`, the settled look must also differ from it (what the place showed
// before the awaited window came).
bool PumpUntilScreenSettles(const wxRect& screen_rect, int timeout_ms = 60000, const wxImage* unlike = nullptr);
// Predicates of a grab: more than one colour (something painted, not a bare
// area), and some dark pixels (text).
bool Varied(const wxImage& img);
bool Inked(const wxImage& img);
// Saves the window's screen area as <name>.png in the screenshot folder;
// returns the path.
std::string Screenshot(wxWindow* window, const std::string& name);
std::string ScreenshotFolder();

// From any thread: the window gets the key as its char hook does (queued to
// the UI thread), without the pointer or the keyboard focus.
void QueueKey(wxWindow* window, int key_code);

}  // namespace velor::ui::testing
