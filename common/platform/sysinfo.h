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

WindowsVersion GetWindowsVersion();
void SetWindowsVersionForTesting(std::optional<WindowsVersion> v);

}  // namespace velor::platform
