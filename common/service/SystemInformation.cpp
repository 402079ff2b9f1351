/*
 * Probes the system version once, on the first Get, and keeps the answer in one shared read-only
 * object.
 */
#include "common/service/SystemInformation.h"

#include "common/platform/sysinfo.h"

namespace velor::System {

CSystemInformation::CSystemInformation() {
  const platform::WindowsVersion v = platform::GetWindowsVersion();
  platform_marked = v.major >= 4 && v.process_major >= 4;
}

const CSystemInformation& CSystemInformation::Get() {
  static const CSystemInformation info;
  return info;
}

}  // namespace velor::System
