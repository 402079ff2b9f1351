// velor-local-service: runs the local service by hand.
//   velor-local-service [catalogue-folder] [port]
// Serves the folder's files (any case, Range, pages with their content type,
// posts to them too) on 127.0.0.1 until interrupted and prints one line per
// request; the upgrade's usage report is accepted where the folder holds no
// page for it.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "tests/support/local_service.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path catalogue = argc > 1 ? argv[1] : ".";
  int port = argc > 2 ? std::atoi(argv[2]) : 0;
  if (port < 0 || port > 65535) {
    std::fprintf(stderr, "usage: %s [catalogue-folder] [port]\n", argv[0]);
    return 2;
  }
  velor::testing::LocalService service(catalogue, static_cast<uint16_t>(port));
  if (!service.running()) {
    // The port is taken alone: another service (or program) on it is an error,
    // never a second listener sharing its requests.
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%d: the port is in use\n", port);
    return 1;
  }
  velor::testing::AcceptSuiteReports(service);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::printf("serving %s at %s (Ctrl-C ends)\n", catalogue.c_str(), service.BaseUrl().c_str());
  std::fflush(stdout);
  size_t shown = 0;
  while (!g_stop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto journal = service.Journal();
    for (; shown < journal.size(); ++shown) {
      const auto& e = journal[shown];
      std::printf("%s %s%s%s -> %d\n", e.method.c_str(), e.path.c_str(), e.query.empty() ? "" : "?",
                  e.query.c_str(), e.status);
    }
    std::fflush(stdout);
  }
  return 0;
}
