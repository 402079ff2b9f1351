/*
 * Reads a shell command's output through a pipe to its end, then judges its exit status.
 */
#include "tests/support/shell.h"

#include <cstdio>

namespace velor::testing {

std::optional<std::string> ShellOutput(const std::string& command) {
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // Also nonzero when a signal killed the shell.
  if (::pclose(p) != 0) return std::nullopt;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace velor::testing
