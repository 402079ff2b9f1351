// Datadeck's message box: the kit's frame painter and hover buttons with
// Datadeck's table (kinds 0-3, buttons 1015-1020, pictures 305/306, frame
// 330-338). It closes only through its buttons: Enter, Escape and Alt+F4 are
// swallowed. Kind 3 is a notice without buttons that its owner closes.
#pragma once

#include <wx/dialog.h>

#include <string>

#include "datamanager/frame/MessageBoxTable.h"

namespace velor::datadeck {

class CStaticEx;

// The card reader's guide page on the maker's web host, which the guide button opens.
inline constexpr const char* kCardReaderGuidePage = "/_Menu/Customer/pop_cardreader2_1.asp?page_width=650&page_height=800";

class CDlgVELORMessageBox : public wxDialog {
 public:
  CDlgVELORMessageBox(const std::string& text, int kind, int picture, wxWindow* parent);
  // Shows the same box again with a new text (the notice's use).
  void SetMessage(const std::string& text, int kind, int picture);
  int result() const { return result_; }
  const DatadeckMessageBoxLayout& layout() const { return layout_; }

 private:
  void Apply();
  void OnPaint(wxPaintEvent&);
  void OnButton(wxCommandEvent&);
  void OnMouse(wxMouseEvent&);

  std::string text_;
  CStaticEx* text_ctrl_ = nullptr;  // 1021
  int kind_ = 0, picture_ = 0, result_ = 0;
  DatadeckMessageBoxLayout layout_;
  wxPoint drag_from_{-1, -1};
};

// Builds a box, shows it modally and answers the pressed button's result.
int ShowMessageBox(const std::string& text, int kind, int picture, wxWindow* parent);

}  // namespace velor::datadeck
