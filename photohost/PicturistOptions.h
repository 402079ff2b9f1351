// Picturist's command line: options made of a key ("/UploadURL=") and its
// value, each value ending where the next " /" begins. Values may hold
// blanks; the first occurrence of a key counts. The last value of a line that
// does not end in " /" takes the rest of the line.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velor::photohost {

constexpr std::string_view kOptionTerminator = " /";

// The value after the first occurrence of key (letter case counts): up to
// the terminator, else the rest of the line; "" when the key is missing.
std::string GetTextOption(std::string_view line, std::string_view key, std::string_view terminator = kOptionTerminator);
// The same value read as _wtoi reads it; 0 when the key is missing.
int32_t GetIntOption(std::string_view line, std::string_view key, std::string_view terminator = kOptionTerminator);

// The eleven settings, in the order they are read and handed to the control
// (property numbers 1 to 11).
struct PicturistSettings {
  std::array<std::string, 8> texts;  // ProductList .. ThumbFormat
  int32_t thumb_width = 0;
  int32_t thumb_height = 0;
  int16_t image_quality = 0;  // cut to 16 bits
};

inline constexpr std::array<std::string_view, 11> kOptionKeys = {
    "/ProductList=", "/UploadURL=", "/UploadPath=", "/UploadField=", "/UploadFormat=", "/ThumbPath=",
    "/ThumbField=",  "/ThumbFormat=", "/ThumbSizeW=", "/ThumbSizeH=", "/ImageQuality="};

PicturistSettings ReadSettings(std::string_view line);

// The raw command line: the arguments after the program name, joined by blanks.
std::string JoinCommandLine(const std::vector<std::string>& args);

}  // namespace velor::photohost
