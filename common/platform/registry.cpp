#include "common/platform/registry.h"

#include "common/platform/folders.h"

namespace velor::platform {

std::optional<RegistryKey> RegistryKey::Create(RegistryRoot, std::string_view) { return std::nullopt; }
std::optional<RegistryKey> RegistryKey::Open(RegistryRoot, std::string_view) { return std::nullopt; }
bool RegistryKey::DeleteKey(RegistryRoot, std::string_view) { return false; }
bool RegistryKey::DeleteTree(RegistryRoot, std::string_view) { return false; }
bool RegistryKey::KeyExists(RegistryRoot, std::string_view) { return false; }
bool RegistryKey::ReadString(std::string_view, std::string*) const { return false; }
bool RegistryKey::ReadDword(std::string_view, uint32_t*) const { return false; }
std::optional<RegistryValue> RegistryKey::Read(std::string_view) const { return std::nullopt; }
bool RegistryKey::WriteString(std::string_view, std::string_view) { return false; }
bool RegistryKey::WriteDword(std::string_view, uint32_t) { return false; }
bool RegistryKey::DeleteValue(std::string_view) { return false; }
std::vector<std::string> RegistryKey::EnumValueNames() const { return {}; }
std::vector<std::string> RegistryKey::EnumSubKeys() const { return {}; }

std::filesystem::path RegistryFolder() { return ConfigHome() / "velor" / "registry"; }
std::filesystem::path AutostartEntryPath(std::string_view value_name) {
  return ConfigHome() / "autostart" / (std::string(value_name) + ".desktop");
}

}  // namespace velor::platform
