#include "common/device/MapDataCommon.h"

#include "common/platform/paths.h"
#include "common/platform/text.h"
#include "common/service/UserInfo.h"

namespace velor::mapdata {

std::string DownloadFolderFile(std::string_view name) {
  CUserInfo* user = CUserInfo::GetInstance();
  const std::string folder = user ? user->settings.GetDownloadFolder() : std::string();
  return paths::Join(folder, name);
}

uint32_t MemoryMB(const std::string& memory) {
  const int32_t mb = text::WToI(memory);
  return mb > 0 ? static_cast<uint32_t>(mb) : 0u;
}

}  // namespace velor::mapdata
