/*
 * Copies the suite's probe result into the main window's version record and classifies it. The
 * tests read only that record; the last two fetch it themselves and answer 0 when it cannot be
 * filled.
 */
#include "datamanager/WinVersion.h"

#include "common/service/WindowsVersionProbe.h"

namespace velor::datadeck {

BOOL GetWinVersion(WinVersionInfo* info) {
  if (!info) return 0;
  // The suite's one probe; Win32s reports 3.10 of family 2, a system without
  // the extended query its plain version word as NT.
  WindowsVersionInfo v;
  // A failed probe leaves the caller's record untouched, so its fields count only after a nonzero
  // return.
  if (!ReadWindowsVersion(v)) return 0;
  info->major = v.reported.major;
  info->minor = v.reported.minor;
  info->build = v.reported.build & 0xFFFF;
  info->family = v.reported.platform_kind;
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

// Not the opposite of IsLegacyShell: an NT 5.1 system answers 0 to both.
BOOL IsVistaOrLater() {
  WinVersionInfo v{};
  return GetWinVersion(&v) && v.major > 5;
}

}  // namespace velor::datadeck
