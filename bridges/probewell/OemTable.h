// The OEM table: which kind of handheld an OEM information text names. An
// ordered list of rules; the first rule that matches decides. A rule compares
// the whole text, or its first n characters (an n past the key's length takes
// the key's terminator in, so such a rule matches only the exact text). Its
// code (OemTypeCode) tells the data manager what to do with the handheld:
// 32 several cards allowed (the largest is taken), 49 only the card reader
// may be used, anything else an ordinary handheld. No rule: code 31 and the
// OEM text as the display name.
#pragma once

#include <cstddef>
#include <cstdint>

namespace probewell {

enum class OemMatch : uint8_t { kWhole, kPrefix };

enum class OemName : uint8_t {
  kFixed,         // name
  kOemText,       // the OEM text itself
  kByOsVersion,   // name on CE 4.20, else other
  kByBuild,       // name below build 10000, else other
  kBySecondRead,  // the text read again into 16 bytes, its first 7 characters
                  // against kSecondReadKeys
};

struct OemRule {
  const char16_t* key;
  OemMatch match;
  uint8_t n;  // characters compared by a prefix rule
  int32_t code;
  OemName name_kind;
  const char16_t* name;
  const char16_t* other;
};

inline constexpr size_t kOemRuleCount = 36;
extern const OemRule kOemTable[kOemRuleCount];

struct OemSecondRead {
  const char16_t* keys[3];
  const char16_t* names[4];  // one per key, then the name when none matches
};
extern const OemSecondRead kSecondReadKeys;

inline constexpr int32_t kNoRuleCode = 31;
inline constexpr size_t kOemBufferUnits = 128;  // 256 bytes

// Maps the OEM text in buffer (kOemBufferUnits, terminated) to its code and
// leaves the display name in the buffer.
int32_t OemTypeCode(char16_t* buffer);

}  // namespace probewell
