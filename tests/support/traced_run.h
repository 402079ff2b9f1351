// Runs a program of the suite as a user starts it, with its trace on
// (VELOR_LOG=1), for tests that read what it decided from its trace lines.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/platform/spawn.h"
#include "tests/support/wait_scale.h"

namespace velor::testing {

struct TracedRunResult {
  platform::RunResult run;
  std::string output;  // standard output and error
};

// Waits at most timeout_ms; `output_file` receives what the program writes.
inline TracedRunResult TracedRun(const std::filesystem::path& program, const std::vector<std::string>& args,
                                 const std::filesystem::path& output_file, uint32_t timeout_ms) {
  platform::SpawnOptions options;
  options.output_file = output_file;
  setenv("VELOR_LOG", "1", 1);
  TracedRunResult r{
      platform::RunProcess(program, args, options, velor::testing::WaitCeilingMs(static_cast<int>(timeout_ms))), {}};
  unsetenv("VELOR_LOG");
  std::ifstream in(output_file, std::ios::binary);
  r.output.assign(std::istreambuf_iterator<char>(in), {});
  return r;
}

// The texts of `wanted` that the output does not hold (empty: all there).
inline std::vector<std::string> Missing(const std::string& output, const std::vector<std::string>& wanted) {
  std::vector<std::string> missing;
  for (const std::string& w : wanted)
    if (output.find(w) == std::string::npos) missing.push_back(w);
  return missing;
}

}  // namespace velor::testing
