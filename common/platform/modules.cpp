/*
 * Rewrites a module name by its last extension alone, without checking the rest of the name.
 */
#include "common/platform/modules.h"

#include "common/platform/text.h"

namespace velor::platform {

std::string NativeModuleName(std::string_view name) {
  const size_t dot = name.rfind('.');
  // A leading dot counts as no extension, so ".dll" stays ".dll" instead of becoming "lib.so".
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  const std::string_view stem = name.substr(0, dot);
  const std::string_view ext = name.substr(dot);
  if (text::EqualsNoCase(ext, ".dll")) return "lib" + std::string(stem) + ".so";
  if (text::EqualsNoCase(ext, ".exe")) return std::string(stem);
  return std::string(name);
}

}  // namespace velor::platform
