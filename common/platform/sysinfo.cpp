#include "common/platform/sysinfo.h"

#include <mutex>

namespace velor::platform {
namespace {
std::mutex g_mu;
std::optional<WindowsVersion> g_override;
}  // namespace

WindowsVersion GetWindowsVersion() {
  std::lock_guard lock(g_mu);
  return g_override.value_or(WindowsVersion{});
}

void SetWindowsVersionForTesting(std::optional<WindowsVersion> v) {
  std::lock_guard lock(g_mu);
  g_override = v;
}

}  // namespace velor::platform
