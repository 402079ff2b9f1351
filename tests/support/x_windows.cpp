#include "tests/support/x_windows.h"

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

}  // namespace velor::testing
