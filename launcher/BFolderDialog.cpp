/*
 * Runs the desktop's folder chooser once and keeps the chosen path and its last component.
 */
#include "launcher/BFolderDialog.h"

#include <wx/dirdlg.h>

#include <filesystem>

namespace velor::launcher {

namespace {
constexpr uint32_t kNewDialogStyle = 0x40;  // the chooser may make a new folder
}

CBFolderDialog::CBFolderDialog(const std::string& title, const std::string& initial_folder, wxWindow* owner,
                               uint32_t flags)
    : initial_folder_(initial_folder), owner_(owner), flags_(flags), title_(title) {}

int CBFolderDialog::DoModal() {
  long style = wxDD_DEFAULT_STYLE;
  // The default flags 0x54 include 0x40, so they allow new folders.
  if (!(flags_ & kNewDialogStyle)) style |= wxDD_DIR_MUST_EXIST;
  wxDirDialog chooser(owner_, wxString::FromUTF8(title_), wxString::FromUTF8(initial_folder_), style);
  if (chooser.ShowModal() != wxID_OK) return 2;
  const wxString chosen = chooser.GetPath();
  // A cancel leaves path_ and display_name_ as they were.
  if (chosen.empty()) return 2;
  path_ = chosen.utf8_string();
  // /home/pics gives pics; / gives an empty name.
  display_name_ = std::filesystem::path(path_).filename().string();
  return 1;
}

}  // namespace velor::launcher
