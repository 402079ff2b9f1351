// The settings dialog's decisions without a window: the two default folders
// with their fixed-disk check, the reset to the defaults, the home-page
// option and the one-browser-per-button rule. CVelorConfigDlg shows them;
// the messages go through the suite message box.
#pragma once

#include <functional>
#include <string>

namespace velor {
class CSuiteSettings;
}

namespace velor::launcher {

constexpr const char* kDownloadFolderRefusedText =
    "선택하신 드라이브에 다운로드 폴더를 설정 할 수 없습니다.\r\n다른 하드 드라이브 경로를 선택해주세요.";
constexpr const char* kBackupFolderRefusedText =
    "선택하신 드라이브에 백업폴더를 설정 할 수 없습니다.\r\n다른 하드 드라이브 경로를 선택해주세요.";
constexpr const char* kFolderBrowserTitle = "폴더를 선택하세요.";

// True when the folder text names a folder whose files would land on a fixed
// disk: an absolute path (a relative one has no volume) whose volume, after
// the links of its existing part are followed, is a non-removable local
// block device. The folder itself need not exist.
bool IsFolderOnFixedDisk(const std::string& folder_text);

// The two folders as the edits show them.
struct ConfigFolders {
  std::string download, backup;
  bool operator==(const ConfigFolders&) const = default;
};

class CVelorConfig {
 public:
  enum Browser : int { kDownloadBrowser = 0, kBackupBrowser = 1 };

  explicit CVelorConfig(CSuiteSettings& settings,
                        std::function<bool(const std::string&)> fixed_disk = &IsFolderOnFixedDisk)
      : settings_(settings), fixed_disk_(std::move(fixed_disk)) {}

  // Set by the main window before each opening: what the edits show when
  // the dialog opens and what a refused save puts back.
  ConfigFolders initial;

  // Save: the download folder is checked first, the backup folder only when
  // the download folder passed; a refusal shows its text (kind 0), writes
  // nothing and gives back the initial texts. Otherwise both folders are
  // stored and the device choice of section DEVICE is emptied. The result is
  // what the edits show afterwards.
  ConfigFolders Save(const ConfigFolders& typed);
  // Reset: the settings' defaults, then both folders read back (which
  // stores the program-folder defaults); the result is what the edits show.
  ConfigFolders Reset();
  // The home-page box after its click.
  void HomePageChecked(bool checked);
  bool OpenHomePage() const;

  // A browse button opens its browser only when its own is not open.
  bool BeginBrowse(Browser which);
  void EndBrowse(Browser which);
  bool Browsing(Browser which) const { return busy_[which]; }

 private:
  CSuiteSettings& settings_;
  std::function<bool(const std::string&)> fixed_disk_;
  bool busy_[2] = {false, false};
};

}  // namespace velor::launcher
