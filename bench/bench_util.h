// What the hand-run benchmarks share: a clock, a program run with its output
// to /dev/null (timed), and the median of rounds.
//
// On a loaded machine the wall clock mostly measures the neighbours; the CPU
// time (user + system) of our thread and of the reference program's process
// is the steadier comparison, so the benchmarks that can print both.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace velor::bench {

inline double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CPU seconds (user + system) the calling thread has used so far.
inline double CpuNow() {
  struct rusage ru {};
  getrusage(RUSAGE_THREAD, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// CPU seconds (user + system) all threads of this process have used so far.
inline double ProcessCpuNow() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

struct Timing {
  double wall = -1;
  double cpu = -1;
};

// Spawn, with the child's CPU time (user + system) as well.
inline Timing SpawnTimed(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const double t0 = Now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return {};
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  Timing t;
  t.wall = Now() - t0;
  t.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  return t;
}

// Runs a program with its output to /dev/null; seconds taken, < 0 on failure.
inline double Spawn(std::vector<std::string> args) { return SpawnTimed(std::move(args)).wall; }

// Times fn: wall seconds and the CPU seconds cpu_now counts.
template <class Fn>
Timing TimeWith(double (*cpu_now)(), Fn&& fn) {
  const double w0 = Now(), c0 = cpu_now();
  fn();
  Timing t;
  t.cpu = cpu_now() - c0;
  t.wall = Now() - w0;
  return t;
}

// Times fn on the calling thread: wall and CPU seconds.
template <class Fn>
Timing TimeHere(Fn&& fn) {
  return TimeWith(CpuNow, std::forward<Fn>(fn));
}

// Times fn: wall seconds and the CPU seconds of all this process's threads
// (fn's workers included).
template <class Fn>
Timing TimeProcess(Fn&& fn) {
  return TimeWith(ProcessCpuNow, std::forward<Fn>(fn));
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Argument i of a hand run as a number, or the default when it is missing.
inline uint64_t ArgOr(int argc, char** argv, int i, uint64_t fallback) {
  return argc > i ? std::strtoull(argv[i], nullptr, 10) : fallback;
}

// A new temporary folder named from the pattern ("/tmp/velor-x-XXXXXX");
// empty when it cannot be made.
inline std::string MakeTempFolder(std::string pattern) {
  return mkdtemp(pattern.data()) ? pattern : std::string();
}

// A new work folder "velor-<name>-XXXXXX" under $TMPDIR (or /tmp), so that a
// run can be pointed at the disk being measured; empty when it cannot be made.
inline std::string MakeWorkFolder(const std::string& name) {
  const char* base = std::getenv("TMPDIR");
  std::string root = base && *base ? base : "/tmp";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return MakeTempFolder(root + "/velor-" + name + "-XXXXXX");
}

// Removes a work folder on every way out of the run (its files may be large).
struct RemovedAtEnd {
  std::filesystem::path path;
  ~RemovedAtEnd() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// "load 1.23 0.98 0.71" for the lines that print ratios: a ratio taken on a
// busy machine says little without it.
inline std::string LoadText() {
  double avg[3] = {-1, -1, -1};
  if (getloadavg(avg, 3) != 3) return "load ?";
  char buf[64];
  std::snprintf(buf, sizeof buf, "load %.2f %.2f %.2f", avg[0], avg[1], avg[2]);
  return buf;
}

// Runs rounds of two sides, the side that goes first alternating every round,
// so that neither always meets a cold (or warm) page cache and disk.
// ours(round) and theirs(round) return seconds, < 0 on failure; the medians
// land in the outputs. False when any run failed.
template <class Ours, class Theirs>
bool AlternateRounds(int rounds, Ours&& ours, Theirs&& theirs, double* oursMedian,
                     double* theirsMedian) {
  std::vector<double> a, b;
  for (int r = 0; r < rounds; ++r) {
    double x = 0, y = 0;
    if (r % 2 == 0) {
      x = ours(r);
      y = theirs(r);
    } else {
      y = theirs(r);
      x = ours(r);
    }
    if (x < 0 || y < 0) return false;
    a.push_back(x);
    b.push_back(y);
  }
  *oursMedian = Median(a);
  *theirsMedian = Median(b);
  return true;
}

// Whether two files hold the same bytes (read in pieces, so that large ones
// do not fill the memory).
inline bool SameBytes(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ea, eb;
  if (std::filesystem::file_size(a, ea) != std::filesystem::file_size(b, eb) || ea || eb) return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  // Kept between calls: a fresh pair of buffers per file costs a tree of
  // small files more than reading it.
  thread_local std::vector<char> ba(1 << 20), bb(1 << 20);
  while (fa && fb) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
  }
  return fa.eof() && fb.eof();
}

// Checks a copy against its source, outside the timed span: every file below
// `source` lies at the same place below `copy` with the same bytes, and,
// unless `extra_allowed`, the copy holds no file the source lacks. Empty when
// it holds, else the first file that differs; a figure for a copy that went
// wrong is no figure.
inline std::string CopyDifference(const std::filesystem::path& source, const std::filesystem::path& copy,
                                  bool extra_allowed = false) {
  namespace fs = std::filesystem;
  size_t files = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(source, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    ++files;
    const fs::path rel = it->path().lexically_relative(source);
    if (!SameBytes(it->path(), copy / rel)) return "differs or missing: " + rel.string();
  }
  if (ec) return "cannot read " + source.string();
  if (files == 0) return "no files in " + source.string();
  if (extra_allowed) return {};
  for (auto it = fs::recursive_directory_iterator(copy, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file() && !fs::exists(source / it->path().lexically_relative(copy))) return "extra: " + it->path().string();
  return ec ? "cannot read " + copy.string() : std::string();
}

}  // namespace velor::bench
