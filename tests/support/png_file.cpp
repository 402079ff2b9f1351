/*
 * Writes and reads 8-bit RGB PNG files with zlib alone. The writer opens a temporary file and puts
 * the signature and header in it, AddRow passes rows through one running deflate stream whose
 * output becomes IDAT chunks, and Finish ends the stream and renames the file into place. A
 * failure at any step clears ok_, which the later steps test first. The reader checks every chunk
 * up to IEND, joins the IDAT data, then inflates and unfilters one row at a time for a callback;
 * ReadPngFile gathers those rows into an image.
 */
#include "tests/support/png_file.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

namespace velor::testing {

namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Larger than any screen a test grabs; keeps a damaged header from asking
// for gigabytes.
constexpr uint32_t kMaxSide = 16384;

// Most significant byte first, as PNG stores its numbers: 258 becomes 0, 0, 1, 2.
void PutU32(unsigned char* out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out[k] = static_cast<unsigned char>(v >> (24 - 8 * k));
}

uint32_t GetU32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

// The neighbour (left a, above b, above-left c) nearest to a + b - c. With a = 10, b = 20, c = 10
// the estimate is 20, so b is chosen. Ties go to a, then b; the order must stay, since a file's
// writer predicted with the same one.
int Paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

}  // namespace

// Kept out of the header so that its users need no zlib. The zeroed z selects zlib's own allocator
// and lets deflateEnd be called even when deflateInit never ran.
struct PngFileWriter::Stream {
  z_stream z{};
  unsigned char buffer[1 << 16];
};

// Each early return leaves ok_ false, so that AddRow and Finish then fail. The process number in
// the temporary name keeps two processes writing the same path apart.
PngFileWriter::PngFileWriter(const std::string& path, int w, int h)
    : path_(path), temporary_(path + ".part" + std::to_string(getpid())), w_(w), h_(h), z_(new Stream) {
  if (w <= 0 || h <= 0 || static_cast<uint32_t>(w) > kMaxSide || static_cast<uint32_t>(h) > kMaxSide) return;
  // A low level keeps the deflate cheap; screenshots compress well anyway.
  if (deflateInit(&z_->z, 1) != Z_OK) return;
  out_ = std::fopen(temporary_.c_str(), "wb");
  if (!out_) return;
  unsigned char header[13];
  PutU32(header, static_cast<uint32_t>(w));
  PutU32(header + 4, static_cast<uint32_t>(h));
  const unsigned char rest[5] = {8, 2, 0, 0, 0};  // 8 bits, RGB, deflate, no filter set, no interlace
  std::memcpy(header + 8, rest, sizeof rest);
  ok_ = std::fwrite(kSignature, 1, sizeof kSignature, out_) == sizeof kSignature &&
        PutChunk("IHDR", header, sizeof header);
}

// out_ is still set only when Finish has not closed the file, so a finished picture is not touched
// here.
PngFileWriter::~PngFileWriter() {
  deflateEnd(&z_->z);
  if (out_) {
    std::fclose(out_);
    std::remove(temporary_.c_str());
  }
}

// One chunk: length, type, data, CRC. The length counts the data alone, while the CRC covers type
// and data. Empty data must skip the second crc32 call, because zlib answers a null buffer with
// its start value and the CRC of the type would be lost.
bool PngFileWriter::PutChunk(const char type[4], const unsigned char* data, size_t size) {
  unsigned char head[8], tail[4];
  PutU32(head, static_cast<uint32_t>(size));
  std::memcpy(head + 4, type, 4);
  uLong crc = crc32(0, head + 4, 4);
  if (size) crc = crc32(crc, data, static_cast<uInt>(size));
  PutU32(tail, static_cast<uint32_t>(crc));
  return std::fwrite(head, 1, 8, out_) == 8 && (!size || std::fwrite(data, 1, size, out_) == size) &&
         std::fwrite(tail, 1, 4, out_) == 4;
}

// Feeds bytes to the deflate stream; every full buffer becomes an IDAT chunk.
bool PngFileWriter::Deflate(const unsigned char* bytes, size_t size, int flush) {
  z_stream& z = z_->z;
  z.next_in = const_cast<Bytef*>(bytes);
  z.avail_in = static_cast<uInt>(size);
  // A full buffer may mean that more output is waiting, so the loop goes on until deflate leaves
  // room. What a call has made is written before the return, since the next call starts again at
  // the front of the buffer. Z_BUF_ERROR only says there was nothing left to do and is let
  // through.
  do {
    z.next_out = z_->buffer;
    z.avail_out = sizeof z_->buffer;
    const int result = deflate(&z, flush);
    if (result == Z_STREAM_ERROR) return false;
    const size_t made = sizeof z_->buffer - z.avail_out;
    if (made && !PutChunk("IDAT", z_->buffer, made)) return false;
  } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in > 0));
  return true;
}

bool PngFileWriter::AddRow(const unsigned char* rgb) {
  // Each row behind a filter byte 0 (none).
  static const unsigned char kNoFilter = 0;
  // The filter byte and the pixels go in as two pieces of the same stream, which saves copying the
  // row. A row beyond h_ fails the writer for good.
  ok_ = ok_ && rows_ < h_ && Deflate(&kNoFilter, 1, Z_NO_FLUSH) &&
        Deflate(rgb, static_cast<size_t>(w_) * 3, Z_NO_FLUSH);
  ++rows_;
  return ok_;
}

bool PngFileWriter::Finish() {
  // Too few rows fail here. Z_FINISH must drain the stream before IEND is written.
  ok_ = ok_ && rows_ == h_ && Deflate(nullptr, 0, Z_FINISH) && PutChunk("IEND", nullptr, 0);
  if (!out_) return false;
  // fclose comes first in the expression so that it runs after a failure too; it can itself fail
  // while writing out buffered bytes, and then the file must not be renamed.
  ok_ = std::fclose(out_) == 0 && ok_;
  out_ = nullptr;
  if (ok_ && std::rename(temporary_.c_str(), path_.c_str()) == 0) return true;
  std::remove(temporary_.c_str());
  return ok_ = false;
}

bool WritePngFile(const std::string& path, int w, int h, const unsigned char* rgb) {
  PngFileWriter png(path, w, h);
  for (int y = 0; y < h; ++y)
    if (!png.AddRow(rgb + static_cast<size_t>(w) * 3 * y)) return false;
  return png.Finish();
}

// All chunks are checked before begin is called, but damage inside the compressed data shows only
// while inflating, when take may already have had some rows.
bool ReadPngRows(const std::string& path, const std::function<void(int w, int h)>& begin,
                 const std::function<bool(int y, const unsigned char* rgb)>& take) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
  if (file.size() < sizeof kSignature || std::memcmp(bytes, kSignature, sizeof kSignature) != 0) return false;
  int w = 0, h = 0;
  std::string packed;
  bool ended = false;
  for (size_t at = sizeof kSignature; !ended;) {
    // Twelve bytes are the least a chunk takes: length, type and CRC. Comparing with what remains,
    // rather than adding to at, keeps a huge length from wrapping. The 13-byte IHDR moves at from
    // 8 to 33.
    if (file.size() - at < 12) return false;
    const uint32_t length = GetU32(bytes + at);
    if (length > file.size() - at - 12) return false;
    const std::string type = file.substr(at + 4, 4);
    const unsigned char* data = bytes + at + 8;
    if (crc32(0, bytes + at + 4, length + 4) != GetU32(data + length)) return false;
    if (type == "IHDR") {
      if (length != 13 || data[8] != 8 || data[9] != 2 || data[10] != 0 || data[11] != 0 || data[12] != 0)
        return false;
      const uint32_t width = GetU32(data), height = GetU32(data + 4);
      if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return false;
      w = static_cast<int>(width);
      h = static_cast<int>(height);
    } else if (type == "IDAT") {
      // A writer may split the stream anywhere, even inside a row, so the pieces are joined before
      // inflating. Chunk types not named here are skipped once their CRC matches.
      packed.append(reinterpret_cast<const char*>(data), length);
    } else if (type == "IEND") {
      ended = true;
    }
    at += length + 12;
  }
  if (w == 0) return false;
  begin(w, h);
  // Two rows, each behind its filter byte: the one being read and the one
  // above it, which the filters predict from.
  const size_t row = static_cast<size_t>(w) * 3;
  std::vector<unsigned char> rows(2 * (row + 1), 0);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&z};
  z.next_in = reinterpret_cast<Bytef*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  for (int y = 0; y < h; ++y) {
    // The two slots take turns: row 3 goes into slot 1 while slot 0 still holds row 2. The first
    // row has no row above and predicts from zeros.
    unsigned char* line = &rows[(y % 2) * (row + 1)];
    const unsigned char* above = y ? &rows[((y + 1) % 2) * (row + 1)] + 1 : nullptr;
    z.next_out = line;
    z.avail_out = static_cast<uInt>(row + 1);
    const int result = inflate(&z, Z_SYNC_FLUSH);
    // Each call must fill exactly one row; a stream that ends early leaves room in avail_out.
    if (z.avail_out != 0 || (result != Z_OK && result != Z_STREAM_END)) return false;
    const unsigned char filter = line[0];
    if (filter > 4) return false;
    unsigned char* to = line + 1;
    for (size_t i = 0; i < row; ++i) {
      // Neighbours are three bytes apart, one pixel, so each colour is predicted from its own
      // kind. to[i - 3] is already restored by then. The sum wraps at 256: 250 + 10 gives 4.
      const int a = i >= 3 ? to[i - 3] : 0, b = above ? above[i] : 0, c = above && i >= 3 ? above[i - 3] : 0;
      int predicted = 0;
      switch (filter) {
        case 1: predicted = a; break;
        case 2: predicted = b; break;
        case 3: predicted = (a + b) / 2; break;
        case 4: predicted = Paeth(a, b, c); break;
        default: break;
      }
      to[i] = static_cast<unsigned char>(to[i] + predicted);
    }
    if (!take(y, to)) return true;
  }
  // Nothing after the last row.
  unsigned char extra;
  // The stream must end right here: one spare byte of room shows any surplus data, and reaching
  // Z_STREAM_END means that zlib's checksum matched.
  z.next_out = &extra;
  z.avail_out = 1;
  return inflate(&z, Z_FINISH) == Z_STREAM_END && z.avail_out == 1;
}

std::optional<RgbImage> ReadPngFile(const std::string& path) {
  RgbImage image;
  const bool read = ReadPngRows(
      path,
      [&](int w, int h) {
        image.w = w;
        image.h = h;
        image.rgb.resize(static_cast<size_t>(w) * h * 3);
      },
      [&](int y, const unsigned char* rgb) {
        const size_t row = static_cast<size_t>(image.w) * 3;
        std::copy(rgb, rgb + row, image.rgb.begin() + row * y);
        return true;
      });
  // Rows copied before a failure are dropped with the image.
  if (!read) return std::nullopt;
  return image;
}

}  // namespace velor::testing
