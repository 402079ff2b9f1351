/*
 * Lays out icon, text and button in one horizontal row and takes the dialog's size from that row.
 * The button carries wxID_OK, so wxDialog itself closes the box on a click and no handler is
 * needed here.
 */
#include "common/ui/AboutBox.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "common/ui/Skin.h"

namespace velor::ui {

CAboutBox::CAboutBox(wxWindow* parent, const std::string& title, const wxBitmap& icon, const std::string& text)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8(title), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE) {
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(new wxStaticBitmap(this, wxID_ANY, icon), 0, wxALL, 12);
  auto* line = new wxStaticText(this, wxID_ANY, wxString::FromUTF8(text));
  line->SetFont(SkinFont(13));
  row->Add(line, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 24);
  auto* ok = new wxButton(this, wxID_OK, wxString::FromUTF8("확인"));
  row->Add(ok, 0, wxALIGN_CENTER_VERTICAL | wxALL, 12);
  // The final size is set here, before the centring below, which works from it.
  SetSizerAndFit(row);
  ok->SetDefault();
  ok->SetFocus();
  if (parent)
    CentreOnParent();
  else
    CentreOnScreen();
}

}  // namespace velor::ui
