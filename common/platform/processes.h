// Process lists (CreateToolhelp32Snapshot and the process names) on /proc.
//
//   for (pid_t pid : FindProcessesByName("plugwatch")) EndProcess(pid, 3000);
//
// A process's name is its command name (/proc/<pid>/comm); where the kernel
// cut that to 15 characters, or it is empty, the base name of the executable
// stands for it. Windows names ("Plugwatch.exe") pass MapModuleName first.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velor::platform {

struct ProcessEntry {
  pid_t pid = 0;
  std::string name;
};

// Every process the system shows, in pid order.
std::vector<ProcessEntry> ListProcesses();

// Pids of the processes of that name, without regard to case.
std::vector<pid_t> FindProcessesByName(std::string_view name);

// The name of one process; "" when it is gone.
std::string ProcessName(pid_t pid);

// Asks the process to end (SIGTERM) and waits at most wait_ms for it to be
// gone. True when it ended (or was gone already); false when it could not be
// signalled or still runs.
bool EndProcess(pid_t pid, uint32_t wait_ms);

}  // namespace velor::platform
