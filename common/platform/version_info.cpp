#include "common/platform/version_info.h"

namespace velor::platform {

std::string FileVersionInfo::String(std::string_view key) const {
  auto it = strings.find(std::string(key));
  return it == strings.end() ? std::string() : it->second;
}

std::string FormatVersion(const std::array<uint16_t, 4>& v, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += separator;
    out += std::to_string(v[i]);
  }
  return out;
}

std::optional<FileVersionInfo> ReadFileVersionInfo(const std::filesystem::path&) { return std::nullopt; }

}  // namespace velor::platform
