#include "tests/support/leftovers.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/platform/files.h"

namespace velor::testing {

namespace fs = std::filesystem;

namespace {

bool Inside(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

bool ComesFrom(const fs::path& proc, const std::string& folder) {
  std::error_code ec;
  // A replaced executable reads "<path> (deleted)": still inside.
  if (Inside(fs::read_symlink(proc / "exe", ec).string(), folder)) return true;
  // Plain reads: a process that ends meanwhile fails them (ESRCH), which a
  // standard stream reports by throwing.
  const std::string cmdline = platform::ReadFileBounded(proc / "cmdline", 1 << 20).value_or("");
  size_t start = 0;
  for (int word = 0; word < 2 && start < cmdline.size(); ++word) {
    const size_t end = cmdline.find('\0', start);
    if (Inside(cmdline.substr(start, end - start), folder)) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

}  // namespace

int EndProgramsFrom(const fs::path& folder) {
  std::error_code ec;
  const std::string root = fs::weakly_canonical(folder, ec).string();
  if (root.empty() || root == "/") return 0;
  std::set<pid_t> killed;
  // A program may start another while the list is read: a few rounds.
  for (int round = 0; round < 20; ++round) {
    bool any = false;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = static_cast<pid_t>(std::stol(name));
      if (pid == ::getpid() || !ComesFrom(entry.path(), root)) continue;
      // A zombie keeps its entry until reaped; it runs no more.
      const std::string line = platform::ReadFileBounded(entry.path() / "stat", 1 << 16).value_or("");
      const size_t close = line.rfind(')');  // the name may hold blanks
      if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') continue;
      ::kill(pid, SIGKILL);
      killed.insert(pid);
      any = true;
    }
    if (!any) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return static_cast<int>(killed.size());
}

}  // namespace velor::testing
