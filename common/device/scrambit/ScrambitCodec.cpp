/*
 * Turns byte strings into checked, URL-safe text and back. Both directions queue bits in a 32-bit
 * accumulator and share one position-dependent key and one checksum, so a change made for one
 * direction alone breaks the round trip. No state is kept between calls.
 */
#include "common/device/scrambit/ScrambitCodec.h"

#include <cstdint>

namespace velor::scrambit {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

uint8_t KeyByte(size_t i) { return static_cast<uint8_t>(0xA7 + 0x3B * i); }

int Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

unsigned Checksum(std::string_view bytes) {
  unsigned sum = 0;
  for (char c : bytes) sum += static_cast<uint8_t>(c);
  return sum & 0x3F;
}

}  // namespace

std::optional<std::string> Encode(std::string_view bytes) {
  if (bytes.size() > kMaxInputBytes) return std::nullopt;
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // At most 4 bits wait here, so at most 12 are in use; older ones may shift out of acc.
    acc = (acc << 8) | (static_cast<uint8_t>(bytes[i]) ^ KeyByte(i));
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(acc >> bits) & 0x3F];
    }
  }
  // Zeros fill the last digit: "A" (0x41) XORs to 0xE6, giving digits 57 and 32, then checksum 1,
  // so "5gB".
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 0x3F];
  out += kAlphabet[Checksum(bytes)];
  return out;
}

std::optional<std::string> Decode(std::string_view coded_in) {
  if (coded_in.empty()) return std::nullopt;
  const int check = Digit(coded_in.back());
  const std::string_view coded = coded_in.substr(0, coded_in.size() - 1);
  if (check < 0 || coded.size() % 4 == 1) return std::nullopt;  // no byte count gives this length
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : coded) {
    const int d = Digit(c);
    if (d < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // out.size() is the position of the byte being added, as i is in Encode.
      out += static_cast<char>(((acc >> bits) & 0xFF) ^ KeyByte(out.size()));
    }
  }
  if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;  // stray bits: not ours
  if (Checksum(out) != static_cast<unsigned>(check)) return std::nullopt;
  return out;
}

}  // namespace velor::scrambit
