// Stands in for the suite's programs in the tool-start tests. What it does
// depends on the name it was started under (a link to this program):
//   Mapwright, Camwarden, Stockroom: writes its arguments to
//     $VELOR_PROBE_OUT/<name>.args (each followed by a NUL), adds them as a
//     line to <name>.starts, and ends.
//   Plugwatch: the same, then listens as the window titled "Plugwatch" and
//     ends with 0 when asked to close (3 when nobody asks within 30 s).
//   LockHolder: holds VELOR_MUTEX_APP until killed (30 s at most).
//   StaleLauncher: listens as the window of class VELOR_LAUNCHER and kills
//     itself, leaving its socket behind.
//   Activator: asks the window of class VELOR_LAUNCHER to come to the front
//     and ends with its answer (99 without one).
// Each writes $VELOR_PROBE_OUT/<name>.ready once it is in its state.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "common/platform/endpoint.h"
#include "common/platform/named_lock.h"

namespace {

namespace fs = std::filesystem;
namespace platform = velor::platform;

fs::path Out(const std::string& name) {
  const char* dir = std::getenv("VELOR_PROBE_OUT");
  return fs::path(dir ? dir : "/tmp") / name;
}

void Ready(const std::string& name) {
  const fs::path tmp = Out(name + ".ready.tmp");
  std::ofstream(tmp) << ::getpid();
  std::error_code ec;  // a test that is over has removed the folder
  fs::rename(tmp, Out(name + ".ready"), ec);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = fs::path(argv[0]).filename().string();
  if (name == "LockHolder") {
    auto lock = platform::NamedLock::TryAcquire("VELOR_MUTEX_APP");
    if (!lock) return 2;
    Ready(name);
    std::this_thread::sleep_for(std::chrono::seconds(30));
    return 0;
  }
  if (name == "StaleLauncher") {
    auto server = platform::EndpointServer::Listen(platform::EndpointForClass("VELOR_LAUNCHER"),
                                                   [](const platform::EndpointRequest&) -> platform::LRESULT { return 0; });
    if (!server) return 4;
    Ready(name);
    ::kill(::getpid(), SIGKILL);
  }
  if (name == "Activator") {
    auto answer = platform::SendToEndpoint(platform::EndpointForClass("VELOR_LAUNCHER"),
                                           platform::EndpointRequest::Activate());
    return answer ? static_cast<int>(*answer) : 99;
  }
  {
    std::ofstream args(Out(name + ".args"), std::ios::binary);
    for (int i = 1; i < argc; ++i) args << argv[i] << '\0';
    // Every start, one line each: how often the program was started.
    std::string line;
    for (int i = 1; i < argc; ++i) line += std::string(i > 1 ? " " : "") + argv[i];
    std::ofstream(Out(name + ".starts"), std::ios::app) << line + "\n";
  }
  if (name != "Plugwatch") {
    Ready(name);
    return 0;
  }
  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;
  auto server = platform::EndpointServer::Listen(platform::EndpointForTitle("Plugwatch"),
                                                 [&](const platform::EndpointRequest& r) -> platform::LRESULT {
                                                   if (r.kind != platform::EndpointRequest::Kind::kClose) return 0;
                                                   std::lock_guard lock(mu);
                                                   closed = true;
                                                   std::ofstream(Out("Plugwatch.closed")) << "closed";
                                                   cv.notify_all();
                                                   return 1;
                                                 });
  if (!server) return 4;
  Ready(name);
  std::unique_lock lock(mu);
  return cv.wait_for(lock, std::chrono::seconds(30), [&] { return closed; }) ? 0 : 3;
}
