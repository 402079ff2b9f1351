/*
 * Reads the mount table line by line: each line is cut into fields at blanks, and only then are
 * the escapes in the path and source fields undone. That order matters, because a blank inside a
 * mount point arrives as \040 and would otherwise split the field.
 */
#include "common/platform/mountinfo.h"

#include "common/platform/text.h"

namespace velor::platform {
// mountinfo escapes blanks, tabs, newlines and backslashes as \ooo.
std::string UnescapeMountField(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A first digit of at most 3 keeps the value within one byte (\377 is 255); a backslash that
    // starts no full escape is copied as it is.
    if (s[i] == '\\' && s.size() - i >= 4 &&
        s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' &&
        s[i + 3] <= '7') {
      // For \040 this is 0 * 64 + 4 * 8 + 0 = 32, a blank.
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::vector<MountEntry> ParseMountInfo(std::string_view text_in) {
  std::vector<MountEntry> out;
  for (const std::string& line : text::Split(text_in, '\n')) {
    std::vector<std::string> f;
    for (const std::string& w : text::Split(line, ' '))
      if (!w.empty()) f.push_back(w);
    // id parent major:minor root mount-point options [optional...] - type source super-options
    size_t dash = 0;
    // Six fixed fields come first and the number of optional ones varies, so the search starts at
    // index 6; dash stays 0 when there is no separator.
    for (size_t i = 6; i < f.size(); ++i)
      if (f[i] == "-") {
        dash = i;
        break;
      }
    if (dash == 0 || dash + 2 >= f.size()) continue;
    const auto colon = f[2].find(':');
    if (colon == std::string::npos) continue;
    const auto maj = text::ParseUInt64(f[2].substr(0, colon));
    const auto min = text::ParseUInt64(f[2].substr(colon + 1));
    if (!maj || !min || *maj > UINT32_MAX || *min > UINT32_MAX) continue;
    MountEntry e;
    e.major = static_cast<uint32_t>(*maj);
    e.minor = static_cast<uint32_t>(*min);
    e.root = UnescapeMountField(f[3]);
    e.mount_point = UnescapeMountField(f[4]);
    e.mount_options = f[5];
    e.fs_type = f[dash + 1];
    e.source = UnescapeMountField(f[dash + 2]);
    if (dash + 3 < f.size()) e.super_options = f[dash + 3];
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace velor::platform
