/*
 * Turns the platform's version answer into a record with two views: what the query said and what
 * callers are to see. ReadWindowsVersion has to run before IsWindows2000, which reads only the
 * reported view and yields 0 on an untouched record.
 */
#include "common/service/WindowsVersionProbe.h"

#include "common/platform/sysinfo.h"
#include "common/platform/text.h"

namespace velor {

// "Service Pack 3" gives 3, and an empty text gives 0.
uint32_t FirstNumberIn(const std::string& t) {
  const size_t at = t.find_first_of("0123456789");
  if (at == std::string::npos) return 0;
  const int32_t v = text::WToI(std::string_view(t).substr(at));
  return v < 0 ? 0 : static_cast<uint32_t>(v);
}

int ReadWindowsVersion(WindowsVersionInfo& info) {
  const platform::WindowsVersion v = platform::GetWindowsVersion();
  WindowsVersionInfo::Group g;
  if (!v.extended_query) {
    // Only the plain version word: NT, no build; the service pack from the
    // system's description.
    g.major = v.major & 0xFF;
    // Only the low byte counts: 0x0105 gives 5.
    g.minor = v.minor & 0xFF;
    g.platform_kind = 4;
    g.service_pack_number = FirstNumberIn(v.service_pack);
    info.system = g;
    info.reported = g;
    return 1;
  }
  g.major = v.major;
  g.minor = v.minor;
  g.build = v.build;
  g.service_pack = text::CutUtf16(v.service_pack, 128);
  switch (v.platform_id) {
    // Here alone the two views differ: system keeps the queried numbers with platform_kind left at
    // 0, while callers read 3.10 without build or service pack.
    case 0: {  // Win32s
      info.system = g;
      WindowsVersionInfo::Group r;
      r.major = 3;
      r.minor = 10;
      r.platform_kind = 2;
      info.reported = r;
      return 1;
    }
    case 1:
      g.platform_kind = 3;
      break;
    case 2:
      g.platform_kind = 4;
      g.service_pack_number = FirstNumberIn(g.service_pack);
      break;
    case 3:
      g.platform_kind = 5;
      break;
    default:
      break;
  }
  info.system = g;
  info.reported = g;
  return 1;
}

int IsWindows2000(const WindowsVersionInfo& info) {
  return info.reported.major == 5 && info.reported.minor == 0 ? 1 : 0;
}

}  // namespace velor
