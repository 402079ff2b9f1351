// Windows version probes have no meaning here: they answer a fixed version,
// the newest the suite knows (Windows 10), unless a test asks for another so
// that the older branches can run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velor::platform {

struct WindowsVersion {
  uint32_t major = 10;
  uint32_t minor = 0;
  uint32_t build = 19045;
  uint32_t platform_id = 2;  // VER_PLATFORM_WIN32_NT (0 Win32s, 1 the 95 family, 3 CE)
  uint32_t process_major = 6;  // the subsystem version the program is marked for
  uint32_t process_minor = 0;
  std::string service_pack;      // the service-pack description, "" for none
  bool extended_query = true;    // false: only the plain version word is there
};

// The fixed answer, a test's override, or VELOR_WINDOWS_VERSION="major.minor"
// (an NT system of that version), which lets a whole program run the older
// branches under a test.
WindowsVersion GetWindowsVersion();
void SetWindowsVersionForTesting(std::optional<WindowsVersion> v);

// The user's default language as a Windows language id (1042 Korean, 1033
// English (US), ...), from the locale the user's session runs in
// (LC_ALL, LC_MESSAGES, LANG, in this order); 0 when none is set or it is
// not one the suite knows. A test may fix the answer.
inline constexpr uint16_t kLangKorean = 1042;
uint16_t UserDefaultLanguage();
// Maps a locale name ("ko_KR.UTF-8", "en_US", "C") to its language id.
uint16_t LanguageIdOfLocale(const std::string& locale);
void SetUserDefaultLanguageForTesting(std::optional<uint16_t> id);

}  // namespace velor::platform
