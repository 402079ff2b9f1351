#include "common/device/RequestValues.h"

#include "common/device/FileManager.h"
#include "common/service/FileDownloader.h"

namespace velor {

bool EncodeRequestValues(std::initializer_list<std::pair<const std::string*, std::string*>> values) {
  CFileManager* fm = CFileManager::GetInstance();
  if (!fm) return false;
  for (const auto& [in, out] : values)
    if (fm->TransformRequestParameter(*in, *out) == 0) return false;
  return true;
}

std::string QueryValue(const std::string& value) { return value.empty() ? value : UrlEncode(value); }

}  // namespace velor
