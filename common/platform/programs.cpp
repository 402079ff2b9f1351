/*
 * Finds a system tool by bare name and runs a program as a child process, passing its merged
 * output to a callback line by line on the calling thread until the pipe closes, then reaping it
 * for its status.
 */
#include "common/platform/programs.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

extern char** environ;

namespace velor::platform {

namespace fs = std::filesystem;

std::optional<fs::path> FindProgram(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  std::string dirs;
  if (const char* p = std::getenv("PATH")) dirs = p;
  dirs += ":/usr/local/sbin:/usr/sbin:/sbin:/usr/bin:/bin";
  std::istringstream in(dirs);
  for (std::string dir; std::getline(in, dir, ':');) {
    // Empty and relative entries would depend on the current folder, so they are skipped.
    if (dir.empty() || dir[0] != '/') continue;
    const fs::path candidate = fs::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

int RunProgram(const std::vector<std::string>& argv,
               const std::function<void(const std::string&)>& on_line) {
  if (argv.empty()) return -1;
  int fds[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies dup2 makes as 1 and 2
  // lack the flag and stay open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  // The parent's write end has to go before the read loop, or read would never report end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return -1;
  }
  std::string pending;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    // A read can stop mid-line: "ab\ncd" delivers "ab" and keeps "cd" for the next read to
    // complete.
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (on_line) on_line(line);
    }
  }
  ::close(fds[0]);
  if (!pending.empty() && on_line) on_line(pending);
  int status = 0;
  // Waiting only after the output is drained keeps a child from blocking on a full pipe.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace velor::platform
