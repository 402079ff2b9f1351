// PNG files of 8-bit RGB pixels for the tests' screenshots: the files people
// look at after a run, and what a shell test reads back to count a colour in
// them. Written with zlib alone, so that a screenshot costs no program start.
#pragma once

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

// An 8-bit RGB PNG without interlacing (what WritePngFile writes, whatever
// row filters another writer chose); nullopt for any other file, or a
// damaged or truncated one.
std::optional<RgbImage> ReadPngFile(const std::string& path);

}  // namespace velor::testing
