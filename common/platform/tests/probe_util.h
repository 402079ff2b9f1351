// Starting the probe program (platform_probe) from the platform tests.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "tests/support/wait_scale.h"

namespace velor::testing {

inline std::filesystem::path ProbePath() { return PLATFORM_PROBE; }

// Sets the probe's environment for the programs this test starts.
inline void SetProbeEnv(const std::string& mode, const std::string& out,
                        std::vector<std::pair<std::string, std::string>> more = {}) {
  // Variables set by an earlier test stay in this process and would be inherited by the next
  // probe, so the optional ones are cleared first.
  for (const char* n : {"VELOR_PROBE_NAME", "VELOR_PROBE_EXIT", "VELOR_PROBE_SLEEP_MS", "VELOR_PROBE_IGNORE_TERM",
                        "VELOR_PROBE_SIGNAL", "VELOR_PROBE_LOG", "VELOR_PROBE_ATTACH"}) {
    ::unsetenv(n);
  }
  ::setenv("VELOR_PROBE_MODE", mode.c_str(), 1);
  ::setenv("VELOR_PROBE_OUT", out.c_str(), 1);
  // Applied last, so a pair given here also wins over the mode and output set above.
  for (auto& [k, v] : more) ::setenv(k.c_str(), v.c_str(), 1);
}

// A file that cannot be opened reads as an empty string.
inline std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Only parts ended by a NUL are returned: "a\0b\0" gives "a" and "b", while an unterminated tail
// is dropped.
inline std::vector<std::string> SplitNul(const std::string& s) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\0') {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

inline bool WaitUntil(const std::function<bool()>& pred, int timeout_ms = 5000) {
  const auto end =
      std::chrono::steady_clock::now() + velor::testing::WaitCeiling(std::chrono::milliseconds(timeout_ms));
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look after the deadline, so the condition is tested at least once even with a timeout
  // of zero.
  return pred();
}

}  // namespace velor::testing
