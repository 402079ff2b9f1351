// What the hand-run benchmarks share: a clock, a program run with its output
// to /dev/null (timed), and the median of rounds.
//
// On a loaded machine the wall clock mostly measures the neighbours; the CPU
// time (user + system) of our thread and of the reference program's process
// is the steadier comparison, so the benchmarks that can print both. Programs
// run as children report their own peak memory (see StartChild).
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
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
  long peak_kib = -1;  // a child's own peak resident memory; -1 for code timed in this process
};

// A program run as a child, as the kernel counted it.
struct ChildRun {
  double wall = -1;     // seconds from its start to its end
  double cpu = -1;      // user + system seconds (its own children's included)
  long peak_kib = -1;   // its own peak resident memory
  int code = -1;        // its exit code, 128 + the signal that ended it, -1 when it could not run
  std::string out;      // its standard output, when kept
  bool ok() const { return code == 0 && wall >= 0; }
  Timing timing() const { return ok() ? Timing{wall, cpu, peak_kib} : Timing{}; }
};

// A child under way: see StartChild.
struct Child {
  pid_t pid = -1;
  int out_fd = -1;
  int report_fd = -1;
};

// Every program is started through velor-bench-child, beside the running
// benchmark: started straight from here, a program shares this process's
// memory until its exec and the kernel counts this process's peak as the
// child's. The launcher reports the child's own wall time, CPU time and peak.
// `quiet`: its error output goes to /dev/null as well.
inline Child StartChild(std::vector<std::string> args, bool keep_output = false, bool quiet = false) {
  static const std::string launcher =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "velor-bench-child").string();
  args.insert(args.begin(), launcher);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2] = {-1, -1}, report[2] = {-1, -1};
  if (::pipe2(report, O_CLOEXEC) != 0) return {};
  if (keep_output && ::pipe2(out, O_CLOEXEC) != 0) {
    ::close(report[0]);
    ::close(report[1]);
    return {};
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (keep_output)
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  else
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (quiet) posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, report[1], 3);
  Child c;
  const int rc = posix_spawn(&c.pid, launcher.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(report[1]);
  if (keep_output) ::close(out[1]);
  if (rc != 0) {
    std::fprintf(stderr, "cannot start %s (%s)\n", launcher.c_str(), std::strerror(rc));
    ::close(report[0]);
    if (keep_output) ::close(out[0]);
    return {};
  }
  c.report_fd = report[0];
  c.out_fd = keep_output ? out[0] : -1;
  return c;
}

inline std::string ReadAll(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// Waits for a child StartChild started: what its launcher reported.
inline ChildRun EndChild(Child& c) {
  ChildRun r;
  if (c.pid < 0) return r;
  if (c.out_fd >= 0) r.out = ReadAll(c.out_fd);
  const std::string report = ReadAll(c.report_fd);
  int status = 0;
  while (::waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
  }
  c = Child{};
  if (std::sscanf(report.c_str(), "%lf %lf %ld %d", &r.wall, &r.cpu, &r.peak_kib, &r.code) != 4) return ChildRun{};
  return r;
}

inline ChildRun RunChild(std::vector<std::string> args, bool keep_output = false) {
  Child c = StartChild(std::move(args), keep_output);
  return EndChild(c);
}

// Runs a program with its output to /dev/null: its times and own peak, all
// -1 when it failed.
inline Timing SpawnTimed(std::vector<std::string> args) { return RunChild(std::move(args)).timing(); }

// Runs a program with its output to /dev/null; seconds taken, < 0 on failure.
inline double Spawn(std::vector<std::string> args) { return SpawnTimed(std::move(args)).wall; }

// This process's own peak resident memory, KiB: the figure of a side of ours
// timed within it (the bench's own data included).
inline long OwnPeakKib() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// A tool's run less the start and end of the same program doing nothing
// (`bare`, e.g. {"cp", "--version"}), run beside it: the figure to set a side
// of ours against when ours is timed within a process that had started
// already (as the product's call runs in a program the user started before),
// so that both sides count their work and neither its program's start. Peak
// memory stays the run's. All -1 when either run failed.
//
// A bare start is run beside every run of the tool, and the median of all
// of them so far is what is taken off: on a loaded machine one start varies
// by more than a small tool's work, and taking off a single one made rows
// read x0.00 or several times their figure. Where the start is most of the
// tool's run, the row says more about starts than about the work: told once
// per tool on the error output (see StartShare).
inline std::vector<double>& BareStarts(const std::string& bare, bool cpu) {
  static std::map<std::string, std::vector<double>> walls, cpus;
  return (cpu ? cpus : walls)[bare];
}

// The median bare start of `bare` so far and its share of the run t: what a
// row timed inside prints beside its figure.
inline double StartShare(const std::vector<std::string>& bare, double run_wall, double* start = nullptr) {
  std::string key;
  for (const std::string& a : bare) key += a + " ";
  std::vector<double> v = BareStarts(key, false);
  std::sort(v.begin(), v.end());
  const double m = v.empty() ? 0 : v[v.size() / 2];
  if (start) *start = m;
  return run_wall > 0 ? m / run_wall : 0;
}

inline Timing LessStart(Timing t, std::vector<std::string> bare) {
  if (t.wall < 0) return t;
  std::string key;
  for (const std::string& a : bare) key += a + " ";
  Child c = StartChild(bare, false, /*quiet=*/true);  // a usage text, for some
  const Timing start = EndChild(c).timing();
  if (start.wall < 0) return Timing{};
  std::vector<double>& walls = BareStarts(key, false);
  std::vector<double>& cpus = BareStarts(key, true);
  walls.push_back(start.wall);
  cpus.push_back(start.cpu);
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double wall = median(walls), cpu = median(cpus);
  static std::map<std::string, bool> told;
  if (wall > t.wall / 2 && !told[key]) {
    told[key] = true;
    std::fprintf(stderr, "note: the bare start of `%s` (median %.3f s) is more than half of a run (%.3f s): "
                 "its row is mostly start\n", key.c_str(), wall, t.wall);
  }
  t.wall = std::max(0.0, t.wall - wall);
  t.cpu = std::max(0.0, t.cpu - cpu);
  return t;
}

// The first number in a program's output after `tag` (a tool's own timer,
// such as curl's -w figure); < 0 when there is none.
inline double NumberAfter(const std::string& text, const std::string& tag) {
  const size_t at = text.find(tag);
  if (at == std::string::npos) return -1;
  return std::strtod(text.c_str() + at + tag.size(), nullptr);
}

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
// Anything else ("--help", "10M") ends the run with a word on the error
// output rather than running it with a size of nothing.
inline uint64_t ArgOr(int argc, char** argv, int i, uint64_t fallback) {
  if (argc <= i) return fallback;
  const std::string_view arg(argv[i]);
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), value);
  if (arg.empty() || ec != std::errc() || end != arg.data() + arg.size()) {
    std::fprintf(stderr, "%s: argument %d (\"%s\") is not a number; the usage is in docs/benchmarks.md\n", argv[0], i,
                 argv[i]);
    std::exit(2);
  }
  return value;
}

// A new temporary folder named from the pattern ("/tmp/velor-x-XXXXXX");
// empty when it cannot be made.
inline std::string MakeTempFolder(std::string pattern) {
  return mkdtemp(pattern.data()) ? pattern : std::string();
}

// The file system a path lies on ("ext4", "tmpfs", ...), from the mount
// table's entry of the path's device; "?" when it is not found.
inline std::string FileSystemOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "?";
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw": the
    // third field is the device, the one after " - " the type.
    unsigned major = 0, minor = 0;
    if (std::sscanf(line.c_str(), "%*u %*u %u:%u", &major, &minor) != 2) continue;
    if (major != major(st.st_dev) || minor != minor(st.st_dev)) continue;
    const size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    const size_t end = line.find(' ', dash + 3);
    return line.substr(dash + 3, end == std::string::npos ? std::string::npos : end - dash - 3);
  }
  return "?";
}

// The folder the benchmarks work in: $VELOR_BENCH_DIR, or "bench-work" in
// the build folder (beside bin/, where the benchmark lies). A user's files
// are on a disk, where a flush costs what it costs; on a tmpfs the flushes
// only our side makes cost nothing and the figures say little, so no
// default lies on one.
inline std::string BenchRoot() {
  const char* set = std::getenv("VELOR_BENCH_DIR");
  std::filesystem::path root;
  if (set && *set) {
    root = set;
  } else {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    root = (ec ? std::filesystem::current_path() : exe.parent_path().parent_path()) / "bench-work";
  }
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  std::string text = root.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Bytes the disk holding `path` has written since it started (the sectors
// of its /sys/dev/block statistics, 512 bytes each); -1 when unknown. For a
// partition the statistics are the partition's.
inline long long DiskWrittenBytes(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  std::ifstream in("/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)) +
                   "/stat");
  long long field[7] = {};
  for (long long& f : field)
    if (!(in >> f)) return -1;
  return field[6] * 512;  // the seventh: sectors written
}

// MiB of the page cache waiting to be written (Dirty + Writeback); -1 when
// unknown.
inline double UnwrittenMib() {
  std::ifstream in("/proc/meminfo");
  double kib = 0;
  int seen = 0;
  for (std::string name; in >> name;) {
    double v = 0;
    in >> v;
    if (name == "Dirty:" || name == "Writeback:") {
      kib += v;
      ++seen;
    }
    in.ignore(64, '\n');
  }
  return seen == 2 ? kib / 1024 : -1;
}

// MiB/s the disk holding `path` wrote over `seconds` from now: taken between
// a benchmark's runs, what the other programs on the disk write (a second
// writer, a neighbour's build); < 0 when unknown.
inline double DiskWriteRate(const std::string& path, double seconds = 1.0) {
  const long long a = DiskWrittenBytes(path);
  const auto t0 = std::chrono::steady_clock::now();
  ::usleep(static_cast<useconds_t>(seconds * 1e6));
  const long long b = DiskWrittenBytes(path);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return a < 0 || b < 0 || took <= 0 ? -1 : static_cast<double>(b - a) / took / (1 << 20);
}

// From this rate of others' writes on, a run counts as beside a writer: a
// neighbour's compiler writes a few MiB/s at most, `dd bs=1M ... conv=fsync`
// in a loop writes at the disk's pace.
constexpr double kOtherWriterMibPerSecond = 8;

// "disk 93.1 MiB/s written by others, 410 MiB unwritten": what the disk
// under `path` wrote over a second while none of the benchmark's sides ran,
// once the file system's data so far was written out (the sides' own
// last writes would count as another writer's), and what waited in the page
// cache at the end of it. Beside a second writer each flush waits for that
// writer's data too: a figure means little without it.
inline std::string DiskText(const std::string& path) {
  if (const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    (void)::syncfs(fd);
    ::close(fd);
  }
  const double rate = DiskWriteRate(path);
  const double unwritten = UnwrittenMib();
  char buf[160];
  if (rate < 0)
    std::snprintf(buf, sizeof buf, "disk writes unknown");
  else
    std::snprintf(buf, sizeof buf, "disk %.1f MiB/s written by others (%s), %.0f MiB unwritten", rate,
                  rate >= kOtherWriterMibPerSecond ? "beside a writer" : "quiet", unwritten);
  return buf;
}

// "load 1.23 0.98 0.71, disk 0.2 MiB/s written by others (quiet), 3 MiB
// unwritten" for the lines that print ratios: a ratio taken on a busy
// machine, or beside another writer on the disk, says little without it.
// Called between runs (it watches the disk for a second).
inline std::string LoadText() {
  double avg[3] = {-1, -1, -1};
  if (getloadavg(avg, 3) != 3) return "load ?";
  char buf[64];
  std::snprintf(buf, sizeof buf, "load %.2f %.2f %.2f", avg[0], avg[1], avg[2]);
  return buf + (", " + DiskText(BenchRoot()));
}

// A new work folder "velor-<name>-XXXXXX" in BenchRoot(); empty when it
// cannot be made. Says where it is and on which file system: a figure
// means little without it.
inline std::string MakeWorkFolder(const std::string& name) {
  const std::string dir = MakeTempFolder(BenchRoot() + "/velor-" + name + "-XXXXXX");
  if (dir.empty()) {
    std::fprintf(stderr, "cannot make a work folder in %s (set VELOR_BENCH_DIR)\n", BenchRoot().c_str());
    return dir;
  }
  const std::string type = FileSystemOf(dir);
  std::printf("work folder %s, file system %s%s; before the run: %s\n", dir.c_str(), type.c_str(),
              type == "tmpfs" || type == "ramfs" ? " (in memory: a flush costs nothing here)" : "",
              DiskText(dir).c_str());
  std::fflush(stdout);
  return dir;
}

// The seconds `sync -f PATH` takes as a process: what a reference tool's
// user pays to have its result on the disk, as our side's flushes do; < 0
// when it failed.
inline double SyncSeconds(const std::filesystem::path& path) { return Spawn({"sync", "-f", path.string()}); }

// `sync -f PATH` as SyncSeconds, less the bare start of `sync` run beside
// it: the flush after a tool counted less its own start (a side of ours
// timed within its process flushes by a call), so that neither side's flush
// counts a program's start; < 0 when it failed.
inline double SyncSecondsInside(const std::filesystem::path& path) {
  const double s = SyncSeconds(path);
  if (s < 0) return s;
  return LessStart(Timing{s, 0, -1}, {"sync", "--version"}).wall;
}

// The seconds `sync -d FILE` takes as a process: the flush of one file's
// data (fdatasync), for a reference whose result is one file that ours
// flushes alone; a flush of the whole file system would charge the tool
// for whatever others wrote to the disk meanwhile. < 0 when it failed.
inline double FileSyncSeconds(const std::filesystem::path& file) { return Spawn({"sync", "-d", file.string()}); }

// A reference's rounds: the tool as a user runs it, and the same followed by
// `sync -f` of its result (the durable reference, for a side of ours that
// makes its result durable).
struct Reference {
  std::vector<double> tool, durable, cpu;
  // A run of the tool: its timing, then the sync of its result, timed
  // apart; the tool's seconds, < 0 when either failed.
  double Add(const Timing& t, const std::filesystem::path& result) {
    if (t.wall < 0) return -1;
    const double s = SyncSeconds(result);
    if (s < 0) return -1;
    tool.push_back(t.wall);
    durable.push_back(t.wall + s);
    cpu.push_back(t.cpu);
    return t.wall;
  }
};

// "x1.23 to the tool, x0.98 to the tool + sync -f": the two ratios of the
// medians of ours and of the reference.
inline std::string RatioPair(double ours, const Reference& ref) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "x%.2f to the tool (%.3f s), x%.2f to the tool + sync -f (%.3f s)",
                ours / Median(ref.tool), Median(ref.tool), ours / Median(ref.durable), Median(ref.durable));
  return buf;
}

// This benchmark's own program, to run a side of ours as a process of its
// own (as the reference tools run): RunChild({SelfProgram(), "--side", ...}).
inline std::string SelfProgram() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// Removes a work folder on every way out of the run (its files may be large).
struct RemovedAtEnd {
  std::filesystem::path path;
  ~RemovedAtEnd() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};


// Puts the calling thread, and the programs it starts from now on, on one
// processor of those the process was started with: the round-th, in turn.
// The processors of a virtual machine differ in speed by a third or more
// (the host runs other guests' work beside some of them), and a thread
// tends to stay where it is: without this, one side of a comparison could
// keep a slow processor for a whole run while the tool it races got a fast
// one. Both runs of a round on the same processor meet the same speed; the
// rounds go round the processors. For one-threaded work only: threads the
// caller starts share the one processor (width gives a side that works on
// several threads that many processors, the round-th set of them, in turn).
inline void PinForRound(int round, int width = 1) {
  static const cpu_set_t given = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) CPU_SET(0, &set);
    return set;
  }();
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &given)) cpus.push_back(c);
  if (cpus.empty()) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  const size_t n = std::min(cpus.size(), static_cast<size_t>(std::max(width, 1)));
  for (size_t k = 0; k < n; ++k) CPU_SET(cpus[(static_cast<size_t>(round) * n + k) % cpus.size()], &one);
  (void)::sched_setaffinity(0, sizeof one, &one);
}

// Runs rounds of two sides, the side that goes first alternating every round,
// so that neither always meets a cold (or warm) page cache and disk.
// ours(round) and theirs(round) return seconds, < 0 on failure; the medians
// land in the outputs, and with `ratios` each round's ours ÷ theirs (the two
// runs of a round side by side in time, so that a drift of the machine's
// state over the rounds touches both). False when any run failed.
template <class Ours, class Theirs>
bool AlternateRounds(int rounds, Ours&& ours, Theirs&& theirs, double* oursMedian,
                     double* theirsMedian, std::vector<double>* ratios = nullptr) {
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
    if (ratios) ratios->push_back(x / y);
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
