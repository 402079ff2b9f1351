// CFrameSkin: paints the launcher window's title bar with its version text,
// the login panel with its field frames and check-box labels or, after
// login, the member panel with the greeting and the chosen device's picture
// and texts. The main window holds one and paints it after the frame painter.
#pragma once

#include <wx/bitmap.h>
#include <wx/dc.h>

#include <string>

#include "common/ui/ResourceFont.h"
#include "launcher/WindowRules.h"

namespace velor::launcher {

class CFrameSkin {
 public:
  // 1 when every picture loaded.
  int Load();
  void Paint(wxDC& dc);
  void SetUserName(const std::string& name);
  void DrawDevicePicture(wxDC& dc);
  void DrawDeviceText(wxDC& dc);

  // Written by the main window.
  std::string version_text;
  int32_t greeting_flag = 0;
  int32_t logged_in = 0;
  const _NAVILIST* current_device = nullptr;
  std::string device_name_text, device_code_text;
  std::string program_folder;        // with its trailing separator
  int32_t member_device_count = 0;

  const std::string& user_name() const { return user_name_; }

 private:
  wxFont CaptionFont(int points, int weight) const;

  std::string greeting_, user_name_;
  wxBitmap background_, title_, login_panel_, member_panel_, id_field_, password_field_;
  ui::CResourceFont font_;
};

}  // namespace velor::launcher
