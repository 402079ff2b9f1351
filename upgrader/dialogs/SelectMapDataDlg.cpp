/*
 * Lays out and paints a modal window for switching optional map data on and off, and wraps it in a
 * two-step object for the caller. Prepare comes first: it creates the dialog and fills the model's
 * groups, from which Run builds one row each. Clicks on a group's box or on an item in the strip
 * go to the model, whose answer is copied back into the boxes before UpdateTotals refreshes the
 * size text, the OK button and the user record's spare-space flag. Controls, groups and rows are
 * matched by index alone, so their order must stay the same while the window lives.
 */
#include "upgrader/dialogs/SelectMapDataDlg.h"

#include <wx/app.h>
#include <wx/dcbuffer.h>
#include <wx/frame.h>

#include "common/device/AppState.h"
#include "common/service/UserInfo.h"
#include "common/service/VelorParser.h"
#include "common/ui/ButtonEx.h"
#include "common/ui/DialogSkin.h"
#include "common/ui/HoverButton.h"
#include "common/ui/ScrollDeviceView.h"
#include "common/ui/Skin.h"
#include "common/ui/VELORCheckBox.h"
#include "upgrader/DlgManger.h"
#include "upgrader/Painting.h"

namespace velor::upgrader {

namespace {

constexpr int kMapDataWidth = 268, kMapDataHeight = 390;
constexpr int kRowsTop = 50, kRowPitch = 40, kRowsBottom = 310;

ui::DeviceStripStyle StripStyle() {
  ui::DeviceStripStyle style;
  // The strip fills the dialog to its right edge's margin.
  style.view_rect = wxRect(0, 0, 120, 270);
  style.content_width = 100;
  return style;
}

}  // namespace

CSelectMapDataDlg::CSelectMapDataDlg(wxWindow* parent, CategoryGroups& groups) : model_(groups), groups_(groups) {
  Create(parent, wxID_ANY, wxString::FromUTF8("데이터 선택설치"), wxDefaultPosition, wxSize(kMapDataWidth, kMapDataHeight),
         wxBORDER_NONE | wxFRAME_SHAPED | wxFRAME_NO_TASKBAR);
  // wxAutoBufferedPaintDC in OnPaint requires this background style.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  ui::SetUpSkinnedFont(resource_font_, font_);
  skin_ = std::make_unique<ui::CDialogSkin>(this);
  skin_->LoadBitmaps();
  SetShape(ui::RoundedRegion(wxSize(kMapDataWidth, kMapDataHeight), 3));

  ok_ = new ui::CButtonEx();
  ok_->Create(this, IDC_MAPDATA_OK, wxRect(6, 345, 256, 40));
  ok_->SetBitmaps(IDB_MAPDATA_OK_NORMAL, IDB_MAPDATA_OK_HOVER, IDB_MAPDATA_OK_PRESSED, IDB_MAPDATA_OK_DISABLED);
  ok_->SetTextColors(true, false);
  ok_->SetCursorId(ui::IDC_SKIN_HAND);
  ok_->SetTextStyle(true);
  ok_->SetCaption("확인");
  ok_->Enable(false);  // until the first total

  close_ = new ui::CHoverButton();
  close_->Create(this, IDC_MAPDATA_CLOSE, "");
  close_->LoadBitmapIds(IDB_MAPDATA_CLOSE_NORMAL, IDB_MAPDATA_CLOSE_PRESSED, IDB_MAPDATA_CLOSE_HOVER,
                        IDB_MAPDATA_CLOSE_NORMAL);
  // Loaded only to measure the button; if the bitmap cannot be loaded, 14 x 14 stands in, which
  // puts the button at x = 268 - 8 - 14 = 246.
  const wxBitmap first = ui::LoadSkinBitmap(IDB_MAPDATA_CLOSE_NORMAL);
  const wxSize close_size = first.IsOk() ? first.GetSize() : wxSize(14, 14);
  close_->SetSize(kMapDataWidth - 8 - close_size.x, 10, close_size.x, close_size.y);
  close_->SetToolTipText(std::string("닫기"));

  // The strip reads the same list the model fills, so groups entered later by Prepare reach it
  // without a copy.
  strip_ = new ui::CScrollDeviceCtrl(this, IDC_MAPDATA_STRIP, wxRect(140, 40, 120, 270), &groups_, StripStyle());
  drag_.Attach(this, [](const wxPoint& p) { return p.y >= 0 && p.y < 34 && p.x >= 0 && p.x < kMapDataWidth; });

  Bind(wxEVT_PAINT, &CSelectMapDataDlg::OnPaint, this);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(1); }, IDC_MAPDATA_OK);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(2); }, IDC_MAPDATA_CLOSE);
  // wxWidgets tries handlers bound later first, so this one also sees the OK and close clicks;
  // without Skip they would never reach the handlers above. Id 2102 is row 2.
  Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) {
    const int id = e.GetId();
    if (id >= IDC_MAPDATA_DETAIL && id < IDC_MAPDATA_DETAIL + static_cast<int>(rows_.size()))
      SelectRow(static_cast<size_t>(id - IDC_MAPDATA_DETAIL));
    else
      e.Skip();
  });
  Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& e) {
    const int id = e.GetId();
    if (id >= IDC_MAPDATA_GROUP && id < IDC_MAPDATA_GROUP + static_cast<int>(rows_.size()))
      OnGroupBox(static_cast<size_t>(id - IDC_MAPDATA_GROUP));
    else
      e.Skip();
  });
  Bind(ui::EVT_MAPDATA_ITEM_TOGGLED, &CSelectMapDataDlg::OnItemToggled, this);
  ui::CloseOnEscapeOrWindowManager(this, [this] { EndModal(2); });
}

// The strip is a child window, deleted by the base destructor only after model_ is gone, so it
// must let go of its group here.
CSelectMapDataDlg::~CSelectMapDataDlg() {
  // The strip shows no group from here on; the model then drops its groups.
  if (strip_) strip_->View().SetGroup(nullptr, -1);
  if (skin_) skin_->DeleteBitmaps();
  resource_font_.Release();
}

int CSelectMapDataDlg::RowY(size_t row) const {
  // Every group gets a row: where there are more than fit, they move closer.
  const size_t n = std::max<size_t>(1, model_.group_count());
  // Up to 6 groups keep the full pitch of 40. With 10 it is 260 / 10 = 26, so row 3 sits at 50 +
  // 78 = 128. The minimum of 1 above avoids a division by zero.
  const int pitch = std::min(kRowPitch, (kRowsBottom - kRowsTop) / static_cast<int>(n));
  return kRowsTop + pitch * static_cast<int>(row);
}

// Expects rows_ to be empty, since a row's position must equal its group's index.
void CSelectMapDataDlg::CreateRows() {
  for (size_t r = 0; r < model_.group_count(); ++r) {
    const int y = RowY(r);
    Row row;
    row.box = new ui::CVELORCheckBox();
    row.box->Create(wxRect(20, y + 2, 14, 14), IDC_MAPDATA_GROUP + static_cast<int>(r), this);
    row.box->SetCheck(ui::BST_CHECKED);
    // A hidden box is still created, so each row has one and OnItemToggled can set it without a
    // null check.
    row.box->Show(model_.HasGroupBox(r));
    row.detail = new ui::CHoverButton();
    row.detail->Create(this, IDC_MAPDATA_DETAIL + static_cast<int>(r), "", wxRect(120, y + 2, 12, 12));
    row.detail->LoadBitmapIds(IDB_MAPDATA_DETAIL_NORMAL, IDB_MAPDATA_DETAIL_SELECTED, IDB_MAPDATA_DETAIL_HOVER,
                              IDB_MAPDATA_DETAIL_SELECTED);
    row.detail->SetSize(120, y + 2, 12, 12);
    rows_.push_back(row);
  }
  // Without groups selected_row_ stays -1 and the strip is not scrolled.
  if (!rows_.empty()) SelectRow(0);
}

void CSelectMapDataDlg::SelectRow(size_t row) {
  for (size_t r = 0; r < rows_.size(); ++r) {
    rows_[r].detail->SetState(r == row ? 2 : 0);
    rows_[r].detail->Refresh();
  }
  selected_row_ = static_cast<int>(row);
  strip_->ScrollToItem(static_cast<int32_t>(row));
}

void CSelectMapDataDlg::OnGroupBox(size_t row) {
  const bool checked = rows_[row].box->GetCheck() == ui::BST_CHECKED;
  model_.ApplyGroup(row, checked);
  UpdateTotals();
  SelectRow(row);  // the strip is rebuilt with the items' new states
}

void CSelectMapDataDlg::OnItemToggled(ui::MapDataItemToggleEvent& e) {
  const ui::MapDataItemToggle& record = e.Record();
  // Negative numbers are refused before the casts to size_t, which would turn them into huge
  // indexes.
  if (record.group < 0 || static_cast<size_t>(record.group) >= model_.group_count() || record.item < 0) return;
  const auto& boxes = strip_->View().Items();
  std::vector<bool> states;
  // A missing box counts as unchecked but keeps its place, so record.item still points at the
  // right entry.
  for (ui::CVELORCheckBox* b : boxes) states.push_back(b && b->GetCheck() == ui::BST_CHECKED);
  const size_t row = static_cast<size_t>(record.group);
  const std::optional<bool> group_box = model_.OnItemToggled(row, static_cast<size_t>(record.item), states);
  for (size_t k = 0; k < boxes.size() && k < states.size(); ++k)
    if (boxes[k]) boxes[k]->SetCheck(states[k] ? ui::BST_CHECKED : ui::BST_UNCHECKED);
  // An empty answer means the group's own box stays as it is.
  if (group_box && row < rows_.size()) rows_[row].box->SetCheck(*group_box ? ui::BST_CHECKED : ui::BST_UNCHECKED);
  UpdateTotals();
}

// Must follow each change of the selection. A choice that fills the card exactly still fits, but
// spare space needs more than 60 MiB left: with 1000 MiB free and 500 required, 439 selected sets
// the flag and 440 clears it.
void CSelectMapDataDlg::UpdateTotals() {
  size_text_ = model_.SizeText();
  ok_->Enable(model_.Fits());
  if (CUserInfo* user = CUserInfo::GetInstance()) user->spare_space = model_.SpareSpace() ? 1 : 0;
  // Both corners count, so 229 x 41 pixels are redrawn, enough to take in the size text at y =
  // 320.
  RefreshRect(wxRect(wxPoint(20, 300), wxPoint(248, 340)), false);
}

// Needs the model's groups already built; the OK button, disabled since construction, gets its
// first real state here.
int CSelectMapDataDlg::Run() {
  CreateRows();
  UpdateTotals();
  if (GetParent() && GetParent()->IsShown())
    CentreOnParent();
  else
    CentreOnScreen();
  return ShowModal();
}

void CSelectMapDataDlg::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(*wxWHITE_BRUSH);
  dc.DrawRectangle(1, 1, kMapDataWidth - 2, kMapDataHeight - 2);
  dc.SetPen(wxPen(wxColour(0xE6, 0xE6, 0xE6), 1));
  dc.DrawLine(1, 36, kMapDataWidth - 1, 36);
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  dc.SetFont(FaceAt(font_, 10, 700));
  dc.SetTextForeground(wxColour(0x33, 0x33, 0x33));
  dc.DrawText(wxString::FromUTF8("데이터 선택설치"), 20, 10);
  dc.SetTextForeground(wxColour(0x77, 0x77, 0x77));
  for (size_t r = 0; r < model_.group_count(); ++r) {
    const int y = RowY(r);
    // RowY also places the row's controls, which keeps names and boxes aligned; the rectangle ends
    // at x = 119, just before the detail button.
    DrawLine(dc, model_.group(r).name, wxRect(wxPoint(35, y), wxPoint(119, y + 15)));
  }
  dc.DrawText(wxString::FromUTF8(size_text_), 20, 320);
  skin_->Paint(dc, false);
}

// ---- the step machine's choice ----

MapDataChoice::MapDataChoice() = default;
MapDataChoice::~MapDataChoice() = default;

int MapDataChoice::Prepare() {
  CAppState* state = CAppState::GetInstance();
  CVelorParser* parser = CVelorParser::GetInstance();
  if (!state || !parser) return 0;
  // On a repeated call the old dialog is destroyed once the new one exists, and its model empties
  // the shared list. The new groups are entered only afterwards, by the model's Prepare below.
  dialog_ = std::make_unique<CSelectMapDataDlg>(wxTheApp ? wxTheApp->GetTopWindow() : nullptr,
                                                state->category_groups);
  MapDataSpace space;
  // Widened before multiplying: 4096 MB is already 4294967296 bytes, too much for 32 bits.
  space.free_bytes = static_cast<int64_t>(state->GetSelectedDevice().nFreeMB) * kMiB;
  space.required_bytes = parser->InstallTotal;
  const int prepared = dialog_->model().Prepare(&parser->DownloadList, space);
  // The flag holds for the default choice too, when the dialog is not shown.
  if (CUserInfo* user = CUserInfo::GetInstance()) user->spare_space = dialog_->model().SpareSpace() ? 1 : 0;
  return prepared;
}

int MapDataChoice::DoModal() {
  // The wait popup stays on top of every window: the choice comes without it.
  if (CDlgManger* m = CDlgManger::Instance(); m && m->IsWaitMessageVisible()) m->HideWaitMessage();
  // Without a prepared dialog the answer is 2, the same as closing the window.
  return dialog_ ? dialog_->Run() : 2;
}

}  // namespace velor::upgrader
