/*
 * Answers which Windows version and which user language the program should assume. Both lookups
 * take a test's override first, then the environment, and end in a fixed default, so neither
 * reports an error. The overrides share one mutex, held just while an override is read or replaced
 * and released before the environment is looked at.
 */
#include "common/platform/sysinfo.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace velor::platform {
namespace {
std::mutex g_sysinfo_mu;
std::optional<WindowsVersion> g_version_override;
std::optional<uint16_t> g_language;

struct LanguageOfPrefix {
  std::string_view prefix;  // language code of the locale name
  uint16_t id;
};
// The languages the suite's users run; the primary id of each.
constexpr LanguageOfPrefix kLanguages[] = {
    {"ko", 1042}, {"en", 1033}, {"ja", 1041}, {"zh", 2052}, {"de", 1031}, {"fr", 1036},
};
}  // namespace

WindowsVersion GetWindowsVersion() {
  {
    std::lock_guard lock(g_sysinfo_mu);
    if (g_version_override) return *g_version_override;
  }
  WindowsVersion v;
  if (const char* e = std::getenv("VELOR_WINDOWS_VERSION"); e && *e) {
    unsigned major = 0, minor = 0;
    // Both numbers must be there: "6.1" gives 6 and 1, "10" alone is ignored, and text after the
    // second number is not looked at.
    if (std::sscanf(e, "%u.%u", &major, &minor) == 2 && major > 0 && major < 100 && minor < 100) {
      v.major = major;
      v.minor = minor;
      v.build = 0;
    }
  }
  return v;
}

void SetWindowsVersionForTesting(std::optional<WindowsVersion> v) {
  std::lock_guard lock(g_sysinfo_mu);
  g_version_override = v;
}


uint16_t LanguageIdOfLocale(const std::string& locale) {
  // "ll[_CC][.codeset][@modifier]": the language code is what precedes the
  // first '_', '.' or '@'.
  const std::string_view name(locale);
  const std::string_view code = name.substr(0, name.find_first_of("_.@"));
  for (const LanguageOfPrefix& l : kLanguages)
    if (code == l.prefix) return l.id;
  return 0;
}

uint16_t UserDefaultLanguage() {
  {
    std::lock_guard lock(g_sysinfo_mu);
    if (g_language) return *g_language;
  }
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    // The first variable that is not empty decides, known language or not: LC_ALL=C gives 0 even
    // with LANG=ko_KR.UTF-8.
    if (v && *v) return LanguageIdOfLocale(v);
  }
  return 0;
}

void SetUserDefaultLanguageForTesting(std::optional<uint16_t> id) {
  std::lock_guard lock(g_sysinfo_mu);
  g_language = id;
}

}  // namespace velor::platform
