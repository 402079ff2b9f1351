// A shell command's standard output for tests that drive the X display with
// xdotool and friends.
#pragma once

#include <optional>
#include <string>

namespace velor::testing {

// The command's output without trailing blanks and line ends; nullopt when it
// could not run or exited with another code than 0.
std::optional<std::string> ShellOutput(const std::string& command);

}  // namespace velor::testing
