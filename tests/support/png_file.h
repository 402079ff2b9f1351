// PNG files of 8-bit RGB pixels for the tests' screenshots: the files people
// look at after a run, and what a shell test reads back to count a colour in
// them. Written with zlib alone, so that a screenshot costs no program start.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velor::testing {

struct RgbImage {
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;  // rows top down, three bytes a pixel
};

// Writes the pixels under a temporary name beside `path`, then renames it:
// a reader never sees half a file. False when the file could not be written.
bool WritePngFile(const std::string& path, int w, int h, const unsigned char* rgb);

// The same a row at a time, so that a screenshot needs no copy of the whole
// screen: AddRow `h` times, then Finish. A writer left unfinished removes its
// temporary file.
class PngFileWriter {
 public:
  PngFileWriter(const std::string& path, int w, int h);
  ~PngFileWriter();
  PngFileWriter(const PngFileWriter&) = delete;
  PngFileWriter& operator=(const PngFileWriter&) = delete;

  int width() const { return w_; }
  bool AddRow(const unsigned char* rgb);  // w * 3 bytes
  // The file in place under its name; false when anything failed.
  bool Finish();

 private:
  bool Deflate(const unsigned char* bytes, size_t size, int flush);
  bool PutChunk(const char type[4], const unsigned char* data, size_t size);

  std::string path_, temporary_;
  int w_ = 0, h_ = 0, rows_ = 0;
  std::FILE* out_ = nullptr;
  struct Stream;
  std::unique_ptr<Stream> z_;
  bool ok_ = false;
};

// An 8-bit RGB PNG without interlacing (what WritePngFile writes, whatever
// row filters another writer chose); nullopt for any other file, or a
// damaged or truncated one.
std::optional<RgbImage> ReadPngFile(const std::string& path);
// The same a row at a time, without a copy of the whole picture: `begin`
// learns the size, then `take` each row (RGB) until it returns false, which
// ends the reading there. False for a file ReadPngFile refuses (as far as it
// was read).
bool ReadPngRows(const std::string& path, const std::function<void(int w, int h)>& begin,
                 const std::function<bool(int y, const unsigned char* rgb)>& take);

}  // namespace velor::testing
