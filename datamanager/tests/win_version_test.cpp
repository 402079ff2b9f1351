/*
 * Checks the Windows version predicates against a table of versions. Each row is set as the
 * platform's version, read back through GetWinVersion and compared with the flags the row expects.
 * The set version stays in force until it is cleared, so the checks after the loop first put the
 * platform's own answer back.
 */
#include <gtest/gtest.h>

#include "common/platform/sysinfo.h"
#include "datamanager/WinVersion.h"

namespace velor::datadeck {
namespace {

struct VersionCase {
  const char* what;
  uint32_t platform_id, major, minor;
  bool nt31, nt35, nt351, nt4, w2000;
  // Defaulted, so that only the Vista and 10 rows need a sixth flag.
  bool vista = false;
};

TEST(WinVersion, PredicatesOverTheVersions) {
  const VersionCase cases[] = {
      {"NT 3.1", 2, 3, 10, true, false, false, false, false},
      {"NT 3.5", 2, 3, 50, false, true, false, false, false},
      {"NT 3.51", 2, 3, 51, false, false, true, false, false},
      {"NT 4.0", 2, 4, 0, false, false, false, true, false},
      {"2000", 2, 5, 0, false, false, false, false, true},
      {"XP", 2, 5, 1, false, false, false, false, false},
      {"Vista", 2, 6, 0, false, false, false, false, false, true},
      {"10", 2, 10, 0, false, false, false, false, false, true},
      {"Win32s (reads as 3.10, family 2)", 0, 9, 9, false, false, false, false, false},
      {"95 (4.0, not NT)", 1, 4, 0, false, false, false, false, false},
      {"CE 4.20", 3, 4, 20, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    platform::WindowsVersion v;
    v.platform_id = c.platform_id;
    v.major = c.major;
    v.minor = c.minor;
    // Wider than 16 bits on purpose: 0x12345 must come back as its low word, 0x2345, and as 0 for
    // platform 0.
    v.build = 0x12345;
    platform::SetWindowsVersionForTesting(v);
    WinVersionInfo info{};
    ASSERT_EQ(GetWinVersion(&info), 1) << c.what;
    EXPECT_EQ(info.build, c.platform_id == 0 ? 0u : 0x2345u) << c.what;
    EXPECT_EQ(IsWinNT31(info), c.nt31) << c.what;
    EXPECT_EQ(IsWinNT35(info), c.nt35) << c.what;
    EXPECT_EQ(IsWinNT351(info), c.nt351) << c.what;
    EXPECT_EQ(IsWinNT4(info), c.nt4) << c.what;
    EXPECT_EQ(IsWin2000(info), c.w2000) << c.what;
    EXPECT_EQ(IsLegacyShell(), c.nt31 || c.nt35 || c.nt351 || c.nt4 || c.w2000) << c.what;
    EXPECT_EQ(IsVistaOrLater(), c.vista) << c.what;
  }
  platform::SetWindowsVersionForTesting(std::nullopt);
  WinVersionInfo fixed{};
  ASSERT_EQ(GetWinVersion(&fixed), 1);
  EXPECT_EQ(fixed.family, kFamilyNt);
  EXPECT_FALSE(IsWinNT31(fixed) || IsWinNT35(fixed) || IsWinNT351(fixed) || IsWinNT4(fixed) || IsWin2000(fixed));
  EXPECT_EQ(IsLegacyShell(), 0);
  // The version numbers of NT 3.1 with another family: the predicate must look at the family too,
  // not just at 3.10.
  const WinVersionInfo win32s{3, 10, 0, kFamilyWin32s};
  EXPECT_EQ(IsWinNT31(win32s), 0);
}

}  // namespace
}  // namespace velor::datadeck
