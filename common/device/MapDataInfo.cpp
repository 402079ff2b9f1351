#include "common/device/MapDataInfo.h"

#include <unistd.h>

#include <cerrno>

#include "common/platform/confined.h"
#include "common/platform/text.h"

namespace velor {

namespace {

// The device writes the version near the start; only the first 64 bytes
// are read (a FIFO or a huge file in its place changes nothing).
constexpr size_t kInfoBytes = 64;
// The byte-order mark and the mark before the version.
constexpr size_t kVersionIndex = 2;

// Reads the version from the open regular file and closes it.
std::optional<std::string> VersionOfOpenFile(int fd) {
  unsigned char bytes[kInfoBytes] = {};
  size_t got = 0;
  bool failed = false;
  while (got < sizeof bytes) {
    const ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (failed) return std::nullopt;
  // The file is UTF-16LE text: after its byte-order mark, or without one
  // (the card's backup names read it so: its first two characters are then
  // a letter and a blank, each with a zero high byte, which no 8-bit text
  // has).
  const bool utf16 = (got >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) ||
                     (got >= 4 && bytes[0] != 0 && bytes[1] == 0 && bytes[3] == 0);
  if (!utf16) {
    // Otherwise it is 8-bit text, in the code page or, after UTF-8's own
    // mark, in UTF-8: the mark, then the version up to a blank or the line's
    // end.
    const bool utf8 = got >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
    const size_t start = utf8 ? 4 : 1;
    auto convert = [utf8](const std::string& v) { return utf8 ? v : text::Cp949ToUtf8(v); };
    std::string version;
    for (size_t i = start; i < got; ++i) {
      const char c = static_cast<char>(bytes[i]);
      if (c == ' ' || c == '\r' || c == '\n' || c == '\0') return convert(version);
      version += c;
    }
    if (got < sizeof bytes && got > start) return convert(version);  // the file ends with the version
    return std::nullopt;
  }
  std::u16string version;
  for (size_t i = kVersionIndex * 2; i + 1 < got; i += 2) {
    const char16_t c = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (c == u' ' || c == u'\r' || c == u'\n') return text::Utf16ToUtf8(version);
    if (c == 0) break;
    version += c;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ReadMapDataInfoVersion(const std::filesystem::path& card_root,
                                                  const std::filesystem::path& file) {
  int fd = -1;
  if (platform::OpenFileBelow(card_root, file, &fd) != 0) return std::nullopt;
  return VersionOfOpenFile(fd);
}

}  // namespace velor
