/*
 * Runs a function in a forked child under a file size limit and brings its result back through the
 * exit status.
 */
#include "tests/support/file_size_limit.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace velor::testing {

int RunWithFileSizeLimit(uint64_t bytes, const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit lim {static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  // Just the low 8 bits survive: a body that returns 256 reads as 0.
  return WEXITSTATUS(status);
}

}  // namespace velor::testing
