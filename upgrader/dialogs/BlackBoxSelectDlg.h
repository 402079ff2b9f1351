// CBlackBoxSelectDlg: the small modal dialog in which the member says which
// dashcam model is connected to the navigation device, when the service
// offers dashcam software for more than one model. The map-data code runs it
// through IDashcamChoiceDialog (DashcamChoice below).
//
// The list sorts its names; OK without a choice shows a message and keeps the
// dialog open; any other way out (Esc, the window manager) ends with 2 and
// no model.
#pragma once

#include <wx/bitmap.h>
#include <wx/combobox.h>
#include <wx/dialog.h>

#include <string>
#include <vector>

#include "common/device/MapDataDialogs.h"
#include "common/ui/ResourceFont.h"
#include "common/ui/WindowDrag.h"

namespace velor::ui {
class CHoverButton;
}  // namespace velor::ui

namespace velor::upgrader {

enum BlackBoxControl : int { IDC_BLACKBOX_OK = 1046, IDC_BLACKBOX_LIST = 1116 };

inline constexpr const char* kChooseDashcamAgain = "블랙 박스 모델을\r\n다시 선택해 주세요";

class CBlackBoxSelectDlg : public wxDialog {
 public:
  explicit CBlackBoxSelectDlg(wxWindow* parent = nullptr);
  ~CBlackBoxSelectDlg() override;

  std::vector<std::string> names;  // filled by the caller before the run
  int chosen_index() const { return chosen_index_; }
  const std::string& chosen_name() const { return chosen_name_; }

  // Fills the list and runs modally; 1 with a choice.
  int Run();
  wxComboBox* list() const { return list_; }
  void OnConfirm();

 private:
  void OnPaint(wxPaintEvent&);

  wxComboBox* list_ = nullptr;
  ui::CHoverButton* ok_ = nullptr;
  wxBitmap background_;
  ui::CResourceFont resource_font_;
  ui::CAutoFont caption_font_;
  ui::CaptionDrag drag_;
  int chosen_index_ = -1;
  std::string chosen_name_;
};

// The map-data code's dashcam choice, answered by the dialog.
class DashcamChoice : public IDashcamChoiceDialog {
 public:
  DashcamChoice();   // installs itself
  ~DashcamChoice() override;
  int DoModal(const std::vector<std::string>& names, std::string& chosen) override;
};

}  // namespace velor::upgrader
