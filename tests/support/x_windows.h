// The X display as the tests see it from outside the programs they drive:
// its top-level windows with their titles, its pixels, whether a program
// holds the pointer, and the pointer's own moves and buttons. One connection
// of the test's own serves them all, where a program started for every look
// or click (xwininfo, ImageMagick's import, xdotool) cost more processor time
// than most window tests themselves. Every call may come from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velor::testing {

struct XWindow {
  std::string id;    // "0x20003b"
  std::string name;  // the title, UTF-8
  int x = 0, y = 0, w = 0, h = 0;
};

// The mapped children of the root window, the top of the stack first. A
// window without a title is left out, as xwininfo's listing names none.
std::vector<XWindow> MappedTopLevelWindows();
// The mapped children of the root window that a program marked as its own
// (_NET_WM_PID), with or without a title, the bottom of the stack first (as
// xdotool's search by process lists them where no window manager frames
// them).
std::vector<XWindow> ShownWindowsOfProcess(int pid);
// The topmost mapped one titled exactly `name`.
std::optional<XWindow> MappedWindowNamed(const std::string& name);
// The topmost mapped one titled `name` once it stands centred on the screen.
// A program may map its window and centre it a moment later (GTK places a
// window it maps at the corner and moves it when asked): a test that works
// at places inside a centred window takes its geometry from here.
std::optional<XWindow> CentredWindowNamed(const std::string& name);

// Where a window stands on the screen, given its id in either way it is
// written ("0x20003b", or xdotool's decimal "2097211"); nullopt when there is
// no such window. Its name is left empty.
std::optional<XWindow> WindowPlace(const std::string& id);

// The topmost mapped child of the root window (a program's top-level window,
// or the frame a window manager put round it) that holds the point, as the
// server stacks them. Windows that bypass the window manager (tooltips,
// menus, popups) are passed over; a click waits for a tooltip over its
// point to go (TooltipAt). Its name is left empty.
std::optional<XWindow> TopLevelAt(int x, int y);

// Whether the topmost mapped window at the point is a tooltip (a window
// that bypasses the window manager, typed _NET_WM_WINDOW_TYPE_TOOLTIP). A
// tooltip goes only once its program has handled the pointer's move away
// from the control it belongs to, which on a busy machine comes after a
// press sent at once: the server gives that press to the tooltip.
bool TooltipAt(int x, int y);

// The screen's own pixels (what a screenshot of the root window shows) of the
// part of a rectangle that lies on the screen: RGB, rows top down.
struct ScreenPixels {
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;
  // "r,g,b" of one pixel of the grab.
  std::string At(int x, int y) const;
};
// nullopt without a display, or when nothing of the rectangle is on it.
std::optional<ScreenPixels> GrabScreen(int x, int y, int w, int h);
// A screenshot of the rectangle's part on the screen as a PNG file (written
// under a temporary name, then renamed); false when there was nothing to
// grab or the file could not be written.
bool SaveScreenPng(const std::string& path, int x, int y, int w, int h);
// The whole screen, as ImageMagick's `import -window root` took it.
bool SaveScreenPng(const std::string& path);
// The screen's pixels where a window stands (WindowPlace), as a screenshot of
// the window alone took them.
bool SaveWindowPng(const std::string& path, const std::string& id);

// Whether a client holds the pointer (an active grab, as a window dragged
// by its caption or a captured button keeps it): pointer events go to that
// client then, wherever the pointer is.
bool PointerHeld();

// The real pointer, as a person moves it (the XTEST extension): the window
// under it sees the motion, the button and the enter and leave they bring.
// Each call returns once the server has handled its event, so that the input
// a test sends next, or a look at the screen, comes after it. False without
// a display or without the extension.
bool PointerMoveTo(int x, int y);  // root coordinates
bool PointerButton(int button, bool press);  // 1 left, 2 middle, 3 right, 4/5 the wheel up/down
// A press and a release of the button where the pointer stands.
bool PointerClick(int button);

// Stops a program with SIGSTOP where it holds no grab of the server, and
// says whether it could. GDK grabs the server while it finds the window under
// the pointer: a program stopped inside that grab held every other client,
// the test's own requests among them, until it ran again, and the test that
// stopped it waited for its next event for good. A stop after which the
// server does not answer within a moment is undone, the program runs on
// until the server answers, and it is stopped again.
bool StopProgramOutsideServerGrab(int pid);

// Whether the display's server offers the extension of that name ("GLX").
bool DisplayHasExtension(const std::string& name);

// Announces on the root window, as a window manager with a desktop panel
// does, that the work area is the rectangle (_NET_WORKAREA of desktop 0,
// with the root standing as the manager's check window and naming the
// hint supported). False without a display.
bool AnnounceWorkArea(int x, int y, int w, int h);

}  // namespace velor::testing
