#include "common/platform/processes.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "common/platform/files.h"
#include "common/platform/text.h"

namespace velor::platform {
namespace {

constexpr size_t kCommMax = 15;  // TASK_COMM_LEN - 1: the kernel cuts longer names

// Another process's /proc files are read with plain calls: a process that
// ends meanwhile fails the read (ESRCH), which a standard stream reports by
// throwing, and the caller would end with it.
constexpr uint64_t kProcFileMax = 1 << 20;

std::string ReadUpTo(const std::string& path, char end) {
  std::string text = ReadFileBounded(path, kProcFileMax).value_or("");
  if (const size_t at = text.find(end); at != std::string::npos) text.resize(at);
  return text;
}

std::string ReadFirstLine(const std::string& path) { return ReadUpTo(path, '\n'); }

std::string BaseName(std::string path) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    path.resize(path.size() - kDeleted.size());
  }
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The executable's base name: /proc/<pid>/exe, else argv[0] (the link is
// closed to us for other users' processes).
std::string ExecutableName(const std::string& dir) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink(dir + "/exe", ec);
  if (!ec) return BaseName(exe.string());
  return BaseName(ReadUpTo(dir + "/cmdline", '\0'));
}

std::string NameOf(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  std::string comm = ReadFirstLine(dir + "/comm");
  if (!comm.empty() && comm.size() < kCommMax) return comm;
  const std::string exe = ExecutableName(dir);
  if (comm.empty()) return exe;
  // comm was cut: the executable's name, when it is what was cut.
  return exe.size() > comm.size() && exe.compare(0, comm.size(), comm) == 0 ? exe : comm;
}

bool Gone(pid_t pid) {
  // A zombie has ended too: only its parent's wait is missing.
  const std::string stat = ReadFirstLine("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && (stat[paren + 2] == 'Z' || stat[paren + 2] == 'X');
}

}  // namespace

std::vector<ProcessEntry> ListProcesses() {
  std::vector<ProcessEntry> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    const auto pid = text::ParseUInt64(e->d_name);
    if (!pid || *pid == 0 || *pid > 0x7FFFFFFF) continue;
    std::string name = NameOf(static_cast<pid_t>(*pid));
    if (name.empty()) continue;  // ended meanwhile
    out.push_back({static_cast<pid_t>(*pid), std::move(name)});
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
  return out;
}

std::vector<pid_t> FindProcessesByName(std::string_view name) {
  std::vector<pid_t> out;
  if (name.empty()) return out;
  for (const auto& p : ListProcesses()) {
    if (text::EqualsNoCase(p.name, name)) out.push_back(p.pid);
  }
  return out;
}

std::string ProcessName(pid_t pid) { return pid > 0 ? NameOf(pid) : std::string(); }

bool EndProcess(pid_t pid, uint32_t wait_ms) {
  if (pid <= 0) return false;
  // Through a pidfd, so that a pid reused meanwhile is never signalled.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return errno == ESRCH;
  bool ended = false;
  if (::syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0) != 0) {
    ended = errno == ESRCH;
  } else {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
      // The pidfd becomes readable when the process ends (zombie or reaped).
      pollfd p{pidfd, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0 || Gone(pid)) {
        ended = true;
        break;
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 50)));
    }
  }
  ::close(pidfd);
  return ended;
}

}  // namespace velor::platform
