// Runs one command and tells what the kernel counted for it alone, for the
// hand-run benchmarks: a program started straight from a benchmark shares
// the benchmark's memory until its exec, and the kernel counts the larger
// of the two as the child's peak. Started from this small program instead,
// the command's peak is its own (give or take this program's few hundred
// KiB, the same for every command it runs).
//
//   velor-bench-child COMMAND [ARG ...]
//       the command's output goes where this program's goes; once it has
//       ended, descriptor 3 gets one line:
//       "<wall s> <user+system s> <peak KiB> <exit code, or 128 + signal>"
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

extern char** environ;

namespace {

double Seconds(const timespec& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9; }

double Cpu(const rusage& ru) {
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || ::fcntl(3, F_SETFD, FD_CLOEXEC) != 0) {
    std::fprintf(stderr, "usage: velor-bench-child COMMAND [ARG ...] 3>REPORT\n");
    return 2;
  }
  timespec t0{}, t1{};
  ::clock_gettime(CLOCK_MONOTONIC, &t0);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[1], nullptr, nullptr, argv + 1, environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[1]);
    return 2;
  }
  int status = 0;
  rusage ru{};
  while (::wait4(pid, &status, 0, &ru) < 0)
    if (errno != EINTR) return 2;
  ::clock_gettime(CLOCK_MONOTONIC, &t1);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  ::dprintf(3, "%.6f %.6f %ld %d\n", Seconds(t1) - Seconds(t0), Cpu(ru), ru.ru_maxrss, code);
  return 0;
}
