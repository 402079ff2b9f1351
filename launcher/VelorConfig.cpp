/*
 * Decides what the settings dialog may store, apart from any window. Typed folders pass through
 * the injected disk check before either reaches the settings, and the folders returned are what
 * the edits show next. Each browse button has its own flag, which BeginBrowse takes and EndBrowse
 * must give back.
 */
#include "launcher/VelorConfig.h"

#include <filesystem>

#include "common/service/MessageBox.h"
#include "common/service/SuiteSettings.h"
#include "launcher/DeviceSearch.h"

namespace velor::launcher {

namespace fs = std::filesystem;

bool IsFolderOnFixedDisk(const std::string& folder_text) {
  const fs::path folder(folder_text);
  if (folder_text.empty() || !folder.is_absolute()) return false;
  // A link on the way (to a card, a share) decides where the files go.
  std::error_code ec;
  // weakly_canonical follows links in the part that exists and appends the rest, so a folder still
  // to be created can be judged; on an error the path is tidied as text only.
  fs::path real = fs::weakly_canonical(folder, ec);
  if (ec) real = folder.lexically_normal();
  return IsOnFixedDisk(real);
}

ConfigFolders CVelorConfig::Save(const ConfigFolders& typed) {
  const char* refusal = nullptr;
  if (!fixed_disk_(typed.download))
    refusal = kDownloadFolderRefusedText;
  else if (!fixed_disk_(typed.backup))
    refusal = kBackupFolderRefusedText;
  if (refusal) {
    ShowMessageBox(kMbOk, refusal, 0);
    return initial;
  }
  settings_.SetDownloadFolder(typed.download);
  settings_.SetBackupFolder(typed.backup);
  settings_.ClearDeviceChoice();
  return typed;
}

ConfigFolders CVelorConfig::Reset() {
  settings_.ResetToDefaults();
  ConfigFolders shown;
  shown.backup = settings_.GetBackupFolder();
  shown.download = settings_.GetDownloadFolder();
  return shown;
}

void CVelorConfig::HomePageChecked(bool checked) { settings_.SetOpenHomePage(checked ? 1 : 0); }

bool CVelorConfig::OpenHomePage() const { return settings_.GetOpenHomePage() == 1; }

bool CVelorConfig::BeginBrowse(Browser which) {
  if (busy_[which]) return false;
  busy_[which] = true;
  return true;
}

void CVelorConfig::EndBrowse(Browser which) { busy_[which] = false; }

}  // namespace velor::launcher
