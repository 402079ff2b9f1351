// Runs one test entry with its time limit kept here rather than by ctest, so
// that a test that runs past it says why: watchdog_report.sh prints each of
// its processes' command, state and wait channel, its threads', its open
// descriptors and its threads' stacks with the test's output, then ends them.
// ctest's own limit stays a little further out, for the report to be made.
//
// ctest holds a test until it has exited and its output has ended: a process
// the test left behind with the output still open (a program it started, a
// toolkit's helper, an X server) holds it there after its PASSED line. The
// test's output therefore passes through this program, which ends only when
// the last process writing to it has closed it; the limit covers that wait,
// and the report then names the processes still writing.
//
// An entry may be a whole gtest suite in one process: the limit is one
// test's, started again at each test's "[ RUN      ]" line, and the report
// names the test that ran past it.
//
// A program rather than a script: every test entry of a run starts here, and
// the script's forwarder, timer and subshells were five process starts per
// entry, as much processor time as a short test's own on a busy machine.
//
// usage: velor-test-watchdog SECONDS command [args...]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

volatile sig_atomic_t g_stop = 0;

void OnStop(int) { g_stop = 1; }

int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The whole of [p, p + n) to fd; false when the reader has gone.
bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Finds gtest's "[ RUN      ] Suite.Test" lines in the output as it passes,
// whatever the pieces it comes in.
class TestStarts {
 public:
  // True when [p, p + n) ended a test's start line; its name is name().
  bool Feed(const char* p, size_t n) {
    bool started = false;
    for (const char c : std::string_view(p, n)) {
      if (c == '\n') {
        if (line_.size() > kMark.size()) {
          name_ = line_.substr(kMark.size());
          started = true;
        }
        line_.clear();
        other_line_ = false;
      } else if (!other_line_) {
        if (line_.size() < kMark.size() && c != kMark[line_.size()]) {
          other_line_ = true;
          line_.clear();
        } else if (line_.size() < kMark.size() + 512) {
          line_ += c;
        }
      }
    }
    return started;
  }
  const std::string& name() const { return name_; }

 private:
  static constexpr std::string_view kMark = "[ RUN      ] ";
  std::string line_;  // the line so far, while it can be a start line
  bool other_line_ = false;
  std::string name_;
};

bool AllDigits(const char* s) {
  if (*s == '\0') return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || !AllDigits(argv[1]) || std::strlen(argv[1]) > 7) {
    std::fprintf(stderr, "usage: %s SECONDS command [args...]\n", argv[0]);
    return 2;
  }
  const int64_t limit_s = std::atoll(argv[1]);

  struct sigaction stop{};
  stop.sa_handler = OnStop;  // no SA_RESTART: the wait below returns at once
  sigemptyset(&stop.sa_mask);
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &stop, nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    std::perror("velor-test-watchdog: pipe");
    return 1;
  }
  const pid_t test = fork();
  if (test < 0) {
    std::perror("velor-test-watchdog: fork");
    return 1;
  }
  if (test == 0) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) signal(sig, SIG_DFL);
    // As a command started in the background: no input of the caller's.
    const int null_in = open("/dev/null", O_RDONLY);
    if (null_in >= 0) dup2(null_in, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    execvp(argv[2], argv + 2);
    const std::string why = std::string("velor-test-watchdog: ") + argv[2] + ": " + std::strerror(errno) + "\n";
    WriteAll(STDERR_FILENO, why.data(), why.size());
    _exit(127);
  }
  close(out[1]);
  // The test's end as a descriptor, polled beside its output.
  const int test_fd = static_cast<int>(syscall(SYS_pidfd_open, test, 0));
  if (test_fd < 0) {
    std::perror("velor-test-watchdog: pidfd_open");
    kill(test, SIGTERM);
    return 1;
  }

  int64_t deadline = NowMs() + limit_s * 1000;
  TestStarts starts;
  bool output_ended = false, exited = false;
  int status = 0;
  std::vector<char> buf(64 * 1024);
  while (!(output_ended && exited)) {
    if (g_stop) {
      // Stopped from outside (ctest's own limit, an interrupt): the test is
      // told as it would have been without this program.
      kill(test, SIGTERM);
      return 143;
    }
    const int64_t left = deadline - NowMs();
    if (left <= 0) break;
    pollfd fds[2] = {{output_ended ? -1 : out[0], POLLIN, 0}, {exited ? -1 : test_fd, POLLIN, 0}};
    const int ready = poll(fds, 2, static_cast<int>(left > 60000 ? 60000 : left));
    if (ready < 0) {
      if (errno == EINTR) continue;
      std::perror("velor-test-watchdog: poll");
      break;
    }
    if (fds[0].revents != 0) {
      const ssize_t n = read(out[0], buf.data(), buf.size());
      if (n > 0) {
        WriteAll(STDOUT_FILENO, buf.data(), static_cast<size_t>(n));
        if (starts.Feed(buf.data(), static_cast<size_t>(n))) deadline = NowMs() + limit_s * 1000;
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        output_ended = true;
      }
    }
    if (fds[1].revents != 0 && waitpid(test, &status, WNOHANG) == test) exited = true;
  }
  if (output_ended && exited) {
    // A test that a signal ended ends the same way here, so that ctest
    // names the signal (without a second core file).
    if (WIFSIGNALED(status)) {
      const int sig = WTERMSIG(status);
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      signal(sig, SIG_DFL);
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, sig);
      sigprocmask(SIG_UNBLOCK, &one, nullptr);
      kill(getpid(), sig);
      return 128 + sig;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }

  // Past the limit. The report runs in this process (the output's reading end
  // stays open in it, so that the writers can be found by it).
  std::string what = exited ? "ended (status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) +
                                        ") but its output was still held open at"
                                  : "still running at";
  if (!starts.name().empty()) what = "(in " + starts.name() + ") " + what;
  const std::string reading_end = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(out[0]);
  fcntl(out[0], F_SETFD, 0);
  std::vector<std::string> args = {"bash", VELOR_WATCHDOG_REPORT, argv[1], what, reading_end,
                                   exited ? std::string() : std::to_string(test)};
  for (int i = 2; i < argc; ++i) args.emplace_back(argv[i]);
  std::vector<char*> cargs;
  for (std::string& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) signal(sig, SIG_DFL);
  execvp("bash", cargs.data());
  std::perror("velor-test-watchdog: bash");
  kill(test, SIGKILL);
  return 1;
}
