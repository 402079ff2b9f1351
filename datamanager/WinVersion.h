// The Windows version record of the data manager's main window, over the
// suite's one version probe (common/service/WindowsVersionProbe.h). There is
// no Windows here: the probe reads the platform layer's fixed answer (the
// newest Windows the suite knows), which tests may replace to reach the
// older cases.
#pragma once

#include <cstdint>

namespace velor::datadeck {

using BOOL = int32_t;

// Family codes.
constexpr uint32_t kFamilyWin32s = 2;
constexpr uint32_t kFamilyWin95 = 3;
constexpr uint32_t kFamilyNt = 4;
constexpr uint32_t kFamilyCe = 5;

struct WinVersionInfo {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;  // the low 16 bits
  uint32_t family = 0;
};

// TRUE when the record was filled.
BOOL GetWinVersion(WinVersionInfo* info);

BOOL IsWinNT31(const WinVersionInfo& v);
BOOL IsWinNT35(const WinVersionInfo& v);
BOOL IsWinNT351(const WinVersionInfo& v);
BOOL IsWinNT4(const WinVersionInfo& v);
BOOL IsWin2000(const WinVersionInfo& v);

// The main window's test: NT 3.1, 3.5, 3.51, 4.0 or 2000 (the older shell
// notifications).
BOOL IsLegacyShell();
// Windows Vista or later (major version above 5): the frame's newer layout.
BOOL IsVistaOrLater();

}  // namespace velor::datadeck
