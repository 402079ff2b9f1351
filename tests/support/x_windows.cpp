#include "tests/support/x_windows.h"

#include <cstdlib>
#include <regex>
#include <sstream>

#include "tests/support/shell.h"

namespace velor::testing {

std::vector<XWindow> MappedTopLevelWindows() {
  std::vector<XWindow> windows;
  const auto listing = ShellOutput("xwininfo -root -children");
  if (!listing) return windows;
  // "     0x20003b "title": ("res" "Class")  1096x822+92+101  +92+101"
  static const std::regex line_re(R"re(^\s+(0x[0-9a-fA-F]+) "(.*)": \(.*\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s)re");
  std::istringstream lines(*listing);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, line_re)) continue;
    const auto state = ShellOutput("xwininfo -id " + m[1].str());
    if (!state || state->find("Map State: IsViewable") == std::string::npos) continue;
    windows.push_back({m[1].str(), m[2].str(), std::stoi(m[5].str()), std::stoi(m[6].str()), std::stoi(m[3].str()),
                       std::stoi(m[4].str())});
  }
  return windows;
}

std::optional<XWindow> MappedWindowNamed(const std::string& name) {
  for (const XWindow& w : MappedTopLevelWindows())
    if (w.name == name) return w;
  return std::nullopt;
}

std::optional<XWindow> CentredWindowNamed(const std::string& name) {
  const auto window = MappedWindowNamed(name);
  const auto root = window ? ShellOutput("xwininfo -root") : std::nullopt;
  if (!root) return std::nullopt;
  std::smatch w, h;
  static const std::regex width_re(R"(Width: (\d+))"), height_re(R"(Height: (\d+))");
  if (!std::regex_search(*root, w, width_re) || !std::regex_search(*root, h, height_re)) return std::nullopt;
  // The free room halved, whichever way the toolkit rounds it.
  const auto centred = [](int at, int size, int screen) { return std::abs(2 * at + size - screen) <= 1; };
  if (!centred(window->x, window->w, std::stoi(w[1].str())) || !centred(window->y, window->h, std::stoi(h[1].str())))
    return std::nullopt;
  return window;
}

}  // namespace velor::testing
