/*
 * Lets the member pick one device and go on with it. The model is built from a copy of the parsed
 * device list and holds the choice; the picker, the labels, the picture and the button only mirror
 * it. A choice arrives as an event from the picker, goes to the model, and is shown again from the
 * model's state. Pressing the next button asks the model for an action, which is then ignored,
 * shown as a message or passed to the next_ callback.
 */
#include "contents/ui/DlgSelectNAVI.h"

#include <wx/dcbuffer.h>
#include <wx/log.h>

#include "common/service/MessageBox.h"
#include "common/service/VelorParser.h"
#include "common/ui/ButtonEx.h"
#include "common/ui/Skin.h"
#include "common/ui/StaticEx.h"
#include "contents/ui/ProductPicker.h"
#include "contents/ui/StockroomSkin.h"

namespace velor::stockroom {

namespace {

// Returns copies, so later changes to the parser's list do not reach the page. Without a parser
// the page starts with no devices.
std::vector<_NAVILIST> MemberDevices() {
  const CVelorParser* parser = CVelorParser::GetInstance();
  if (!parser) return {};
  return {parser->NaviList.begin(), parser->NaviList.end()};
}

ui::CStaticEx* Label(wxWindow* parent, int id, const wxRect& rect, bool bold) {
  auto* label = new ui::CStaticEx;
  // The control is built in two steps: Create makes the window, and from then on the parent owns
  // and deletes it.
  label->Create(parent, id, rect);
  label->SetTextColor(FromColorRef(0x6D6D6D));
  label->SetBold(bold);
  label->SetBkBitmap(333);
  return label;
}

}  // namespace

CDlgSelectNAVI::CDlgSelectNAVI(wxWindow* parent, ContentsMember& member,
                               std::function<void(const NextAction&)> next)
    : wxPanel(parent, IDD_SELECT_NAVI, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE),
      member_(member),
      next_(std::move(next)),
      model_(std::make_unique<DeviceChoiceModel>(MemberDevices(), member.program_folder)) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  bold_ = StockroomFont("돋움", 12, true);
  next_button_ = SkinButton(this, IDC_SELECT_NEXT, wxRect(642, 362, 73, 33), IDB_NEXT_NORMAL, IDB_NEXT_HOVER,
                            IDB_NEXT_PRESSED, IDB_NEXT_DISABLED, "다음");
  name_ = Label(this, IDC_DEVICE_NAME, wxRect(540, 136, 156, 12), true);
  code_ = Label(this, IDC_PRODUCT_CODE, wxRect(540, 197, 156, 12), false);

  // The product list goes to the settings file for the other programs; the
  // picker shows the member's list itself.
  model_->WriteProductList(settings_);
  // Position i in this list is also the index handed to the picker, which comes back in
  // EVT_DEVICE_CHOSEN.
  const std::vector<PickerEntry> entries = model_->PickerEntries();
  picker_ = new CVELORProductInfoButton;
  picker_->Create(this, IDC_PICKER, wxRect(13, 48, 132, 290), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    picker_->SetItemImage(i, entries[i].picture, entries[i].edition);
    picker_->SetItemTexts(i, entries[i].name, entries[i].second_line);
  }
  // The rows have to exist before one can be selected, so this follows the loop above.
  picker_->SelectDevice(model_->chosen_index());
  ShowDeviceDetails();

  Bind(wxEVT_PAINT, &CDlgSelectNAVI::OnPaint, this);
  Bind(EVT_DEVICE_CHOSEN, [this](wxCommandEvent& e) { OnDeviceChosen(e.GetInt()); });
  next_button_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnNext(); });
  // The page takes no keys (Enter, Escape, Alt+F4 do nothing).
  Bind(wxEVT_CHAR_HOOK, [](wxKeyEvent&) {});
}

CDlgSelectNAVI::~CDlgSelectNAVI() = default;

void CDlgSelectNAVI::OnDeviceChosen(int64_t index) {
  // When the model turns the index down, nothing on the page changes.
  if (!model_->OnDeviceChosen(index)) return;
  picker_->SelectDevice(model_->chosen_index());
  ShowDeviceDetails();
}

void CDlgSelectNAVI::ShowDeviceDetails() {
  const _NAVILIST* device = model_->chosen();
  name_->SetText(device ? device->Name : "등록된 단말기가 없습니다.");
  code_->SetText(device ? device->ProductCode : "");
  name_->Refresh();
  code_->Refresh();
  // The button follows the model, which has to hold the new choice before this method runs.
  next_button_->Enable(model_->next_enabled());
  // A missing or damaged picture is no picture, not a message.
  const wxImage image = device ? ui::LoadPictureFile(model_->LargePicturePath()) : wxImage();
  picture_ = image.IsOk() ? wxBitmap(image) : wxNullBitmap;
  // Only the part with the picture and the edition caption is repainted. It runs to y 274 and the
  // caption's band ends at 269, so both change together.
  RefreshRect(wxRect(176, 129, 210, 145));
}

std::string CDlgSelectNAVI::DeviceNameText() const { return name_->GetText(); }

void CDlgSelectNAVI::OnNext() {
  const NextAction action = model_->OnNext();
  switch (action.kind) {
    case NextAction::kNothing:
      return;
    case NextAction::kRefuse:
      ShowMessageBox(0, action.message, 0, nullptr);
      return;
    case NextAction::kLogin:
      // The callback may be empty; then the login action has no effect.
      if (next_) next_(action);
      return;
  }
}

void CDlgSelectNAVI::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
  const wxBitmap back = ui::LoadSkinBitmap(IDB_DEVICE_PAGE);
  // The page's drawing is laid out on this bitmap, so without it the page stays white.
  if (!back.IsOk()) return;
  dc.DrawBitmap(back, 0, 0);
  if (picture_.IsOk()) dc.DrawBitmap(picture_, 220, 139);
  const _NAVILIST* device = model_->chosen();
  if (!device) return;
  if (const auto edition = EditionOf(device->TSType)) {
    dc.SetFont(bold_);
    dc.SetTextForeground(FromColorRef(edition->colorref));
    const wxString text = wxString::FromUTF8(edition->text);
    const wxSize size = dc.GetTextExtent(text);
    // A caption of 100 x 12 pixels is drawn at x = 176 + (206 - 100) / 2 = 229 and y = 253 + (16 -
    // 12) / 2 = 255.
    dc.DrawText(text, 176 + (206 - size.x) / 2, 253 + (16 - size.y) / 2);
  }
}

}  // namespace velor::stockroom
