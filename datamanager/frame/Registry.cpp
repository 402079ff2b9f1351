#include "datamanager/frame/Registry.h"

namespace velor::datadeck {

bool CRegistry::Open(velor::platform::RegistryRoot root, std::string_view sub_key) {
  Close();
  key_ = velor::platform::RegistryKey::Open(root, sub_key);
  return key_.has_value();
}

bool CRegistry::ReadString(std::string_view name, std::string* out) const {
  if (!key_) return false;
  std::string value;
  // The read's own answer decides: a value that fails to read is no success.
  if (!key_->ReadString(name, &value)) return false;
  *out = std::move(value);
  return true;
}

}  // namespace velor::datadeck
