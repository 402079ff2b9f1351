// Text helpers: the suite keeps text as UTF-8 in std::string and converts at
// the edges, to UTF-16LE where a file or a peer wants UTF-16 and to CP949 (the
// suite's ANSI code page) where a file, a library or a peer wants the ANSI code page.
// Numbers read from text follow the C run-time's _wtoi; sizes use a checked
// 64-bit parse.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velor::text {

// UTF-8 <-> UTF-16. Invalid input becomes U+FFFD; nothing throws.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// UTF-16LE byte strings (files, wire), no BOM handling.
std::string Utf16LeBytesToUtf8(std::string_view bytes);
std::string Utf8ToUtf16LeBytes(std::string_view utf8);

// CP949 through iconv. A character that CP949 cannot hold becomes '?', a byte
// sequence that is not CP949 becomes '?'.
std::string Utf8ToCp949(std::string_view utf8);
std::string Cp949ToUtf8(std::string_view cp949);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view s);

// A command-line argument's bytes as text: as they are when they are UTF-8,
// else read as CP949, the encoding of the suite's older launchers and callers.
// Never through the C library's locale, which is not the sender's: under C or
// a locale that is not installed it turns every byte above 0x7F into '?', and
// under C.UTF-8 it refuses CP949 altogether.
std::string ArgumentText(std::string_view raw);

// A name from a file system as text to show: as it is when it is UTF-8,
// else read as CP949 when its bytes are CP949 throughout (a card or a disk
// written by the suite's older programs), else UTF-8 with U+FFFD in place of
// each byte that is not. Only for showing: a name's operations keep its bytes.
std::string ShownName(std::string_view raw);

// Number of UTF-16 code units the UTF-8 text needs.
size_t Utf16Length(std::string_view utf8);

// The text as it fits a fixed buffer of n UTF-16 units with its terminator:
// at most n-1 units, never cut inside a character. n == 0 gives "".
std::string CutUtf16(std::string_view utf8, size_t n);

// The first n characters (code points) of a text.
std::string FirstChars(std::string_view utf8, size_t n);
// The characters of a UTF-8 text, each as its own string (a cut sequence at
// the end stays as it is).
std::vector<std::string> Utf8Chars(std::string_view utf8);

// _wtoi: leading blanks, an optional sign, decimal digits, stop at the first
// other character; 0 when there are no digits; saturates at INT32 limits.
int32_t WToI(std::string_view s);

// Checked parses of a whole decimal text (surrounding blanks allowed):
// nullopt for empty, garbage, trailing characters or overflow.
std::optional<int64_t> ParseInt64(std::string_view s);
std::optional<uint64_t> ParseUInt64(std::string_view s);  // no sign

// ASCII case helpers (the suite's keys and codes are ASCII).
std::string ToUpperAscii(std::string_view s);
std::string ToLowerAscii(std::string_view s);
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view s, std::string_view prefix);

std::string Trim(std::string_view s);  // blanks, tabs, CR, LF
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);
std::vector<std::string> Split(std::string_view s, char sep);

// printf-style formatting into a std::string (the suite's messages and names are printf formats).
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace velor::text
