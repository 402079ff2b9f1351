// libPulsewire.so: tells an outside remote-support agent what an upgrade
// program is doing. The agent is another firm's program: found by its process
// name, reached through the endpoint of its window class. Without it every
// call returns 0 and sends nothing. No state is kept between calls.
#include <cstdint>
#include <cstring>
#include <string>

#include "common/platform/endpoint.h"
#include "common/platform/module_names.h"
#include "common/platform/processes.h"

namespace {

using velor::platform::EndpointForClass;
using velor::platform::EndpointRequest;
using velor::platform::SendToEndpoint;

constexpr const char* kAgentProcess = "KoinoHost.exe";
constexpr const char* kAgentWindowClass = "AnySupport_Quenlow";
constexpr uint32_t WM_USER = 0x0400;
constexpr uint32_t WM_PULSEWIRE_UPGRADE = WM_USER + 300;
constexpr uint32_t WM_PULSEWIRE_INSTALL_FINISHED = WM_USER + 301;
constexpr int64_t PULSEWIRE_COPYDATA_UPGRADE_BUTTON = WM_USER + 302;
// A post does not wait for the agent's handler on Windows; here the request
// is delivered and answered, so the wait is kept short.
constexpr uint32_t kPostTimeoutMs = 2000;
constexpr uint32_t kSendTimeoutMs = 5000;

std::string Agent() { return EndpointForClass(kAgentWindowClass); }

void PutInt32(std::string& out, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t Pulsewire_IsRunning() {
  const auto name = velor::platform::MapModuleName(kAgentProcess);
  return name && !velor::platform::FindProcessesByName(*name).empty() ? 1 : 0;
}

__attribute__((visibility("default"))) int32_t Pulsewire_SendUpgradeBtnHandle(int32_t a, int32_t b,
                                                                              int32_t c, int32_t d) {
  // The record is (a, c, b, d): the agent expects the middle two swapped.
  std::string record;
  PutInt32(record, a);
  PutInt32(record, c);
  PutInt32(record, b);
  PutInt32(record, d);
  const auto answer =
      SendToEndpoint(Agent(), EndpointRequest::CopyData(PULSEWIRE_COPYDATA_UPGRADE_BUTTON, record),
                     kSendTimeoutMs);
  return answer ? static_cast<int32_t>(*answer) : 0;
}

__attribute__((visibility("default"))) int32_t Pulsewire_SendInstallFinished(int32_t /*unused*/) {
  (void)SendToEndpoint(Agent(), EndpointRequest::Message(WM_PULSEWIRE_INSTALL_FINISHED, 0, 0),
                       kPostTimeoutMs);
  return 0;
}

__attribute__((visibility("default"))) int32_t Pulsewire_SendUpgradeMsg(int32_t w, int32_t lo,
                                                                        int32_t hi) {
  const auto l = static_cast<int64_t>((static_cast<uint32_t>(hi) & 0xFFFFu) << 16 |
                                      (static_cast<uint32_t>(lo) & 0xFFFFu));
  const auto answer = SendToEndpoint(
      Agent(), EndpointRequest::Message(WM_PULSEWIRE_UPGRADE, static_cast<uint32_t>(w), l),
      kPostTimeoutMs);
  return answer ? 1 : 0;
}

}  // extern "C"
