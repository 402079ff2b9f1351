// Writes the suite's icon as PNG files for the desktop's icon theme:
//   velor-icon-png DIR 16 32 48 ...  ->  DIR/<n>x<n>/apps/velor.png
// Run by the build, so that the installed icon and the windows' icon are the
// same drawing; needs no display.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/ui/SuiteIcon.h"

namespace {

// Most significant byte first, as PNG wants it: 48 becomes 00 00 00 30.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// The length counts the data alone, while the checksum covers type and data, hence the joined
// body. The type must have four characters.
void Chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  Put32(out, static_cast<uint32_t>(data.size()));
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  Put32(out, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// An 8-bit RGBA PNG, every row unfiltered.
bool WritePng(const std::filesystem::path& file, int size, const std::vector<uint8_t>& rgba) {
  // Each row is preceded by its filter byte 0, so size 16 gives 16 * (1 + 64) = 1040 bytes. rgba
  // must hold size * size * 4 bytes.
  std::vector<uint8_t> raw;
  for (int y = 0; y < size; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), rgba.begin() + y * size * 4, rgba.begin() + (y + 1) * size * 4);
  }
  // packed_size goes in as the buffer's capacity, enough for the worst case, and comes back as the
  // length used.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(packed_size);
  if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) return false;
  packed.resize(packed_size);
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  Put32(header, static_cast<uint32_t>(size));
  Put32(header, static_cast<uint32_t>(size));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter, no interlace
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", packed);
  Chunk(png, "IEND", {});
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  // Written beside the target and renamed, so a half-written icon never stands under the final
  // name. A folder that could not be made shows up as a failed write.
  const std::filesystem::path part = file.string() + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    // Catches a failed open as well as a failed write; the block then closes the stream before the
    // rename.
    if (!out.flush()) return false;
  }
  std::filesystem::rename(part, file, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DIR SIZE...\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  for (int i = 2; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    const std::vector<uint8_t> rgba = velor::ui::SuiteIconRgba(size);
    const std::string name = std::to_string(size) + "x" + std::to_string(size);
    // The first failure ends the run with 1; icons already written for earlier sizes stay.
    if (rgba.empty() || !WritePng(dir / name / "apps" / "velor.png", size, rgba)) {
      std::fprintf(stderr, "%s: cannot write the %s icon\n", argv[0], name.c_str());
      return 1;
    }
  }
  return 0;
}
