#include "common/device/ItemPlacesOfRun.h"

#include "common/device/AppState.h"
#include "common/device/FileManager.h"
#include "common/platform/paths.h"
#include "common/service/UserInfo.h"

namespace velor {

ItemPlaces ItemPlacesOfRun(_SETUPINFO* pc_setup, _SETUPINFO* card_setup) {
  ItemPlaces places;
  if (CUserInfo* user = CUserInfo::GetInstance()) places.download_folder = user->settings.GetDownloadFolder();
  const CAppState* state = CAppState::GetInstance();
  const bool card = state && state->HasSelectedDevice();
  if (card) places.drive_root = state->GetSelectedDrive();
  if (CFileManager* fm = CFileManager::GetInstance()) {
    // Without a selected card there is no application root: the card checks
    // then refuse every item.
    if (card) {
      // The card's part of the root is written in lower case; find the
      // folder that is there under any case, as the card's file system does.
      std::string root = fm->GetAppRoot();
      const std::string& drive = places.drive_root;
      if (root.size() > drive.size() && root.compare(0, drive.size(), drive) == 0) {
        if (auto found = paths::ResolveNoCase(drive, root.substr(drive.size()))) root = found->string();
      }
      places.card_app_root = root;
    }
    places.ensure_folder = [fm](const std::string& folder) { return fm->EnsureFolder(folder) == 1; };
  }
  places.pc_setup = pc_setup;
  places.card_setup = card_setup;
  return places;
}

}  // namespace velor
