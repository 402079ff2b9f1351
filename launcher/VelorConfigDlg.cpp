/*
 * Builds the settings dialog's skinned controls, paints its fixed texts and turns clicks into
 * calls on CVelorConfig. The constructor does all the building, so config_.initial must be filled
 * before the dialog is made; the edits read it once. On a save or reset, OnCommand writes the
 * folders config_ returns back into the edits, whether the typed ones were accepted or not. The
 * dialog holds only a reference to the CVelorConfig, which must outlive it.
 */
#include "launcher/VelorConfigDlg.h"

#include <wx/dcbuffer.h>
#include <wx/textctrl.h>

#include "common/ui/ButtonEx.h"
#include "common/ui/Skin.h"
#include "common/ui/VELORCheckBox.h"
#include "launcher/BFolderDialog.h"
#include "launcher/LauncherControls.h"
#include "launcher/LauncherSkin.h"

namespace velor::launcher {
using ui::FromColorRef;

namespace {

constexpr int kSectionIcon = 392;

const ButtonSpec kBrowseButtons[] = {
    {IDC_CONFIG_BROWSE_DOWNLOAD, LtrbRect(300, 130, 370, 155), 394, 395, 396, 394, "다운로드 폴더"},
    {IDC_CONFIG_BROWSE_BACKUP, LtrbRect(300, 190, 370, 215), 394, 395, 396, 394, "백업 폴더"},
};
// wxRect takes x, y, width and height: the buttons span 45 to 208 and 209 to 372, one pixel apart.
const ButtonSpec kFootButtons[] = {
    {IDC_CONFIG_RESET, wxRect(45, 225, 163, 50), 376, 377, 378, 376, "초기화"},
    {IDC_CONFIG_SAVE, wxRect(209, 225, 163, 50), 379, 385, 386, 379, "저장하기"},
};

// COLORREF holds red in its lowest byte: 0xDFDFFF is red 255, green 223, blue 223, a pale pink and
// not a pale blue.
struct PaintedText {
  const char* text;
  wxRect rect;
  int points, weight;
  uint32_t colour;  // COLORREF
};
const PaintedText kTexts[] = {
    {"환경설정", LtrbRect(10, 12, 210, 24), 9, 400, 0xDFDFFF},
    {"기본 경로설정", LtrbRect(47, 67, 247, 87), 12, 700, 0x606060},
    {"기본 다운로드 폴더 설정", LtrbRect(47, 107, 247, 127), 9, 400, 0x929292},
    {"기본 백업 폴더 설정", LtrbRect(47, 167, 247, 187), 9, 400, 0x929292},
    {"매니저 실행 시 벨로르 홈페이지 보기", LtrbRect(47, 420, 347, 440), 10, 400, 0x929292},
};

// The font is asked for by face name, so font_ has to load the embedded face in OnInitDialog
// before the first paint.
wxFont EmbeddedFont(int points, int weight) {
  ui::LogFont lf;
  lf.lfHeight = ui::PointsToHeight(points);
  lf.lfWeight = weight;
  lf.lfFaceName = "나눔고딕";
  return ui::MakeFont(lf);
}

}  // namespace

CVelorConfigDlg::CVelorConfigDlg(wxWindow* parent, CVelorConfig& config)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8("환경설정"), wxDefaultPosition, wxSize(kConfigWidth, kConfigHeight),
               wxBORDER_NONE),
      config_(config), painter_(this, LauncherDialogPictures()) {
  // wxAutoBufferedPaintDC needs this style; the system no longer erases the background, so OnPaint
  // has to cover the whole client area.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  OnInitDialog();
}

CVelorConfigDlg::~CVelorConfigDlg() { painter_.DeleteBitmaps(); }

void CVelorConfigDlg::OnInitDialog() {
  // 1. The embedded face for the dialog's texts.
  font_.LoadFromResource();
  ui::LogFont dialog_font;
  dialog_font.lfFaceName = "나눔고딕";
  dialog_font.lfWeight = 400;
  // Set before any control is made, because the edits below take it through GetFont().
  SetFont(ui::MakeFont(dialog_font));
  // 2. 415 x 460, centred.
  SetSize(kConfigWidth, kConfigHeight);
  CentreOnScreen();
  // 3. The controls; one that cannot be made leaves the later ones out.
  [&] {
    // The early returns end only the building of controls; the skin, the event bindings and the
    // dragging below are still set up. Code that looks up a control must therefore cope with its
    // absence.
    auto* close = new ui::CButtonEx;
    if (!close->Create(this, IDC_CONFIG_CLOSE, wxRect(395, 10, 14, 14))) return;
    close->SetBitmaps(347, 350, 348, 347);
    close->SetFlat(true, false);
    close->SetPressedFlat(true);
    close->SetCaption("닫기");
    close->SetSize(wxRect(395, 10, 14, 14));
    section_icon_ = ui::LoadSkinBitmap(kSectionIcon);
    for (const ButtonSpec& s : kBrowseButtons)
      if (!CreateSpecButton(this, s)) return;
    const struct {
      int id;
      wxRect rect;
      const std::string& text;
    } edits[] = {{IDC_CONFIG_DOWNLOAD_EDIT, LtrbRect(47, 130, 287, 155), config_.initial.download},
                 {IDC_CONFIG_BACKUP_EDIT, LtrbRect(47, 190, 287, 215), config_.initial.backup}};
    for (const auto& spec : edits) {
      auto* e = new CEditControlEx;
      if (!e->Create(this, spec.id, spec.rect, false)) {
        delete e;
        return;
      }
      e->SetFont(GetFont());
      e->SetMargins(3, 3);
      e->SetBackgroundColor(wxColour(230, 230, 230));
      e->SetTextColours(wxColour(144, 144, 144), *wxBLACK);
      e->ChangeValue(wxString::FromUTF8(spec.text));
    }
    for (const ButtonSpec& s : kFootButtons)
      if (!CreateSpecButton(this, s)) return;
    ui::CheckBoxPictures large;
    large.checked = 402;
    large.unchecked = 615;
    auto* box = new ui::CVELORCheckBox(large);
    if (!box->Create(LtrbRect(20, 420, 38, 438), IDC_CONFIG_HOME_PAGE, this)) return;
    box->SetCheck(config_.OpenHomePage() ? ui::BST_CHECKED : ui::BST_UNCHECKED);
  }();
  // 4. The frame skin.
  painter_.LoadBitmaps();

  Bind(wxEVT_PAINT, &CVelorConfigDlg::OnPaint, this);
  Bind(wxEVT_BUTTON, &CVelorConfigDlg::OnCommand, this);
  Bind(wxEVT_CHECKBOX, &CVelorConfigDlg::OnCommand, this);
  // Dragged by the title band only.
  drag_.Attach(this, [](const wxPoint& p) { return wxRect(0, 0, kConfigWidth, kConfigDragHeight).Contains(p); });
}

void CVelorConfigDlg::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  painter_.Paint(dc, true);
  // The icon is still invalid when control building stopped before loading it.
  if (section_icon_.IsOk()) dc.DrawBitmap(section_icon_, 20, 67, true);
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(FromColorRef(0x3E3ED5)));
  // Painted over the skin but before the texts, since the title lies on this band. Its 34 rows
  // match kConfigDragHeight, so change both together; the width beyond the dialog's 415 pixels is
  // clipped.
  dc.DrawRectangle(LtrbRect(0, 0, 462, 34));
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  for (const PaintedText& t : kTexts) {
    dc.SetFont(EmbeddedFont(t.points, t.weight));
    dc.SetTextForeground(FromColorRef(t.colour));
    dc.DrawLabel(wxString::FromUTF8(t.text), t.rect, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL);
  }
}

// A missing edit leaves its text empty, which the default disk check refuses, so a save then
// stores nothing.
ConfigFolders CVelorConfigDlg::EditTexts() const {
  ConfigFolders f;
  if (auto* e = dynamic_cast<wxTextCtrl*>(FindWindow(IDC_CONFIG_DOWNLOAD_EDIT))) f.download = e->GetValue().utf8_string();
  if (auto* e = dynamic_cast<wxTextCtrl*>(FindWindow(IDC_CONFIG_BACKUP_EDIT))) f.backup = e->GetValue().utf8_string();
  return f;
}

void CVelorConfigDlg::ShowFolders(const ConfigFolders& folders) {
  if (auto* e = dynamic_cast<wxTextCtrl*>(FindWindow(IDC_CONFIG_DOWNLOAD_EDIT)))
    e->ChangeValue(wxString::FromUTF8(folders.download));
  if (auto* e = dynamic_cast<wxTextCtrl*>(FindWindow(IDC_CONFIG_BACKUP_EDIT)))
    e->ChangeValue(wxString::FromUTF8(folders.backup));
}

// Closing undoes nothing: a save, a reset or a home-page click has already gone to the settings.
void CVelorConfigDlg::OnCommand(wxCommandEvent& e) {
  switch (e.GetId()) {
    case IDC_CONFIG_CLOSE: EndModal(wxID_CANCEL); break;
    case IDC_CONFIG_RESET: ShowFolders(config_.Reset()); break;
    case IDC_CONFIG_SAVE: ShowFolders(config_.Save(EditTexts())); break;
    case IDC_CONFIG_BROWSE_DOWNLOAD: Browse(CVelorConfig::kDownloadBrowser, IDC_CONFIG_DOWNLOAD_EDIT); break;
    case IDC_CONFIG_BROWSE_BACKUP: Browse(CVelorConfig::kBackupBrowser, IDC_CONFIG_BACKUP_EDIT); break;
    case IDC_CONFIG_HOME_PAGE:
      if (auto* box = dynamic_cast<ui::CVELORCheckBox*>(FindWindow(IDC_CONFIG_HOME_PAGE)))
        config_.HomePageChecked(box->GetCheck() == ui::BST_CHECKED);
      break;
    default: e.Skip(); break;
  }
}

void CVelorConfigDlg::Browse(CVelorConfig::Browser which, int edit_id) {
  // A second click on the same button while its chooser is open is dropped here. Each path past
  // this point must reach EndBrowse, a cancelled chooser included, or the button stays dead.
  if (!config_.BeginBrowse(which)) return;
  CBFolderDialog browser(kFolderBrowserTitle);
  // Only the edit changes: the file waits for the save.
  if (browser.DoModal() == 1)
    if (auto* e = dynamic_cast<wxTextCtrl*>(FindWindow(edit_id))) e->ChangeValue(wxString::FromUTF8(browser.path()));
  config_.EndBrowse(which);
}

}  // namespace velor::launcher
