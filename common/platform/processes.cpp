#include "common/platform/processes.h"

namespace velor::platform {

std::vector<ProcessEntry> ListProcesses() { return {}; }
std::vector<pid_t> FindProcessesByName(std::string_view) { return {}; }
std::string ProcessName(pid_t) { return {}; }
bool EndProcess(pid_t, uint32_t) { return false; }

}  // namespace velor::platform
