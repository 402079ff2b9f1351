/*
 * Checks a Windows module name first and maps it second, so the extension test only sees one bare
 * name and can cut at the last dot.
 */
#include "common/platform/module_names.h"

#include "common/platform/text.h"

namespace velor::platform {

bool IsBareFileName(std::string_view name) {
  // The search for ".." covers the whole name, so "a..dll" is refused too.
  if (name.empty() || name == "." || name.find("..") != std::string_view::npos) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

std::optional<std::string> MapModuleName(std::string_view windows_name) {
  if (!IsBareFileName(windows_name)) return std::nullopt;
  const size_t dot = windows_name.rfind('.');
  if (dot == std::string_view::npos) return std::string(windows_name);
  const std::string_view base = windows_name.substr(0, dot);
  // The extension keeps its dot: "a.b.dll" splits into "a.b" and ".dll" and gives "liba.b.so".
  const std::string_view ext = windows_name.substr(dot);
  const bool program = text::EqualsNoCase(ext, ".exe");
  const bool library = text::EqualsNoCase(ext, ".dll") || text::EqualsNoCase(ext, ".ocx");
  if (!program && !library) return std::string(windows_name);
  if (base.empty()) return std::nullopt;
  if (program) return std::string(base);
  return "lib" + std::string(base) + ".so";
}

}  // namespace velor::platform
