/*
 * Cuts option values out of one joined command line by plain text search, leaving empty texts and
 * zeros for missing keys.
 */
#include "photohost/PicturistOptions.h"

#include "common/platform/text.h"

namespace velor::photohost {

std::string GetTextOption(std::string_view line, std::string_view key, std::string_view terminator) {
  if (key.empty()) return {};
  const size_t at = line.find(key);
  if (at == std::string_view::npos) return {};
  const size_t start = at + key.size();
  const size_t end = line.find(terminator, start);
  // In "/UploadPath=a b /ThumbSizeW=90" the path ends at the next " /" and is "a b"; the width has
  // no terminator and takes the rest, "90".
  return std::string(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

int32_t GetIntOption(std::string_view line, std::string_view key, std::string_view terminator) {
  return text::WToI(GetTextOption(line, key, terminator));
}

PicturistSettings ReadSettings(std::string_view line) {
  PicturistSettings s;
  if (line.empty()) return s;
  for (size_t i = 0; i < s.texts.size(); ++i) s.texts[i] = GetTextOption(line, kOptionKeys[i]);
  s.thumb_width = GetIntOption(line, kOptionKeys[8]);
  s.thumb_height = GetIntOption(line, kOptionKeys[9]);
  // The cast keeps the low 16 bits: 70000 becomes 4464.
  s.image_quality = static_cast<int16_t>(GetIntOption(line, kOptionKeys[10]));
  return s;
}

std::string JoinCommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& a : args) {
    // The address test keeps the blank after an empty first argument: "" and "a" give " a".
    if (!line.empty() || &a != &args.front()) line += ' ';
    line += a;
  }
  return line;
}

}  // namespace velor::photohost
