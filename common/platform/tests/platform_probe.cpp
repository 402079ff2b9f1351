// A program the platform tests start. VELOR_PROBE_MODE picks what it does:
//   argv     records its arguments, working folder and open descriptors in
//            VELOR_PROBE_OUT (NUL-separated), sleeps VELOR_PROBE_SLEEP_MS,
//            exits with VELOR_PROBE_EXIT
//   endpoint listens on the endpoint VELOR_PROBE_NAME, writes VELOR_PROBE_OUT
//            when listening, logs each request there and ends on "close"
//   sleep    sleeps until killed; with VELOR_PROBE_IGNORE_TERM=1 it ignores SIGTERM;
//            writes "ready" to VELOR_PROBE_OUT once set up
//   crash    installs the crash handler (log folder VELOR_PROBE_OUT, log file
//            VELOR_PROBE_LOG) and dies of the signal VELOR_PROBE_SIGNAL
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "common/platform/crash_handler.h"
#include "common/platform/endpoint.h"
#include "common/platform/registry.h"

// Exported (the probe links with -rdynamic) so that the crash report's
// backtrace can name it.
extern "C" __attribute__((noinline, visibility("default"))) void velor_probe_crash_now(int sig) {
  if (sig == SIGSEGV) {
    volatile int* p = nullptr;
    *p = 1;
  }
  std::raise(sig);
  __asm__ volatile("" ::: "memory");  // no tail call: this frame stays in the backtrace
}

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void Append(const std::string& path, const std::string& line) {
  std::ofstream(path, std::ios::app) << line << "\n";
}

int RecordArgv(int argc, char** argv) {
  std::string out;
  for (int i = 0; i < argc; ++i) {
    out += argv[i];
    out += '\0';
  }
  out += "cwd=" + std::filesystem::current_path().string();
  out += '\0';
  std::string fds = "fds=";
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      if (std::atoi(e->d_name) == ::dirfd(d)) continue;
      fds += e->d_name;
      fds += ',';
    }
    ::closedir(d);
  }
  out += fds;
  out += '\0';
  std::ofstream(Env("VELOR_PROBE_OUT"), std::ios::binary) << out;
  if (const int ms = std::atoi(Env("VELOR_PROBE_SLEEP_MS").c_str()); ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  return std::atoi(Env("VELOR_PROBE_EXIT").c_str());
}

int RunEndpoint() {
  using namespace velor::platform;
  const std::string log = Env("VELOR_PROBE_OUT");
  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;
  auto server = EndpointServer::Listen(Env("VELOR_PROBE_NAME"), [&](const EndpointRequest& r) -> LRESULT {
    switch (r.kind) {
      case EndpointRequest::Kind::kActivate:
        Append(log, "activate");
        return 1;
      case EndpointRequest::Kind::kClose: {
        Append(log, "close");
        std::lock_guard lock(mu);
        closed = true;
        cv.notify_all();
        return 2;
      }
      case EndpointRequest::Kind::kMessage:
        Append(log, "msg " + std::to_string(r.msg) + " " + std::to_string(r.wParam) + " " + std::to_string(r.lParam));
        return static_cast<LRESULT>(r.msg) + static_cast<LRESULT>(r.wParam) + r.lParam;
    }
    return 0;
  });
  if (!server) {
    Append(log, "listen failed");
    return 3;
  }
  Append(log, "listening " + std::to_string(::getpid()));
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return closed; });
  // The reply to "close" must reach the sender before the process ends.
  lock.unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return 0;
}

int Sleep() {
  if (Env("VELOR_PROBE_IGNORE_TERM") == "1") std::signal(SIGTERM, SIG_IGN);
  if (!Env("VELOR_PROBE_OUT").empty()) Append(Env("VELOR_PROBE_OUT"), "ready");
  for (;;) ::pause();
}


int Crash() {
  using namespace velor::platform;
  CrashHandlerOptions o;
  o.log_folder = Env("VELOR_PROBE_OUT");
  o.program = "probe";
  o.log_file = Env("VELOR_PROBE_LOG");
  if (!InstallCrashHandler(o)) return 4;
  // Attachments as "name=path" lines.
  std::istringstream attachments(Env("VELOR_PROBE_ATTACH"));
  for (std::string line; std::getline(attachments, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos && !SetCrashAttachment(line.substr(0, eq), line.substr(eq + 1))) return 6;
  }
  velor_probe_crash_now(std::atoi(Env("VELOR_PROBE_SIGNAL").c_str()));
  return 5;
}

// Creates keys T\K<i> and writes a value named after itself in each, while
// another probe does the same.
int WriteRegistry() {
  using namespace velor::platform;
  const std::string me = Env("VELOR_PROBE_NAME");
  for (int i = 0; i < 40; ++i) {
    auto key = RegistryKey::Create(HKEY_CURRENT_USER, "Software\\T\\K" + std::to_string(i));
    if (!key || !key->WriteString(me, me)) return 6;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = Env("VELOR_PROBE_MODE");
  if (mode == "endpoint") return RunEndpoint();
  if (mode == "sleep") return Sleep();
  if (mode == "crash") return Crash();
  if (mode == "registry") return WriteRegistry();
  return RecordArgv(argc, argv);
}
