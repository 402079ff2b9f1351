// The about box of a program's system menu: its icon, one line of name and
// version, and 확인.
#pragma once

#include <wx/bitmap.h>
#include <wx/dialog.h>

#include <string>

namespace velor::ui {

class CAboutBox : public wxDialog {
 public:
  CAboutBox(wxWindow* parent, const std::string& title, const wxBitmap& icon, const std::string& text);
};

}  // namespace velor::ui
