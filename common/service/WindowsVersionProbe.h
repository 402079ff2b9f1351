// The Windows version probe of the launcher and Plugwatch: a version record
// filled from the platform's fixed answer (common/platform/sysinfo.h, which
// tests set to older systems), and the one predicate that tells Windows 2000
// apart.
#pragma once

#include <cstdint>
#include <string>

namespace velor {

struct WindowsVersionInfo {
  struct Group {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t build = 0;
    uint32_t platform_kind = 0;  // 2 Win32s, 3 Windows 95/98/Me, 4 NT, 5 CE
    std::string service_pack;    // at most 127 UTF-16 units
    uint32_t service_pack_number = 0;
  };
  Group system;    // as the query answered
  Group reported;  // what callers read (differs only on Win32s)
};

// Fills the record; 1 (the probe is always available here).
int ReadWindowsVersion(WindowsVersionInfo& info);
// 1 when the reported version is 5.0.
int IsWindows2000(const WindowsVersionInfo& info);
// The first number in a text: digits after whatever precedes them; 0 without.
uint32_t FirstNumberIn(const std::string& text);

}  // namespace velor
