// Test helper: writes keys into a profile file from a separate process.
//   profile_writer FILE SECTION PREFIX COUNT   writes PREFIX<i>=<i> for i < COUNT
//   profile_writer FILE SECTION PREFIX loop    rewrites PREFIX=<big value> for ever
#include <cstdlib>
#include <string>

#include "common/platform/profile.h"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const std::string file = argv[1], section = argv[2], prefix = argv[3], count = argv[4];
  if (count == "loop") {
    for (unsigned long i = 0;; ++i) {
      const std::string value(20000 + i % 7, static_cast<char>('a' + i % 26));
      velor::platform::profile::WriteString(file, section, prefix, value);
    }
  }
  const int n = std::atoi(count.c_str());
  for (int i = 0; i < n; ++i) {
    if (!velor::platform::profile::WriteString(file, section, prefix + std::to_string(i), std::to_string(i)))
      return 1;
  }
  return 0;
}
