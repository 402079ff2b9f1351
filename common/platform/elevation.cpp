/*
 * Answers elevation queries from a mutex-guarded override when one is set, otherwise from the
 * environment, otherwise as a full administrator.
 */
#include "common/platform/elevation.h"

#include <cstdlib>
#include <mutex>
#include <string_view>

namespace velor::platform {
namespace {

std::mutex g_elevation_mu;
std::optional<Elevation> g_elevation_override;

}  // namespace

Elevation GetElevation() {
  {
    std::lock_guard lock(g_elevation_mu);
    if (g_elevation_override) return *g_elevation_override;
  }
  // Read again on each call; "full", like any other unmatched value, falls through to Full()
  // below.
  if (const char* v = std::getenv("VELOR_ELEVATION")) {
    const std::string_view s = v;
    if (s == "limited") return Elevation::LimitedAdmin();
    if (s == "user") return Elevation::StandardUser();
  }
  return Elevation::Full();
}

void SetElevationForTesting(std::optional<Elevation> e) {
  std::lock_guard lock(g_elevation_mu);
  g_elevation_override = e;
}

}  // namespace velor::platform
