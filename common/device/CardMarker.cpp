#include "common/device/CardMarker.h"

#include <filesystem>
#include <system_error>

#include "common/platform/paths.h"

namespace velor {

bool CardFileExists(const std::string& root, const std::string& rel) {
  const auto p = paths::ResolveNoCase(root, rel);
  std::error_code ec;
  return p && std::filesystem::exists(*p, ec) && !std::filesystem::is_directory(*p, ec);
}

bool HasIdentityMarker(const std::string& root) {
  return CardFileExists(root, kIdentityMarker1) || CardFileExists(root, kIdentityMarker2);
}

}  // namespace velor
