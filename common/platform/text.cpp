/*
 * Converts text between UTF-8, UTF-16 and CP949, parses numbers and provides small string helpers.
 * The Unicode conversions work one code point at a time: a decoder reads it and moves the index on
 * by at least one unit, which is what ends the loops, and an appender writes it in the other form.
 * CP949 goes through an iconv wrapper that stops at the first bad sequence and leaves it to the
 * caller to put in a mark and resume. A separate strict UTF-8 check decides whether raw names and
 * arguments are kept or tried as CP949. No state is shared between calls.
 */
#include "common/platform/text.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace velor::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point from UTF-8 at s[i]; advances i. Invalid -> U+FFFD.
char32_t DecodeUtf8(std::string_view s, size_t& i) {
  // The caller must make sure that i < s.size(); there is no check here.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    ++i;
    return kReplacement;
  }
  // A sequence cut off by the end gives up only its lead byte, so each byte left over gets a mark
  // of its own: E2 82 at the end becomes two U+FFFD.
  if (i + len > s.size()) {
    ++i;
    return kReplacement;
  }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Smallest code point allowed for each length, indexed by len. C0 AF decodes to 0x2F, below the
  // 0x80 that two bytes must reach, so it is refused as overlong.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += len;
  return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+AC00 for example becomes EA B0 80: the top 4 bits, then 6 and 6.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    // The 20 bits left are split into two halves of ten: U+1F600 gives 0xF600, so D83D and DE00.
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

// Decodes one code point from UTF-16 at s[i]; advances i.
char32_t DecodeUtf16(std::u16string_view s, size_t& i) {
  const char16_t u = s[i++];
  // A high surrogate counts only with a low one right behind it. Otherwise just this unit is used
  // up, and the next is decoded on its own.
  if (u >= 0xD800 && u <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
    const char16_t lo = s[i++];
    return 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (lo - 0xDC00);
  }
  if (u >= 0xD800 && u <= 0xDFFF) return kReplacement;
  return u;
}

// Owns one iconv descriptor. Copying is deleted because two owners would both close it. Check ok()
// before calling Run, since the open fails when the system lacks the conversion.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // Converts a run; returns false on EILSEQ/EINVAL with in/left at the fault.
  bool Run(char*& in, size_t& left, std::string& out) {
    char buf[1024];
    while (left > 0) {
      char* o = buf;
      size_t olen = sizeof buf;
      const size_t r = iconv(cd_, &in, &left, &o, &olen);
      // What was converted before a stop is valid output, so it is kept before the error is looked
      // at.
      out.append(buf, static_cast<size_t>(o - buf));
      if (r == static_cast<size_t>(-1)) {
        // E2BIG only means that buf is full; in and left have already moved on, so the loop goes
        // on from there.
        if (errno == E2BIG) continue;
        // Puts the converter back into its initial state, so that the caller can resume behind the
        // fault with the same object.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        return false;
      }
    }
    return true;
  }

 private:
  iconv_t cd_;
};

size_t Utf8SeqLen(std::string_view s, size_t i) {
  size_t j = i;
  DecodeUtf8(s, j);
  return j - i;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  // Enough for any input: no code point takes more UTF-16 units than UTF-8 bytes, and an invalid
  // byte gives one unit.
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) AppendUtf16(out, DecodeUtf8(utf8, i));
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size() * 3 / 2);
  for (size_t i = 0; i < utf16.size();) AppendUtf8(out, DecodeUtf16(utf16, i));
  return out;
}

std::string Utf16LeBytesToUtf8(std::string_view bytes) {
  std::u16string u;
  u.reserve(bytes.size() / 2);
  // An odd byte at the end is dropped, as it makes no full unit.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    u += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                               (static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  return Utf16ToUtf8(u);
}

std::string Utf8ToUtf16LeBytes(std::string_view utf8) {
  const std::u16string u = Utf8ToUtf16(utf8);
  std::string out;
  out.reserve(u.size() * 2);
  for (char16_t c : u) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

std::string Utf8ToCp949(std::string_view utf8) {
  std::string out;
  Iconv cv("CP949", "UTF-8");
  if (!cv.ok()) return out;
  // iconv takes a pointer to non-const characters, so it works on a copy.
  std::string src(utf8);
  char* in = src.data();
  size_t left = src.size();
  while (!cv.Run(in, left, out)) {
    // Skip the character iconv could not map and stand '?' in its place.
    const size_t pos = static_cast<size_t>(in - src.data());
    // Skipping the whole character gives one '?' for it rather than one for each of its bytes; for
    // an invalid byte the length is 1.
    const size_t n = std::max<size_t>(1, Utf8SeqLen(src, pos));
    out += '?';
    in += std::min(n, left);
    left -= std::min(n, left);
  }
  return out;
}

std::string Cp949ToUtf8(std::string_view cp949) {
  std::string out;
  Iconv cv("UTF-8", "CP949");
  if (!cv.ok()) return out;
  std::string src(cp949);
  // Positions are recomputed from the start each round and checked, so that
  // whatever the converter leaves in its pointers after a bad sequence (a
  // lead byte before a CR, a cut pair at the end), the next round starts
  // inside the text and every round moves on by at least one byte.
  size_t pos = 0;
  while (pos < src.size()) {
    char* const start = src.data() + pos;
    char* in = start;
    size_t left = src.size() - pos;
    if (cv.Run(in, left, out)) break;
    const size_t done = in >= start && in <= src.data() + src.size()
                            ? static_cast<size_t>(in - start)
                            : 0;
    out += '?';
    // Steps over the converted bytes and one bad byte; the byte behind it gets a fresh try as the
    // start of a character.
    pos += done + 1;
  }
  return out;
}

size_t Utf16Length(std::string_view utf8) {
  size_t n = 0;
  // Invalid bytes count one unit each, as U+FFFD does, so the result equals the size of
  // Utf8ToUtf16's output.
  for (size_t i = 0; i < utf8.size();) n += DecodeUtf8(utf8, i) >= 0x10000 ? 2 : 1;
  return n;
}

std::string CutUtf16(std::string_view utf8, size_t n) {
  if (n == 0) return {};
  // One unit is kept for the terminator.
  const size_t limit = n - 1;
  size_t units = 0;
  size_t i = 0;
  while (i < utf8.size()) {
    size_t j = i;
    const char32_t cp = DecodeUtf8(utf8, j);
    const size_t w = cp >= 0x10000 ? 2 : 1;
    // With n = 3 the limit is 2: after a Hangul syllable (1 unit) an emoji (2 units) would make 3,
    // so the text ends before it instead of splitting the pair.
    if (units + w > limit) break;
    units += w;
    i = j;
  }
  return std::string(utf8.substr(0, i));
}

std::string FirstChars(std::string_view utf8, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < utf8.size(); ++k) DecodeUtf8(utf8, i);
  return std::string(utf8.substr(0, i));
}

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

int32_t WToI(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  int64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    // Clamping in each round keeps v from overflowing however many digits follow. The clamp is one
    // above INT32_MAX, which is the magnitude of INT32_MIN, so both ends can still be told apart
    // below.
    if (v > static_cast<int64_t>(INT32_MAX) + 1) v = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (neg) return v > INT32_MAX ? INT32_MIN : static_cast<int32_t>(-v);
  return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

std::optional<uint64_t> ParseUInt64(std::string_view s) {
  const std::string t = Trim(s);
  if (t.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, as the product could wrap. With v = 1844674407370955161 a final 5
    // still fits, giving UINT64_MAX, and a 6 does not.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<int64_t> ParseInt64(std::string_view s) {
  std::string t = Trim(s);
  if (t.empty()) return std::nullopt;
  bool neg = false;
  if (t[0] == '+' || t[0] == '-') {
    neg = t[0] == '-';
    t.erase(0, 1);
  }
  if (t.empty() || t[0] == '+' || t[0] == '-') return std::nullopt;
  const auto u = ParseUInt64(t);
  if (!u) return std::nullopt;
  if (neg) {
    // The negative range reaches one further than the positive, so a magnitude of 2^63 is accepted
    // here but refused below.
    if (*u > static_cast<uint64_t>(INT64_MAX) + 1) return std::nullopt;
    // Negating in unsigned arithmetic avoids the signed overflow that -INT64_MIN would be.
    return static_cast<int64_t>(0 - *u);
  }
  if (*u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(*u);
}

// Changes only a to z, whatever the locale, so the bytes of multi-byte UTF-8 characters stay
// intact.
std::string ToUpperAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return r;
}

std::string ToLowerAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return r;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  // An empty pattern matches at every position without moving pos, so the loop below would never
  // end.
  if (from.empty()) return std::string(s);
  std::string out;
  size_t pos = 0;
  while (true) {
    const size_t hit = s.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out.append(to);
    // The search goes on behind the match in s, so inserted text is not searched again: replacing
    // "aa" with "a" in "aaa" gives "aa".
    pos = hit + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (true) {
    const size_t hit = s.find(sep, pos);
    // The rest is added even when empty, so there is at least one part: "" gives one empty string
    // and "a,,b" gives three parts.
    if (hit == std::string_view::npos) {
      parts.emplace_back(s.substr(pos));
      return parts;
    }
    parts.emplace_back(s.substr(pos, hit - pos));
    pos = hit + 1;
  }
}

std::string Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // The measuring call uses up ap, so the writing call needs its own copy, taken beforehand.
  va_list ap2;
  va_copy(ap2, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<size_t>(n));
    // The extra byte is the string's own terminator, which vsnprintf overwrites with the same NUL.
    std::vsnprintf(out.data(), out.size() + 1, fmt, ap2);
  }
  va_end(ap2);
  return out;
}

std::vector<std::string> Utf8Chars(std::string_view s) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The length comes from the lead byte alone and the bytes behind it are not checked, so the
    // text should already be valid UTF-8.
    size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    n = std::min(n, s.size() - i);
    out.emplace_back(s.substr(i, n));
    i += n;
  }
  return out;
}

std::string ArgumentText(std::string_view raw) {
  return IsValidUtf8(raw) ? std::string(raw) : Cp949ToUtf8(raw);
}

std::string ShownName(std::string_view raw) {
  if (IsValidUtf8(raw)) return std::string(raw);
  // CP949 only when every byte converts: a name that is neither shows its
  // marks rather than another name's characters.
  Iconv cv("UTF-8", "CP949");
  if (cv.ok()) {
    std::string src(raw), out;
    char* in = src.data();
    size_t left = src.size();
    // Unlike Cp949ToUtf8, one bad sequence rejects the whole reading, and the name falls through
    // to the marks below.
    if (cv.Run(in, left, out) && IsValidUtf8(out)) return out;
  }
  std::string out;
  for (size_t i = 0; i < raw.size();) AppendUtf8(out, DecodeUtf8(raw, i));
  return out;
}

bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    // C0 and C1 could only start overlong forms, and F5 and up would go beyond U+10FFFF, so none
    // of them is a lead byte.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (s.size() - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Two-byte forms need no minimum check, because a lead of C2 or more already gives at least
    // 0x80.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

}  // namespace velor::text
