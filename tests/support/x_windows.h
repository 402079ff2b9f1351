// The X display's top-level windows as xwininfo reports them, for tests that
// find and stack windows of other programs (or of the desktop's dialogs)
// by their titles: xdotool's name search cannot read titles outside
// Latin-1, xwininfo gives them in UTF-8.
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

// The mapped children of the root window, the top of the stack first.
std::vector<XWindow> MappedTopLevelWindows();
// The topmost mapped one titled exactly `name`.
std::optional<XWindow> MappedWindowNamed(const std::string& name);
// The topmost mapped one titled `name` once it stands centred on the screen.
// A program may map its window and centre it a moment later (GTK places a
// window it maps at the corner and moves it when asked): a test that works
// at places inside a centred window takes its geometry from here.
std::optional<XWindow> CentredWindowNamed(const std::string& name);

}  // namespace velor::testing
