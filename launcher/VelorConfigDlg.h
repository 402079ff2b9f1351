// CVelorConfigDlg: the launcher's settings dialog (415 x 460, no caption,
// dragged by its 34-pixel title band): the default download and backup
// folders with their browse buttons, reset and save, and the home-page box.
// Every change goes straight to the settings file through CVelorConfig;
// the dialog only shows what it decided.
#pragma once

#include <wx/dialog.h>

#include <string>

#include "common/ui/DialogSkin.h"
#include "common/ui/ResourceFont.h"
#include "common/ui/WindowDrag.h"
#include "launcher/VelorConfig.h"

namespace velor::launcher {

enum ConfigDialogId : int {
  IDC_CONFIG_CLOSE = 1000,
  IDC_CONFIG_RESET = 4009,
  IDC_CONFIG_SAVE = 4010,
  IDC_CONFIG_BROWSE_DOWNLOAD = 4011,
  IDC_CONFIG_BROWSE_BACKUP = 4012,
  IDC_CONFIG_DOWNLOAD_EDIT = 4013,
  IDC_CONFIG_BACKUP_EDIT = 4014,
  IDC_CONFIG_HOME_PAGE = 2024,
};

constexpr int kConfigWidth = 415, kConfigHeight = 460, kConfigDragHeight = 34;

class CVelorConfigDlg : public wxDialog {
 public:
  CVelorConfigDlg(wxWindow* parent, CVelorConfig& config);
  ~CVelorConfigDlg() override;

  ConfigFolders EditTexts() const;

 private:
  void OnInitDialog();
  void OnPaint(wxPaintEvent&);
  void OnCommand(wxCommandEvent& e);
  void Browse(CVelorConfig::Browser which, int edit_id);
  void ShowFolders(const ConfigFolders& folders);

  CVelorConfig& config_;
  ui::CDialogSkin painter_;
  ui::CResourceFont font_;
  ui::CaptionDrag drag_;
  wxBitmap section_icon_;
};

}  // namespace velor::launcher
