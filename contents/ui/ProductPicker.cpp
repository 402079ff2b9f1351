/*
 * Offers the devices either as a sliding column of cards or as a two-line list, and reports the
 * choice to the parent. Commands, clicks and timer steps go to the PickerModel first; Place then
 * copies the model's positions, ids and enabled flags onto the child windows. Cards and list rows
 * have their own numbering, so the model turns both into a device index before Post queues the
 * event. Create has to run before the other calls, because it makes the model and the children.
 */
#include "contents/ui/ProductPicker.h"

#include <wx/dcbuffer.h>
#include <wx/log.h>
#include <wx/image.h>

#include "common/ui/ButtonEx.h"
#include "common/ui/Skin.h"
#include "contents/DeviceChoice.h"
#include "contents/ui/StockroomSkin.h"

namespace velor::stockroom {

wxDEFINE_EVENT(EVT_DEVICE_CHOSEN, wxCommandEvent);

namespace {

using namespace picker_layout;

// Runs from a card to its container only. It carries the card's number, while EVT_DEVICE_CHOSEN
// carries a device index to the page.
wxDECLARE_EVENT(EVT_DEVICE_CLICK, wxCommandEvent);
wxDEFINE_EVENT(EVT_DEVICE_CLICK, wxCommandEvent);

wxRect ToRect(const PickRect& r) { return wxRect(r.x, r.y, r.w, r.h); }

// Text too wide for the rectangle loses characters from its end until it fits together with the
// dots. A text 60 pixels wide in a 100 pixel rectangle at x 0 starts at x 20.
void DrawCentred(wxDC& dc, const wxString& text, const wxRect& rect) {
  wxString shown = text;
  if (dc.GetTextExtent(shown).x > rect.width) {
    while (!shown.empty() && dc.GetTextExtent(shown + "...").x > rect.width) shown.RemoveLast();
    shown += "...";
  }
  const wxSize size = dc.GetTextExtent(shown);
  dc.DrawText(shown, rect.x + (rect.width - size.x) / 2, rect.y + (rect.height - size.y) / 2);
}

}  // namespace

// ---- device button ----

CProductctrlINButton::CProductctrlINButton(wxWindow* parent, int id, size_t device)
    : wxControl(parent, id, wxDefaultPosition, wxSize(kTopSlot.w, kTopSlot.h), wxBORDER_NONE), device_(device) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  bold_ = StockroomFont("돋움", 11, true);
  normal_ = StockroomFont("돋움", 11, false);
  Bind(wxEVT_PAINT, &CProductctrlINButton::OnPaint, this);
  for (auto type : {wxEVT_ENTER_WINDOW, wxEVT_LEAVE_WINDOW, wxEVT_LEFT_DOWN, wxEVT_LEFT_UP})
    Bind(type, &CProductctrlINButton::OnMouse, this);
}

void CProductctrlINButton::SetPicture(const std::string& path, int edition) {
  edition_ = edition;
  // A missing or damaged picture leaves the button without one.
  const wxImage image = path.empty() ? wxImage() : ui::LoadPictureFile(path);
  // A null bitmap also clears the picture set before, so a card never keeps another device's
  // image.
  picture_ = image.IsOk() ? wxBitmap(image) : wxNullBitmap;
  Refresh();
}

void CProductctrlINButton::SetTexts(const std::string& name, const std::string& second) {
  name_ = name;
  second_ = second;
  Refresh();
}

void CProductctrlINButton::SetCut(int cut) {
  // Place calls this for each visible card at every slide step, so an unchanged cut must not cost
  // a repaint.
  if (cut_ == cut) return;
  cut_ = cut;
  Refresh(false);
}

// Turns mouse events into the three looks indexed by state_, and raises the click when the button
// is released over the card. Disabled cards ignore the mouse.
void CProductctrlINButton::OnMouse(wxMouseEvent& e) {
  if (!IsEnabled()) return;
  if (e.Entering()) {
    // A pointer that comes in with the left button held shows the pressed look at once.
    state_ = e.LeftIsDown() ? 2 : 1;
    SetCursor(wxCursor(wxCURSOR_HAND));
  } else if (e.Leaving()) {
    state_ = 0;
    SetCursor(wxNullCursor);
  } else if (e.LeftDown()) {
    state_ = 2;
  } else if (e.LeftUp()) {
    const bool inside = wxRect(GetClientSize()).Contains(e.GetPosition());
    state_ = inside ? 1 : 0;
    if (inside) {
      wxCommandEvent click(EVT_DEVICE_CLICK, GetId());
      click.SetInt(static_cast<int>(device_));
      // The event is queued, so the container moves or hides cards only after this handler has
      // returned.
      GetParent()->GetEventHandler()->AddPendingEvent(click);
    }
  }
  Refresh(false);
}

void CProductctrlINButton::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
  const bool disabled = !IsEnabled();
  static constexpr int kStates[] = {IDB_DEVICE_NORMAL, IDB_DEVICE_HOVER, IDB_DEVICE_PRESSED};
  const wxBitmap state = ui::LoadSkinBitmap(disabled ? IDB_DEVICE_NORMAL : kStates[state_]);
  // A card cut during a slide shows its lower part: everything moves up.
  const int dy = -cut_;
  // With a cut of 20 the picture starts at y -20 and the name line moves from 67 to 47; the window
  // clips what lies above its top.
  if (state.IsOk()) dc.DrawBitmap(state, 0, dy);
  // A disabled card is an empty frame without picture or texts.
  if (disabled) return;
  if (picture_.IsOk()) dc.DrawBitmap(picture_, 27, 7 + dy);
  if (const auto edition = EditionOf(edition_)) {
    dc.SetFont(bold_);
    dc.SetTextForeground(FromColorRef(edition->colorref));
    DrawCentred(dc, wxString::FromUTF8(edition->text), wxRect(0, 42 + dy, kTopSlot.w, 16));
  }
  dc.SetFont(bold_);
  dc.SetTextForeground(FromColorRef(0x2237A0));
  DrawCentred(dc, wxString::FromUTF8(name_), wxRect(0, 67 + dy, kTopSlot.w, 11));
  dc.SetFont(normal_);
  DrawCentred(dc, wxString::FromUTF8(second_), wxRect(0, 78 + dy, kTopSlot.w, 11));
}

// ---- list ----

CProductListBox::CProductListBox(wxWindow* parent, int id, const wxRect& rect)
    : wxVListBox(parent, id, rect.GetPosition(), rect.GetSize(), wxBORDER_NONE) {
  font_ = StockroomFont("돋움", 11, false);
  SetBackgroundColour(*wxWHITE);
  // The list box reports only a changed selection; a click on the selected
  // row chooses its device too.
  Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) {
    const int row = VirtualHitTest(e.GetY());
    // Handlers added with Bind run before the list box's own, so GetSelection still gives the row
    // selected before this click. On a different row the list box sends its own event, and this
    // one is not needed.
    if (row != wxNOT_FOUND && row == GetSelection()) {
      wxCommandEvent again(wxEVT_LISTBOX, GetId());
      again.SetEventObject(this);
      again.SetInt(row);
      ProcessWindowEvent(again);
    }
    // Without Skip the list box would not see the click and could not move its selection.
    e.Skip();
  });
}

void CProductListBox::SetItems(std::vector<std::string> texts) {
  texts_ = std::move(texts);
  // The count has to match texts_, since the list box asks for rows by index.
  SetItemCount(texts_.size());
  Refresh();
}

void CProductListBox::OnDrawBackground(wxDC& dc, const wxRect& rect, size_t n) const {
  const bool selected = IsSelected(n);
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(selected ? FromColorRef(0xE0F6FE) : *wxWHITE));
  dc.DrawRectangle(rect);
  dc.SetPen(wxPen(FromColorRef(0xE6E6E6)));
  // DrawLine leaves out its end point, hence the + 1 to reach the last column.
  dc.DrawLine(rect.GetLeft(), rect.GetBottom(), rect.GetRight() + 1, rect.GetBottom());
}

void CProductListBox::OnDrawItem(wxDC& dc, const wxRect& rect, size_t n) const {
  if (n >= texts_.size()) return;
  dc.SetFont(font_);
  dc.SetTextForeground(IsSelected(n) ? FromColorRef(0x025CDD) : FromColorRef(0x767676));
  const wxString text = wxString::FromUTF8(texts_[n]);
  // An item "A\r\nB" gives "A" and "B". Without a line feed the second line is empty.
  const wxString first = text.BeforeFirst('\r'), second = text.AfterFirst('\n');
  // The row is 32 pixels high: the first line takes offsets 1 to 15, the second 16 to 30, and the
  // separator drawn with the background lies at 31.
  DrawCentred(dc, first, wxRect(rect.x, rect.y + 1, rect.width, 15));
  DrawCentred(dc, second, wxRect(rect.x, rect.y + 16, rect.width, 15));
}

// ---- container ----

CVELORProductInfoButton::CVELORProductInfoButton() : slide_(this) {}
CVELORProductInfoButton::~CVELORProductInfoButton() { slide_.Stop(); }

bool CVELORProductInfoButton::Create(wxWindow* parent, int id, const wxRect& rect, size_t devices) {
  // The control's own window must exist before any child is made with it as parent.
  if (!wxControl::Create(parent, id, rect.GetPosition(), rect.GetSize(), wxBORDER_NONE)) return false;
  SetBackgroundColour(*wxWHITE);
  model_ = std::make_unique<PickerModel>(devices);
  const auto button = [this](int bid, const PickRect& r, int n, int h, int p, int d, const char* tip) {
    return SkinButton(this, bid, ToRect(r), n, h, p, d, tip);
  };
  up_ = button(IDC_PICK_UP, kUp, IDB_UP_NORMAL, IDB_UP_HOVER, IDB_UP_PRESSED, IDB_UP_DISABLED, "");
  down_ = button(IDC_PICK_DOWN, kDown, IDB_DOWN_NORMAL, IDB_DOWN_HOVER, IDB_DOWN_PRESSED, IDB_DOWN_DISABLED, "");
  list_ = new CProductListBox(this, IDC_PICK_LIST, ToRect(kList));
  open_ = button(IDC_PICK_OPEN_LIST, kToggle, IDB_LIST_OPEN, IDB_LIST_OPEN_HOVER, IDB_LIST_OPEN_PRESSED,
                 IDB_LIST_OPEN, "리스트 열기");
  close_ = button(IDC_PICK_CLOSE_LIST, kToggle, IDB_LIST_CLOSE, IDB_LIST_CLOSE_HOVER, IDB_LIST_CLOSE_PRESSED,
                  IDB_LIST_CLOSE_DISABLED, "리스트 닫기");
  for (size_t i = 0; i < model_->buttons().size(); ++i)
    buttons_.push_back(new CProductctrlINButton(this, model_->buttons()[i].id, i));
  Bind(wxEVT_BUTTON, &CVELORProductInfoButton::OnCommand, this);
  Bind(EVT_DEVICE_CLICK, [this](wxCommandEvent& e) { OnDeviceClick(static_cast<size_t>(e.GetInt())); });
  // Bound on the list itself, so a selection is handled where it starts.
  list_->Bind(wxEVT_LISTBOX, &CVELORProductInfoButton::OnListSelect, this);
  Bind(wxEVT_TIMER, &CVELORProductInfoButton::OnTimer, this);
  Place();
  return true;
}

wxWindow* CVELORProductInfoButton::Arrow(bool up) const { return up ? up_ : down_; }

// Every child where the model puts it.
void CVELORProductInfoButton::Place() {
  const bool list = model_->view() == PickerView::kList;
  for (size_t i = 0; i < buttons_.size(); ++i) {
    const PickerModel::Button& b = model_->buttons()[i];
    CProductctrlINButton* w = buttons_[i];
    // The model can give a card a different id, so the id is copied along with the position.
    w->SetId(b.id);
    w->Enable(b.enabled);
    if (b.shown && !list) {
      w->SetSize(ToRect(b.rect));
      w->SetCut(b.cut);
      w->Show();
    } else {
      w->Hide();
    }
  }
  up_->Enable(model_->up_enabled());
  down_->Enable(model_->down_enabled());
  // Arrows, cards and the open button belong to the card view, the list and the close button to
  // the list view; the two sets are never shown together.
  up_->Show(!list);
  down_->Show(!list);
  open_->Show(!list);
  close_->Show(list);
  list_->Show(list);
  if (list) list_->Raise();
  Refresh(false);
}

void CVELORProductInfoButton::SetItemImage(size_t i, const std::string& path, int edition) {
  if (i < buttons_.size()) buttons_[i]->SetPicture(path, edition);
}

void CVELORProductInfoButton::SetItemTexts(size_t i, const std::string& name, const std::string& second) {
  if (i < buttons_.size()) buttons_[i]->SetTexts(name, second);
  // The model decides where the new item goes, so all rows are handed over again to keep the box
  // in the model's order. The item keeps i, because its row can differ from its device index.
  model_->AddListItem(name, second, i);
  std::vector<std::string> texts;
  for (const PickerModel::ListItem& item : model_->list()) texts.push_back(item.text);
  list_->SetItems(std::move(texts));
}

// Looks for the row that holds the device: if device 0 stands in the third row, row 2 is selected.
// No match clears the selection. SetSelection sends no wxEVT_LISTBOX, so the page can call this
// while handling a choice without starting another.
void CVELORProductInfoButton::SelectDevice(std::optional<size_t> device) {
  int row = wxNOT_FOUND;
  for (size_t n = 0; device && n < model_->list().size(); ++n)
    if (model_->list()[n].device == *device) row = static_cast<int>(n);
  list_->SetSelection(row);
}

void CVELORProductInfoButton::OnCommand(wxCommandEvent& e) {
  switch (e.GetId()) {
    case IDC_PICK_UP:
      // The timer starts only when the model accepts the move; later steps arrive in OnTimer.
      if (model_->OnUp()) slide_.Start(kStepMs);
      break;
    case IDC_PICK_DOWN:
      if (model_->OnDown()) slide_.Start(kStepMs);
      break;
    case IDC_PICK_OPEN_LIST:
      model_->OpenList();
      break;
    case IDC_PICK_CLOSE_LIST:
      model_->CloseList();
      break;
    default:
      // Other ids go on to the parent, and the layout stays as it is.
      e.Skip();
      return;
  }
  Place();
}

void CVELORProductInfoButton::OnTimer(wxTimerEvent&) {
  // The last step ends the timer but still needs Place to put the cards at their final positions.
  if (!model_->OnSlideStep()) slide_.Stop();
  Place();
}

void CVELORProductInfoButton::OnDeviceClick(size_t button) {
  // The model may answer with no device, and then the page hears nothing.
  if (const auto device = model_->OnDeviceButton(button)) Post(*device);
}

void CVELORProductInfoButton::OnListSelect(wxCommandEvent& e) {
  // A negative value means no row and would become a huge index in the cast below.
  if (e.GetInt() < 0) return;
  if (const auto device = model_->OnListSelect(static_cast<size_t>(e.GetInt()))) Post(*device);
}

void CVELORProductInfoButton::Post(size_t device) {
  wxCommandEvent chosen(EVT_DEVICE_CHOSEN, GetId());
  chosen.SetInt(static_cast<int>(device));
  // Queued rather than sent, so the page handles the choice after the picker has finished its own
  // event.
  GetParent()->GetEventHandler()->AddPendingEvent(chosen);
}

}  // namespace velor::stockroom
