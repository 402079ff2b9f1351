/*
 * Gives the map-data code its paths in the download folder and on the selected card, and its card
 * sizes in MB; it keeps no state, since the singletons are asked afresh on each call.
 */
#include "common/device/MapDataCommon.h"

#include "common/device/AppState.h"
#include "common/device/FileManager.h"
#include "common/platform/paths.h"
#include "common/platform/text.h"
#include "common/service/UserInfo.h"

namespace velor::mapdata {

std::string DownloadFolderFile(std::string_view name) {
  CUserInfo* user = CUserInfo::GetInstance();
  const std::string folder = user ? user->settings.GetDownloadFolder() : std::string();
  return paths::Join(folder, name);
}

std::optional<std::filesystem::path> FindOnCard(const std::string& rel) {
  CAppState* state = CAppState::GetInstance();
  CFileManager* fm = CFileManager::GetInstance();
  if (!state || !fm || !state->HasSelectedDevice()) return std::nullopt;
  std::string inside = paths::ToSlashes(rel);
  while (!inside.empty() && inside.front() == '/') inside.erase(0, 1);
  if (!paths::IsSafeRelative(inside)) return std::nullopt;
  const std::string drive = state->GetSelectedDrive();
  const std::string root = fm->GetAppRoot();
  if (root.empty()) return std::nullopt;
  // With drive "/media/card/", root "/media/card/velor/" and rel "QLUpdate.cfg", the name resolved
  // from the drive is "velor/QLUpdate.cfg", so the case of "velor" is looked up too. A root
  // elsewhere is taken as written.
  if (root.size() >= drive.size() && root.compare(0, drive.size(), drive) == 0)
    return paths::ResolveNoCase(drive, root.substr(drive.size()) + inside);
  return paths::ResolveNoCase(root, inside);
}

uint32_t MemoryMB(const std::string& memory) {
  const int32_t mb = text::WToI(memory);
  return mb > 0 ? static_cast<uint32_t>(mb) : 0u;
}

}  // namespace velor::mapdata
