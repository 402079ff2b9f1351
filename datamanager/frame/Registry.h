// CRegistry: the small key wrapper the main window reads device entries with,
// over the registry store.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/platform/registry.h"

namespace velor::datadeck {

class CRegistry {
 public:
  // Closes an open key, then opens the sub-key; false when it cannot be opened.
  bool Open(velor::platform::RegistryRoot root, std::string_view sub_key);
  // True only when a string value was read; `out` is left unchanged otherwise
  // (a value of another type, a missing one, or a failed read).
  bool ReadString(std::string_view name, std::string* out) const;
  void Close() { key_.reset(); }
  bool IsOpen() const { return key_.has_value(); }

 private:
  std::optional<velor::platform::RegistryKey> key_;
};

}  // namespace velor::datadeck
