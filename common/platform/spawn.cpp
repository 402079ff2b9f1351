#include "common/platform/spawn.h"

#include <cerrno>

namespace velor::platform {

ChildProcess::ChildProcess(pid_t pid) : pid_(pid) {}
ChildProcess::~ChildProcess() = default;
std::optional<int> ChildProcess::Wait(uint32_t) { return exit_code_; }

std::unique_ptr<ChildProcess> SpawnProcess(const fs::path&, const std::vector<std::string>&, const SpawnOptions&,
                                           int* error) {
  if (error) *error = ENOSYS;
  return nullptr;
}

RunResult RunProcess(const fs::path&, const std::vector<std::string>&, const SpawnOptions&, uint32_t) {
  return RunResult{false, ENOSYS, false, -1};
}

bool OpenWithDesktop(const std::string&) { return false; }
void SetDesktopOpenerForTesting(std::optional<fs::path>) {}

}  // namespace velor::platform
