#include "tests/support/png_file.h"

#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace velor::testing {

namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Larger than any screen a test grabs; keeps a damaged header from asking
// for gigabytes.
constexpr uint32_t kMaxSide = 16384;

void PutU32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

uint32_t GetU32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

void PutChunk(std::string& out, const char type[4], const std::string& data) {
  PutU32(out, static_cast<uint32_t>(data.size()));
  const size_t start = out.size();
  out.append(type, 4);
  out += data;
  const auto* bytes = reinterpret_cast<const Bytef*>(out.data() + start);
  PutU32(out, static_cast<uint32_t>(crc32(0, bytes, static_cast<uInt>(out.size() - start))));
}

int Paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

}  // namespace

bool WritePngFile(const std::string& path, int w, int h, const unsigned char* rgb) {
  if (w <= 0 || h <= 0) return false;
  const size_t row = static_cast<size_t>(w) * 3;
  // Each row behind a filter byte 0 (none): screenshots compress well enough
  // without the filters, and a low level keeps the deflate cheap.
  std::string raw;
  raw.reserve((row + 1) * h);
  for (int y = 0; y < h; ++y) {
    raw += '\0';
    raw.append(reinterpret_cast<const char*>(rgb) + row * y, row);
  }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), 1) != Z_OK)
    return false;
  packed.resize(packed_size);
  std::string header;
  PutU32(header, static_cast<uint32_t>(w));
  PutU32(header, static_cast<uint32_t>(h));
  header += std::string{8, 2, 0, 0, 0};  // 8 bits, RGB, deflate, no filter set, no interlace
  std::string file(reinterpret_cast<const char*>(kSignature), sizeof kSignature);
  PutChunk(file, "IHDR", header);
  PutChunk(file, "IDAT", packed);
  PutChunk(file, "IEND", "");
  const std::string temporary = path + ".part" + std::to_string(getpid());
  FILE* out = std::fopen(temporary.c_str(), "wb");
  if (!out) return false;
  const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  if (std::fclose(out) != 0 || !written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

std::optional<RgbImage> ReadPngFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
  if (file.size() < sizeof kSignature || std::memcmp(bytes, kSignature, sizeof kSignature) != 0) return std::nullopt;
  RgbImage image;
  std::string packed;
  bool ended = false;
  for (size_t at = sizeof kSignature; !ended;) {
    if (file.size() - at < 12) return std::nullopt;
    const uint32_t length = GetU32(bytes + at);
    if (length > file.size() - at - 12) return std::nullopt;
    const std::string type = file.substr(at + 4, 4);
    const unsigned char* data = bytes + at + 8;
    if (crc32(0, bytes + at + 4, length + 4) != GetU32(data + length)) return std::nullopt;
    if (type == "IHDR") {
      if (length != 13 || data[8] != 8 || data[9] != 2 || data[10] != 0 || data[11] != 0 || data[12] != 0)
        return std::nullopt;
      const uint32_t w = GetU32(data), h = GetU32(data + 4);
      if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide) return std::nullopt;
      image.w = static_cast<int>(w);
      image.h = static_cast<int>(h);
    } else if (type == "IDAT") {
      packed.append(reinterpret_cast<const char*>(data), length);
    } else if (type == "IEND") {
      ended = true;
    }
    at += length + 12;
  }
  if (image.w == 0) return std::nullopt;
  const size_t row = static_cast<size_t>(image.w) * 3;
  std::vector<unsigned char> raw((row + 1) * image.h);
  uLongf raw_size = static_cast<uLongf>(raw.size());
  if (uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(packed.data()),
                 static_cast<uLong>(packed.size())) != Z_OK ||
      raw_size != raw.size())
    return std::nullopt;
  image.rgb.resize(row * image.h);
  for (int y = 0; y < image.h; ++y) {
    const unsigned char* from = &raw[(row + 1) * y];
    unsigned char* to = &image.rgb[row * y];
    const unsigned char* above = y ? to - row : nullptr;
    for (size_t i = 0; i < row; ++i) {
      const int a = i >= 3 ? to[i - 3] : 0, b = above ? above[i] : 0, c = above && i >= 3 ? above[i - 3] : 0;
      int predicted = 0;
      switch (from[0]) {
        case 0: break;
        case 1: predicted = a; break;
        case 2: predicted = b; break;
        case 3: predicted = (a + b) / 2; break;
        case 4: predicted = Paeth(a, b, c); break;
        default: return std::nullopt;
      }
      to[i] = static_cast<unsigned char>(from[1 + i] + predicted);
    }
  }
  return image;
}

}  // namespace velor::testing
