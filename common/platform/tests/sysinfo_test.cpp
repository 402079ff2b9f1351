/*
 * Checks how locale names become numeric language ids, and that UserDefaultLanguage takes LC_ALL
 * before LC_MESSAGES before LANG unless a test has fixed the answer.
 */
#include "common/platform/sysinfo.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace velor::platform {
namespace {

TEST(UserDefaultLanguage, LocaleNamesMapToTheirLanguageIds) {
  // The whole language part has to match: "kok_IN" begins with "ko" but gives 0, as do unknown and
  // empty names.
  const struct {
    const char* locale;
    uint16_t id;
  } cases[] = {
      {"ko_KR.UTF-8", 1042}, {"ko_KR.eucKR", 1042}, {"ko", 1042},   {"ko@latin", 1042},
      {"en_US.UTF-8", 1033}, {"ja_JP", 1041},       {"C", 0},       {"C.UTF-8", 0},
      {"POSIX", 0},          {"", 0},               {"kok_IN", 0},  {"k", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(LanguageIdOfLocale(c.locale), c.id) << c.locale;
}

TEST(UserDefaultLanguage, TheFirstSetVariableDecidesAndATestMayFixTheAnswer) {
  const char* saved[3] = {getenv("LC_ALL"), getenv("LC_MESSAGES"), getenv("LANG")};
  // The values are copied because setenv and unsetenv may invalidate what getenv returned. The old
  // pointers then only tell whether a variable was set, so that an unset one is not restored as
  // empty.
  const std::string keep[3] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : "", saved[2] ? saved[2] : ""};
  unsetenv("LC_ALL");
  setenv("LC_MESSAGES", "en_GB.UTF-8", 1);
  setenv("LANG", "ko_KR.UTF-8", 1);
  EXPECT_EQ(UserDefaultLanguage(), 1033);
  setenv("LC_ALL", "ko_KR.UTF-8", 1);
  EXPECT_EQ(UserDefaultLanguage(), kLangKorean);
  SetUserDefaultLanguageForTesting(1033);
  EXPECT_EQ(UserDefaultLanguage(), 1033);
  SetUserDefaultLanguageForTesting(std::nullopt);
  const char* names[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  for (int i = 0; i < 3; ++i) {
    if (saved[i])
      setenv(names[i], keep[i].c_str(), 1);
    else
      unsetenv(names[i]);
  }
}

}  // namespace
}  // namespace velor::platform
