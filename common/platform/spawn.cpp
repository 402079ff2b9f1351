/*
 * Starts programs with posix_spawn, waits for them with a time limit and hands web addresses or
 * files to the desktop's opener. SpawnProcess builds the child's descriptors, signals and folder
 * and returns a ChildProcess; RunProcess adds one timed Wait to that, and OpenWithDesktop drops
 * the handle at once. A handle dropped before its exit code is known leaves the child running and
 * passes it to a detached thread that reaps it. The opener override is the state shared between
 * threads, under its own mutex.
 */
#include "common/platform/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "common/platform/text.h"

extern char** environ;

namespace velor::platform {
namespace {

std::mutex g_opener_mu;
std::optional<fs::path> g_opener_override;

// Gives -1 where the kernel lacks the call; Wait then sleeps in short steps instead of polling.
int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// A child killed by a signal gets the shell's code: SIGKILL (9) gives 137, the same as a plain
// exit(137).
int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Reaps a child that nobody waits for, so that it leaves no zombie.
void ReapInBackground(pid_t pid, int pidfd) {
  // The thread owns pidfd from here on and blocks until the child ends, however long that takes.
  std::thread([pid, pidfd] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (pidfd >= 0) ::close(pidfd);
  }).detach();
}

bool HasControlChar(std::string_view s) {
  // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for negative values below 0x20.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

ChildProcess::ChildProcess(pid_t pid) : pid_(pid), pidfd_(PidfdOpen(pid)) {}

ChildProcess::~ChildProcess() {
  // Once reaped, the pid may belong to another process, so it must not be waited for again.
  if (exit_code_) {
    if (pidfd_ >= 0) ::close(pidfd_);
    return;
  }
  ReapInBackground(pid_, pidfd_);
}

// Checks at least once, so a timeout of 0 asks without blocking. nullopt means still running, and
// Wait may be called again; a known exit code is kept and returned each time.
std::optional<int> ChildProcess::Wait(uint32_t timeout_ms) {
  if (exit_code_) return exit_code_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exit_code_ = DecodeStatus(status);
      return exit_code_;
    }
    if (r < 0 && errno != EINTR) {
      // Not our child any more (reaped elsewhere): nothing to wait for.
      exit_code_ = -1;
      return exit_code_;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    // The cast drops part of a millisecond, so the poll below adds one: 0.4 ms left becomes 0, and
    // poll waits 1 ms instead of spinning.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left + 1, 1000)));
    } else {
      ::usleep(static_cast<useconds_t>(std::min<long long>(left, 20) * 1000 + 1000));
    }
  }
}

std::unique_ptr<ChildProcess> SpawnProcess(const fs::path& program, const std::vector<std::string>& args,
                                           const SpawnOptions& options, int* error) {
  if (error) *error = 0;
  if (program.empty()) {
    if (error) *error = ENOENT;
    return nullptr;
  }
  std::vector<std::string> argv_store;
  argv_store.reserve(args.size() + 1);
  argv_store.push_back(program.string());
  for (const auto& a : args) argv_store.push_back(a);
  std::vector<char*> argv;
  // These pointers lead into argv_store, which must not grow or change until the spawn call is
  // done.
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // Only 0-2 pass to the child: a descriptor of ours (a lock, a socket) must
  // not live on in the programs we start.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // File actions run in the order added: the output file is opened before the folder changes, so a
  // relative name counts from our folder, not the child's.
  if (!options.output_file.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, options.output_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  if (!options.working_folder.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.working_folder.c_str());
  }
  // Blocked and ignored signals would be inherited through exec, so the child starts with an empty
  // mask and default actions. SIGKILL and SIGSTOP are left out because their action cannot be set.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  const bool search = program.string().find('/') == std::string::npos;
  const int rc = search ? ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ)
                        : ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself and does not report through errno.
  if (rc != 0) {
    if (error) *error = rc;
    return nullptr;
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid));
}

RunResult RunProcess(const fs::path& program, const std::vector<std::string>& args, const SpawnOptions& options,
                     uint32_t timeout_ms) {
  RunResult r;
  auto child = SpawnProcess(program, args, options, &r.error);
  if (!child) return r;
  r.started = true;
  // On a timeout the child is not killed: started stays true, finished false, and the handle's
  // destructor leaves the reaping to the background.
  if (auto code = child->Wait(timeout_ms)) {
    r.finished = true;
    r.exit_code = *code;
  }
  return r;
}

bool OpenWithDesktop(const std::string& url_or_path) {
  if (url_or_path.empty() || HasControlChar(url_or_path)) return false;
  const bool web = text::StartsWithNoCase(url_or_path, "http://") || text::StartsWithNoCase(url_or_path, "https://");
  if (web) {
    if (url_or_path.find_first_of(" \"'<>\\`") != std::string::npos) return false;
  } else {
    // Other schemes and relative names end here; the leading slash also keeps the opener from
    // reading the text as an option.
    if (url_or_path.front() != '/') return false;
    struct stat st;
    if (::stat(url_or_path.c_str(), &st) != 0) return false;
  }
  fs::path opener = "xdg-open";
  {
    std::lock_guard lock(g_opener_mu);
    if (g_opener_override) {
      opener = *g_opener_override;
    } else if (const char* env = std::getenv("VELOR_DESKTOP_OPENER"); env && *env) {
      opener = env;
    }
  }
  // True means that the opener was started, not that it managed to show anything.
  return SpawnProcess(opener, {url_or_path}) != nullptr;
}

void SetDesktopOpenerForTesting(std::optional<fs::path> opener) {
  std::lock_guard lock(g_opener_mu);
  g_opener_override = std::move(opener);
}

}  // namespace velor::platform
