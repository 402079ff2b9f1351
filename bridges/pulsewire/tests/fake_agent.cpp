// Stands in for the remote-support agent: listens on its window class's
// endpoint, writes one line per request to the file named by argv[1]
// ("msg wParam lParam [data as int32s]"), answers a copy-data record with 77
// and ends on "close".
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "common/platform/endpoint.h"

using namespace velor::platform;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string log = argv[1];
  std::atomic<bool> done{false};
  auto server = EndpointServer::Listen(EndpointForClass("AnySupport_Quenlow"),
                                       [&](const EndpointRequest& r) -> LRESULT {
    if (r.kind == EndpointRequest::Kind::kClose) {
      done = true;
      return 1;
    }
    std::string line = std::to_string(r.msg) + " " + std::to_string(r.wParam) + " " +
                       std::to_string(r.lParam);
    for (size_t i = 0; i + 4 <= r.data.size(); i += 4) {
      int32_t v;
      std::memcpy(&v, r.data.data() + i, 4);
      line += " " + std::to_string(v);
    }
    if (FILE* f = std::fopen(log.c_str(), "a")) {
      std::fprintf(f, "%s\n", line.c_str());
      std::fclose(f);
    }
    return r.msg == WM_COPYDATA ? 77 : 1;
  });
  if (!server) return 3;
  while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return 0;
}
