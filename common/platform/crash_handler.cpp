#include "common/platform/crash_handler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "common/platform/files.h"
#include "common/platform/folders.h"
#include "common/platform/http.h"

namespace velor::platform {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr size_t kPathMax = 4096;
constexpr size_t kProgramMax = 64;
constexpr const char* kPrefix = "crash-";
constexpr const char* kSuffix = ".txt";
// A report is a signal, a backtrace and a log tail: far below this.
constexpr uint64_t kMaxReportBytes = 16u << 20;

// Everything the handler needs, prepared at installation: it may not
// allocate, format with stdio or take locks.
constexpr size_t kLabelMax = 256;
struct CrashState {
  char folder[kPathMax];
  char program[kProgramMax];
  char app_name[kLabelMax];
  char user_id[kLabelMax];
  char log_file[kPathMax];
  uint32_t tail = 0;
  uid_t owner = static_cast<uid_t>(-1);  // hand the report to this user (root for another)
  gid_t group = static_cast<gid_t>(-1);
};
CrashState g_state;
// The trace lines kept in memory: a ring the writers fill under a lock and
// the handler reads without one (a line being written as the program dies
// may come out torn; the lines before it are whole).
char g_log_ring[kCrashLogMemoryBytes];
std::atomic<uint64_t> g_log_ring_written{0};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "used in a signal handler");
std::mutex g_log_ring_writers;
// The attachments: a place is read by the handler only while `ready` is 1,
// so a crash during a change skips that one file instead of reading half a
// path.
constexpr size_t kNameMax = 32;
struct CrashAttachment {
  std::atomic<int> ready{0};
  char name[kNameMax];
  char path[kPathMax];
};
CrashAttachment g_attachments[kMaxCrashAttachments];
static_assert(std::atomic<int>::is_always_lock_free, "used in a signal handler");
// The thread writing the report (0: none). A second thread that crashes
// meanwhile waits for it a little, so that the report is whole before the
// process dies; a crash inside the handler itself dies at once.
std::atomic<pid_t> g_reporting_thread{0};
static_assert(std::atomic<pid_t>::is_always_lock_free, "used in a signal handler");
alignas(16) char g_alt_stack[64 * 1024];

// Small async-signal-safe writers.
void Put(int fd, const char* s) {
  size_t len = std::strlen(s);
  while (len > 0) {
    const ssize_t n = ::write(fd, s, len);
    if (n <= 0) return;
    s += n;
    len -= static_cast<size_t>(n);
  }
}

// Decimal or hex digits of v into buf (at least 32 bytes); returns buf.
char* Digits(uint64_t v, char* buf, int base = 10) {
  char tmp[32];
  int n = 0;
  do {
    const int d = static_cast<int>(v % static_cast<uint64_t>(base));
    tmp[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
    v /= static_cast<uint64_t>(base);
  } while (v && n < 31);
  for (int i = 0; i < n; ++i) buf[i] = tmp[n - 1 - i];
  buf[n] = '\0';
  return buf;
}

void PutNumber(int fd, uint64_t v, int base = 10) {
  char buf[32];
  Put(fd, Digits(v, buf, base));
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
  }
  return "?";
}

// Appends src to dst (capacity cap) without overflowing.
void Append(char* dst, size_t cap, const char* src) {
  size_t len = std::strlen(dst);
  while (*src && len + 1 < cap) dst[len++] = *src++;
  dst[len] = '\0';
}

void WriteRing(int fd, uint64_t from, uint64_t to) {
  while (from < to) {
    const size_t at = static_cast<size_t>(from % kCrashLogMemoryBytes);
    const size_t n = static_cast<size_t>(std::min<uint64_t>(to - from, kCrashLogMemoryBytes - at));
    if (::write(fd, g_log_ring + at, n) != static_cast<ssize_t>(n)) return;
    from += n;
  }
}

void WriteKeptLines(int fd) {
  const uint64_t written = g_log_ring_written.load();
  if (written == 0 || g_state.tail == 0) return;
  const uint64_t keep = std::min<uint64_t>({written, kCrashLogMemoryBytes, g_state.tail});
  Put(fd, "\nLog tail (last trace lines):\n");
  WriteRing(fd, written - keep, written);
  Put(fd, "\n");
}

void WriteLogTail(int fd) {
  if (!g_state.log_file[0]) return WriteKeptLines(fd);
  if (g_state.tail == 0) return;
  const int log = ::open(g_state.log_file, O_RDONLY | O_CLOEXEC);
  if (log < 0) return;
  struct stat st;
  if (::fstat(log, &st) == 0) {
    const off_t size = st.st_size;
    const off_t from = size > static_cast<off_t>(g_state.tail) ? size - static_cast<off_t>(g_state.tail) : 0;
    Put(fd, "\nLog tail (");
    Put(fd, g_state.log_file);
    Put(fd, "):\n");
    char buf[1024];
    if (::lseek(log, from, SEEK_SET) == from) {
      ssize_t n;
      while ((n = ::read(log, buf, sizeof buf)) > 0) {
        if (::write(fd, buf, static_cast<size_t>(n)) != n) break;
      }
    }
    Put(fd, "\n");
  }
  ::close(log);
}

void ListAttachments(int fd) {
  bool any = false;
  for (const CrashAttachment& a : g_attachments) {
    if (a.ready.load() != 1) continue;
    if (!any) Put(fd, "\nAttachments:\n");
    any = true;
    Put(fd, a.name);
    Put(fd, ": ");
    Put(fd, a.path);
    Put(fd, "\n");
  }
}

// Each attachment's first bytes, after a line that names it; one that cannot
// be opened (not there yet, a card pulled out) says so.
void WriteAttachments(int fd) {
  for (const CrashAttachment& a : g_attachments) {
    if (a.ready.load() != 1) continue;
    Put(fd, "\nAttachment ");
    Put(fd, a.name);
    Put(fd, " (");
    Put(fd, a.path);
    const int file = ::open(a.path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat st;
    if (file < 0 || ::fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
      Put(fd, "): not readable\n");
      if (file >= 0) ::close(file);
      continue;
    }
    Put(fd, "):\n");
    char buf[1024];
    uint64_t left = kCrashAttachmentBytes;
    ssize_t n;
    while (left > 0 && (n = ::read(file, buf, std::min<uint64_t>(sizeof buf, left))) > 0) {
      if (::write(fd, buf, static_cast<size_t>(n)) != n) break;
      left -= static_cast<uint64_t>(n);
    }
    Put(fd, "\n");
    ::close(file);
  }
}

void OnFatalSignal(int sig, siginfo_t* info, void*) {
  const pid_t me = static_cast<pid_t>(::syscall(SYS_gettid));
  pid_t none = 0;
  if (!g_reporting_thread.compare_exchange_strong(none, me)) {
    if (none != me) {
      timespec pause{0, 20 * 1000 * 1000};
      for (int i = 0; i < 100; ++i) ::nanosleep(&pause, nullptr);
    }
  } else {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    char path[kPathMax + 128];
    char num[32];
    path[0] = '\0';
    Append(path, sizeof path, g_state.folder);
    Append(path, sizeof path, "/");
    Append(path, sizeof path, kPrefix);
    Append(path, sizeof path, g_state.program);
    Append(path, sizeof path, "-");
    Append(path, sizeof path, Digits(static_cast<uint64_t>(now.tv_sec), num));
    Append(path, sizeof path, "-");
    Append(path, sizeof path, Digits(static_cast<uint64_t>(::getpid()), num));
    Append(path, sizeof path, kSuffix);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      Put(fd, "Program: ");
      Put(fd, g_state.program);
      if (g_state.app_name[0]) {
        Put(fd, "\nApplication: ");
        Put(fd, g_state.app_name);
      }
      if (g_state.user_id[0]) {
        Put(fd, "\nUser: ");
        Put(fd, g_state.user_id);
      }
      Put(fd, "\nPid: ");
      PutNumber(fd, static_cast<uint64_t>(::getpid()));
      Put(fd, "\nTime: ");
      PutNumber(fd, static_cast<uint64_t>(now.tv_sec));
      Put(fd, "\nSignal: ");
      PutNumber(fd, static_cast<uint64_t>(sig));
      Put(fd, " (");
      Put(fd, SignalName(sig));
      Put(fd, ")\nCode: ");
      PutNumber(fd, static_cast<uint64_t>(static_cast<uint32_t>(info ? info->si_code : 0)));
      Put(fd, "\nAddress: 0x");
      PutNumber(fd, reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr), 16);
      Put(fd, "\n");
      ListAttachments(fd);
      Put(fd, "\nBacktrace:\n");
      void* frames[64];
      const int n = ::backtrace(frames, 64);
      ::backtrace_symbols_fd(frames, n, fd);
      WriteLogTail(fd);
      WriteAttachments(fd);
      if (g_state.owner != static_cast<uid_t>(-1)) (void)!::fchown(fd, g_state.owner, g_state.group);
      ::close(fd);
    }
  }
  // Die of the same signal: the default action, raised again (a fault
  // repeats on return anyway).
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

void CopyInto(char* dst, size_t cap, const std::string& src) {
  const size_t n = std::min(src.size(), cap - 1);
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

// A label of the report's head on one line: control characters (a member id
// comes from a command line) become blanks.
std::string OneLine(std::string_view s) {
  std::string out(s.substr(0, kLabelMax - 1));
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return out;
}

bool IsReportName(const std::string& name) {
  return name.size() > std::strlen(kPrefix) + std::strlen(kSuffix) && name.rfind(kPrefix, 0) == 0 &&
         name.compare(name.size() - std::strlen(kSuffix), std::strlen(kSuffix), kSuffix) == 0;
}

// "crash-<program>-<time>-<pid>.txt" -> program.
std::string ProgramOfReport(const std::string& name) {
  std::string rest = name.substr(std::strlen(kPrefix), name.size() - std::strlen(kPrefix) - std::strlen(kSuffix));
  for (int i = 0; i < 2; ++i) {
    const size_t dash = rest.rfind('-');
    if (dash == std::string::npos) return rest;
    rest.resize(dash);
  }
  return rest;
}

}  // namespace

bool InstallCrashHandler(const CrashHandlerOptions& options) {
  if (options.log_folder.empty() || !CreateFolders(options.log_folder)) return false;
  const std::string folder = fs::absolute(options.log_folder).string();
  if (folder.size() >= kPathMax) return false;
  // The program's name goes into a file name and a URL: keep it plain.
  std::string program;
  for (char c : options.program) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    program += ok ? c : '_';
  }
  if (program.empty()) program = "program";

  // Install with the handler's state blocked from use while it changes.
  sigset_t fatal, old;
  sigemptyset(&fatal);
  for (int s : kSignals) sigaddset(&fatal, s);
  ::pthread_sigmask(SIG_BLOCK, &fatal, &old);
  CopyInto(g_state.folder, sizeof g_state.folder, folder);
  CopyInto(g_state.program, sizeof g_state.program, program);
  CopyInto(g_state.app_name, sizeof g_state.app_name, OneLine(options.app_name));
  CopyInto(g_state.user_id, sizeof g_state.user_id, OneLine(options.user_id));
  CopyInto(g_state.log_file, sizeof g_state.log_file, options.log_file.empty() ? "" : fs::absolute(options.log_file).string());
  g_state.tail = options.log_tail_bytes;
  g_state.owner = static_cast<uid_t>(-1);
  if (::geteuid() == 0 && InvokingUid() != 0) {
    g_state.owner = InvokingUid();
    if (const passwd* pw = ::getpwuid(g_state.owner)) g_state.group = pw->pw_gid;
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);

  // backtrace() loads its unwinder on first use (which allocates): do that now.
  void* frames[2];
  ::backtrace(frames, 2);
  // A stack overflow leaves no stack to run the handler on: give it its own.
  stack_t ss{};
  ss.ss_sp = g_alt_stack;
  ss.ss_size = sizeof g_alt_stack;
  ::sigaltstack(&ss, nullptr);

  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = OnFatalSignal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int s : kSignals) sigaddset(&sa.sa_mask, s);
  for (int s : kSignals) {
    if (::sigaction(s, &sa, nullptr) != 0) return false;
  }
  return true;
}

void KeepCrashLogLine(std::string_view line) {
  if (line.size() > kCrashLogMemoryBytes) line = line.substr(line.size() - kCrashLogMemoryBytes);
  std::lock_guard lock(g_log_ring_writers);
  uint64_t at = g_log_ring_written.load();
  for (char c : line) g_log_ring[at++ % kCrashLogMemoryBytes] = c;
  g_log_ring_written.store(at);
}

bool SetCrashAttachment(const std::string& name, const fs::path& file) {
  if (name.empty() || name.size() >= kNameMax) return false;
  for (char ch : name)
    if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_')) return false;
  const std::string path = file.empty() ? std::string() : fs::absolute(file).string();
  if (path.size() >= kPathMax) return false;
  static std::mutex changes;  // between threads that set attachments; the handler takes no lock
  std::lock_guard lock(changes);
  CrashAttachment* place = nullptr;
  for (CrashAttachment& a : g_attachments)
    if (a.ready.load() == 1 && name == a.name) place = &a;
  if (place == nullptr && path.empty()) return true;
  if (place == nullptr)
    for (CrashAttachment& a : g_attachments)
      if (a.ready.load() == 0 && place == nullptr) place = &a;
  if (place == nullptr) return false;
  place->ready = 0;
  if (path.empty()) return true;
  CopyInto(place->name, sizeof place->name, name);
  CopyInto(place->path, sizeof place->path, path);
  place->ready = 1;
  return true;
}

std::vector<fs::path> PendingCrashReports(const fs::path& log_folder) {
  std::vector<std::pair<fs::file_time_type, fs::path>> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(log_folder, ec)) {
    if (!e.is_regular_file(ec) || e.is_symlink(ec) || !IsReportName(e.path().filename().string())) continue;
    found.emplace_back(e.last_write_time(ec), e.path());
  }
  std::sort(found.begin(), found.end());
  std::vector<fs::path> out;
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

int UploadCrashReports(const fs::path& log_folder, const std::string& report_server, bool enabled,
                       uint32_t timeout_ms) {
  if (!enabled || report_server.empty()) return 0;
  const auto reports = PendingCrashReports(log_folder);
  if (reports.empty()) return 0;
  std::string base = report_server;
  while (!base.empty() && base.back() == '/') base.pop_back();
  http::Session session("Velor crash reporter");
  session.options().connect_timeout_ms = timeout_ms;
  session.options().receive_timeout_ms = timeout_ms;
  int taken = 0;
  for (const auto& report : reports) {
    const auto body = ReadFileBounded(report, kMaxReportBytes);
    if (!body) continue;
    // Report names hold only [A-Za-z0-9_.-]: the program part needs no encoding.
    const auto parts = http::CrackUrl(base + "/crash?program=" + ProgramOfReport(report.filename().string()));
    if (!parts) return taken;
    auto conn = session.Connect(parts->host, parts->port, parts->secure);
    if (!conn) return taken;
    auto req = conn->OpenRequest("POST", parts->object_path);
    if (!req) return taken;
    if (req->Send("Content-Type: text/plain; charset=utf-8\r\n", *body) != 0) return taken;  // server away: later
    uint32_t status = 0;
    if (req->QueryStatusCode(&status) == 0 && status >= 200 && status < 300) {
      std::error_code ec;
      fs::remove(report, ec);
      ++taken;
    }
  }
  return taken;
}

}  // namespace velor::platform
