#include "datamanager/WinVersion.h"

#include "common/platform/sysinfo.h"

namespace velor::datadeck {

BOOL GetWinVersion(WinVersionInfo* info) {
  if (!info) return 0;
  const platform::WindowsVersion v = platform::GetWindowsVersion();
  if (v.platform_id == 0) {
    // Win32s on Windows 3.1.
    *info = {3, 10, 0, kFamilyWin32s};
    return 1;
  }
  info->major = v.major;
  info->minor = v.minor;
  info->build = v.build & 0xFFFF;
  switch (v.platform_id) {
    case 1: info->family = kFamilyWin95; break;
    case 2: info->family = kFamilyNt; break;
    case 3: info->family = kFamilyCe; break;
    default: info->family = 0; break;
  }
  return 1;
}

BOOL IsWinNT31(const WinVersionInfo& v) { return v.family == kFamilyNt && v.major == 3 && v.minor == 10; }
BOOL IsWinNT35(const WinVersionInfo& v) { return v.family == kFamilyNt && v.major == 3 && v.minor == 50; }
BOOL IsWinNT351(const WinVersionInfo& v) { return v.family == kFamilyNt && v.major == 3 && v.minor == 51; }
BOOL IsWinNT4(const WinVersionInfo& v) { return v.family == kFamilyNt && v.major == 4; }
BOOL IsWin2000(const WinVersionInfo& v) { return v.family == kFamilyNt && v.major == 5 && v.minor == 0; }

BOOL IsLegacyShell() {
  WinVersionInfo v{};
  if (!GetWinVersion(&v)) return 0;
  return IsWinNT31(v) || IsWinNT35(v) || IsWinNT351(v) || IsWinNT4(v) || IsWin2000(v);
}

}  // namespace velor::datadeck
