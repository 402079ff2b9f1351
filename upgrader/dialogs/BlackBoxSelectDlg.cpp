#include "upgrader/dialogs/BlackBoxSelectDlg.h"

#include <wx/app.h>
#include <wx/dcbuffer.h>
#include <wx/frame.h>

#include "common/service/MessageBox.h"
#include "common/ui/HoverButton.h"
#include "common/ui/Skin.h"
#include "upgrader/DlgManger.h"
#include "upgrader/MapwrightSkin.h"
#include "upgrader/Painting.h"

namespace velor::upgrader {

namespace {
constexpr int kChoiceWidth = 313, kChoiceHeight = 139;
constexpr const char* kListPrompt = "네비게이션에 연결된 블랙박스 선택";
}  // namespace

CBlackBoxSelectDlg::CBlackBoxSelectDlg(wxWindow* parent) {
  Create(parent, wxID_ANY, wxString::FromUTF8("블랙박스 선택"), wxPoint(0, 0), wxSize(kChoiceWidth, kChoiceHeight),
         wxBORDER_NONE | wxFRAME_SHAPED | wxFRAME_NO_TASKBAR);
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  ui::SetUpSkinnedFont(resource_font_, caption_font_);
  AddMapwrightSkin();
  background_ = ui::LoadSkinBitmap(IDB_DASHCAM_CHOICE);
  SetShape(ui::RoundedRegion(wxSize(kChoiceWidth, kChoiceHeight), 3));

  ok_ = new ui::CHoverButton();
  ok_->Create(this, IDC_BLACKBOX_OK, "확인", wxRect(125, 100, 80, 30));
  ok_->LoadBitmapIds(ui::IDB_HOVER_NORMAL, ui::IDB_HOVER_PRESSED, ui::IDB_HOVER_HOVER, ui::IDB_HOVER_NORMAL);
  ok_->SetSize(125, 100, 80, 30);
  // An editable drop-down with sorted items, as the member knows it; only a
  // listed model counts as a choice.
  list_ = new wxComboBox(this, IDC_BLACKBOX_LIST, "", wxPoint(80, 75), wxSize(220, 19), 0, nullptr,
                         wxCB_DROPDOWN | wxCB_SORT);
  // The dialog font at 8 points, so that the prompt fits the field beside its
  // drop button (the desktop's larger font cut it off).
  list_->SetFont(FaceAt(caption_font_, 8, 400));
  drag_.Attach(this, [](const wxPoint& p) { return p.y >= 0 && p.y < 40; });

  Bind(wxEVT_PAINT, &CBlackBoxSelectDlg::OnPaint, this);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnConfirm(); }, IDC_BLACKBOX_OK);
  ui::CloseOnEscapeOrWindowManager(this, [this] { EndModal(2); });
}

CBlackBoxSelectDlg::~CBlackBoxSelectDlg() {
  chosen_index_ = -1;
  chosen_name_.clear();
  resource_font_.Release();
}

int CBlackBoxSelectDlg::Run() {
  for (const std::string& n : names) list_->Append(wxString::FromUTF8(n));
  list_->SetValue(wxString::FromUTF8(kListPrompt));
  ok_->SetFocus();  // the prompt is read, not selected for typing over
  if (GetParent() && GetParent()->IsShown())
    CentreOnParent();
  else
    CentreOnScreen();
  return ShowModal();
}

void CBlackBoxSelectDlg::OnConfirm() {
  chosen_index_ = list_->GetSelection();
  if (chosen_index_ == wxNOT_FOUND) {
    chosen_index_ = -1;
    ShowMessageBox(kMbOk, kChooseDashcamAgain);
    return;
  }
  chosen_name_ = list_->GetString(chosen_index_).utf8_string();
  EndModal(1);
}

void CBlackBoxSelectDlg::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  if (background_.IsOk()) dc.DrawBitmap(background_, 0, 0);
  dc.SetBackgroundMode(wxTRANSPARENT);
  // The picture's band is bare (the wait popup shows it too): the title is
  // this dialog's own.
  dc.SetFont(FaceAt(caption_font_, 9, 700));
  dc.SetTextForeground(*wxWHITE);
  DrawLine(dc, GetTitle().utf8_string(), wxRect(14, 0, kChoiceWidth - 28, 33));
  dc.SetFont(FaceAt(caption_font_, 10, 700));
  dc.SetTextForeground(wxColour(146, 146, 146));
  dc.SetBackgroundMode(wxTRANSPARENT);
  DrawLine(dc, "내비게이션에 연결된 블랙박스를 선택해 주세요.", wxRect(wxPoint(20, 50), wxPoint(319, 65)));
  DrawLine(dc, "블랙박스", wxRect(wxPoint(20, 66), wxPoint(319, 99)));
}

DashcamChoice::DashcamChoice() { SetDashcamChoiceDialog(this); }
DashcamChoice::~DashcamChoice() {
  if (DashcamChoiceDialog() == this) SetDashcamChoiceDialog(nullptr);
}

int DashcamChoice::DoModal(const std::vector<std::string>& names, std::string& chosen) {
  // The wait popup stays on top of every window: the choice comes without it.
  if (CDlgManger* m = CDlgManger::Instance(); m && m->IsWaitMessageVisible()) m->HideWaitMessage();
  CBlackBoxSelectDlg dialog(wxTheApp ? wxTheApp->GetTopWindow() : nullptr);
  dialog.names = names;
  const int result = dialog.Run();
  if (result == 1) chosen = dialog.chosen_name();
  return result;
}

}  // namespace velor::upgrader
