// The encoding of the suite's encoder library (libScrambit.so, export
// MakeCryptograph): request values that the web service wants in coded form.
//
// Encoding of a byte string b (the value in CP949): each byte i is XORed with
// the key byte (0xA7 + 0x3B * i) mod 256, the result is written in the
// URL-safe base-64 alphabet (A-Z a-z 0-9 '-' '_') without padding, and one
// more character of that alphabet follows: the sum of the original bytes
// modulo 64, so that a decoder can tell our values from other text. The
// output therefore needs no escaping in a query or a form. Inputs of up to
// 189 bytes fit the library's 256-byte output buffer (253 characters and the
// NUL). The empty value encodes as "A".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velor::scrambit {

constexpr size_t kOutputBuffer = 256;
constexpr size_t kMaxInputBytes = 189;

// nullopt when the input is longer than kMaxInputBytes.
std::optional<std::string> Encode(std::string_view bytes);
// The original bytes; nullopt for a text that no Encode produced.
std::optional<std::string> Decode(std::string_view coded);

}  // namespace velor::scrambit
