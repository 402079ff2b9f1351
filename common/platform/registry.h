// The registry store: keys and values (strings and DWORDs) under the roots
// HKLM, HKCU and HKCR, kept as profile files in the user's configuration
// folder ($XDG_CONFIG_HOME/velor/registry/, default ~/.config), one file per
// root, one section per key.
//
//   auto key = RegistryKey::Create(HKEY_CURRENT_USER, "Software\\Velor\\Startdeck");
//   key->WriteString("Path", "/home/me/velor");
//   std::string path;
//   if (key->ReadString("Path", &path)) ...            // false when the read fails
//   RegistryKey::DeleteTree(HKEY_CURRENT_USER, "Software\\Velor");
//
// Key paths use '\' (a '/' is taken as '\'); names match without regard to
// case, as the registry does; "" is the key's default value. HKCR is
// HKLM\Software\Classes. Several processes may use the store at once: each
// call reads and replaces the file under a lock.
//
// The value "PlugwatchDetect" of Software\Microsoft\Windows\CurrentVersion\Run
// (HKLM or HKCU) is what starts the USB watcher at log-on: while it exists,
// an XDG autostart entry ~/.config/autostart/PlugwatchDetect.desktop runs its
// command; deleting the value removes the entry.
//
// A program run as root for another user (SUDO_UID, PKEXEC_UID) keeps that
// user's files and leaves them owned by that user.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velor::platform {

enum RegistryRoot { HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT };

constexpr const char* kRunKeyPath = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kPlugwatchRunValue = "PlugwatchDetect";
// The self-upgrader's App Paths entry: its folder is the suite's folder, which
// the launcher records and the USB watcher reads.
constexpr const char* kRejuvoAppPathKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Rejuvo.exe";

// A value: REG_SZ as std::string (UTF-8), REG_DWORD as uint32_t.
using RegistryValue = std::variant<std::string, uint32_t>;

class RegistryKey {
 public:
  // RegCreateKeyEx: opens the key, creating it (and its parents) when missing.
  // nullopt for a malformed path or when the store cannot be written.
  static std::optional<RegistryKey> Create(RegistryRoot root, std::string_view path);
  // RegOpenKeyEx: nullopt when the key does not exist.
  static std::optional<RegistryKey> Open(RegistryRoot root, std::string_view path);
  // RegDeleteKey: deletes a key without subkeys; false when it has some or is missing.
  static bool DeleteKey(RegistryRoot root, std::string_view path);
  // SHDeleteKey: deletes a key with everything below it; false when missing.
  static bool DeleteTree(RegistryRoot root, std::string_view path);
  static bool KeyExists(RegistryRoot root, std::string_view path);

  RegistryRoot root() const { return root_; }
  const std::string& path() const { return path_; }

  // False when the value is missing, of the other type, or the store cannot be read.
  bool ReadString(std::string_view name, std::string* out) const;
  bool ReadDword(std::string_view name, uint32_t* out) const;
  std::optional<RegistryValue> Read(std::string_view name) const;
  bool WriteString(std::string_view name, std::string_view value);
  bool WriteDword(std::string_view name, uint32_t value);
  bool Write(std::string_view name, const RegistryValue& value);
  // False when the value did not exist or the store cannot be written.
  bool DeleteValue(std::string_view name);

  // Value names and the names of direct subkeys, in the store's order.
  std::vector<std::string> EnumValueNames() const;
  std::vector<std::string> EnumSubKeys() const;

 private:
  RegistryKey(RegistryRoot root, std::string path) : root_(root), path_(std::move(path)) {}
  RegistryRoot root_;
  std::string path_;  // normalised, without the HKCR prefix
};

// The folder of the store's files (for tests and diagnostics).
std::filesystem::path RegistryFolder();

// The autostart entry that the Run value PlugwatchDetect keeps.
std::filesystem::path AutostartEntryPath(std::string_view value_name);

}  // namespace velor::platform
