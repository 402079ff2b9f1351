/*
 * Passes values to the file manager's encoder; on a false return, outputs before the failing pair
 * are already filled.
 */
#include "common/device/RequestValues.h"

#include "common/device/FileManager.h"

namespace velor {

bool EncodeRequestValues(std::initializer_list<std::pair<const std::string*, std::string*>> values) {
  CFileManager* fm = CFileManager::GetInstance();
  if (!fm) return false;
  for (const auto& [in, out] : values)
    if (fm->TransformRequestParameter(*in, *out) == 0) return false;
  return true;
}

}  // namespace velor
