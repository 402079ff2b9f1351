/*
 * Checks two lookups: Windows module names turned into local file names, and the elevation state
 * reported to callers. The first is a pure table of inputs and results; the second depends on
 * process-wide state, so the test clears the environment variable first and undoes each override
 * before going on.
 */
#include "common/platform/module_names.h"

#include <gtest/gtest.h>

#include "common/platform/elevation.h"

namespace velor::platform {
namespace {

TEST(ModuleNamesTest, WindowsNamesMapToTheSuitesFiles) {
  struct Case {
    const char* in;
    // Empty means the name is refused, which differs from a name handed back unchanged such as
    // "readme".
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"Mapwright.exe", "Mapwright"},
      {"REJUVO.EXE", "REJUVO"},
      {"Scrambit.dll", "libScrambit.so"},
      {"Scrambit.DLL", "libScrambit.so"},
      {"Picturist.ocx", "libPicturist.so"},
      {"Picturist.OcX", "libPicturist.so"},
      {"my.tool.exe", "my.tool"},
      {"skin.bmp", "skin.bmp"},
      {"readme", "readme"},
      {"setup.exe.bak", "setup.exe.bak"},
      {"한글.dll", "lib한글.so"},
      {".exe", std::nullopt},
      {".dll", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"../Mapwright.exe", std::nullopt},
      {"..\\Scrambit.dll", std::nullopt},
      {"sub/Scrambit.dll", std::nullopt},
      {"sub\\Mapwright.exe", std::nullopt},
      {"/usr/bin/Mapwright.exe", std::nullopt},
      {"C:Mapwright.exe", std::nullopt},
      {"a..b.dll", std::nullopt},
      {"line\nbreak.exe", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(MapModuleName(c.in), c.out) << c.in;
  // The explicit length of 6 keeps the embedded NUL and what follows it; as a plain C string the
  // input would end after "x".
  EXPECT_EQ(MapModuleName(std::string_view("x\0.exe", 6)), std::nullopt);
}

TEST(ElevationTest, AnswersAsAnElevatedAdministratorUnlessOverridden) {
  ::unsetenv("VELOR_ELEVATION");
  EXPECT_TRUE(IsUserAnAdmin());
  EXPECT_TRUE(IsProcessElevated());
  EXPECT_EQ(GetTokenElevationType(), TokenElevationTypeFull);

  SetElevationForTesting(Elevation::LimitedAdmin());
  EXPECT_FALSE(IsUserAnAdmin());
  EXPECT_FALSE(IsProcessElevated());
  EXPECT_EQ(GetTokenElevationType(), TokenElevationTypeLimited);
  // Drops the override, so the cases below are decided by the environment.
  SetElevationForTesting(std::nullopt);

  // Programs that tests start take the override from the environment.
  const std::pair<const char*, TokenElevationType> env_cases[] = {
      {"limited", TokenElevationTypeLimited}, {"user", TokenElevationTypeDefault}, {"full", TokenElevationTypeFull},
      {"bogus", TokenElevationTypeFull}};
  for (const auto& [value, type] : env_cases) {
    ::setenv("VELOR_ELEVATION", value, 1);
    // The variable changes between calls within one process, so the answer has to follow it rather
    // than be kept from the first call. An unknown value such as "bogus" counts as full.
    EXPECT_EQ(GetTokenElevationType(), type) << value;
    EXPECT_EQ(IsProcessElevated(), type == TokenElevationTypeFull) << value;
  }
  ::unsetenv("VELOR_ELEVATION");
}

}  // namespace
}  // namespace velor::platform
