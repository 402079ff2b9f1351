#include "common/ui/CustomCheckBox.h"

#include <wx/dcbuffer.h>

#include "common/ui/Skin.h"

namespace velor::ui {

bool CCustom_CheckBox::Create(wxWindow* parent, int id, const wxRect& rect) {
  if (!wxControl::Create(parent, id, rect.GetPosition(), rect.GetSize(), wxBORDER_NONE)) return false;
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  model_.checked = 0;
  Bind(wxEVT_PAINT, &CCustom_CheckBox::OnPaint, this);
  Bind(wxEVT_LEFT_DOWN, &CCustom_CheckBox::OnLeftDown, this);
  Bind(wxEVT_LEFT_DCLICK, &CCustom_CheckBox::OnLeftDown, this);
  Bind(wxEVT_LEFT_UP, &CCustom_CheckBox::OnLeftUp, this);
  return true;
}

void CCustom_CheckBox::LoadBitmaps(int checked_id, int unchecked_id, int disabled_id) {
  if (!CVELORCheckBox::LoadSkinBitmap(checked_, checked_id)) return;
  if (!CVELORCheckBox::LoadSkinBitmap(unchecked_, unchecked_id)) return;
  CVELORCheckBox::LoadSkinBitmap(disabled_, disabled_id);
  Refresh(false);
}

const CCustom_CheckBox::Holder& CCustom_CheckBox::PictureOf(CheckBoxModel::Picture p) const {
  switch (p) {
    case CheckBoxModel::kChecked: return checked_;
    case CheckBoxModel::kUnchecked: return unchecked_;
    default: return disabled_;
  }
}

void CCustom_CheckBox::SetCheck(int value) {
  // The window's own word ends a press under way: its value stands, and the
  // release tells nothing more.
  if (tracking_) EndPress(kKeep);
  model_.SetCheck(value);
  Refresh(false);
}

void CCustom_CheckBox::SetDisabled(int value) {
  // A box locked under a press ignores that press too.
  if (tracking_ && value != 0) EndPress(kUndo);
  model_.SetDisabled(value);
  Refresh(false);
}

void CCustom_CheckBox::OnLeftDown(wxMouseEvent&) {
  if (!IsEnabled()) return;
  // A press already under way (the double click's second press comes as a
  // press of its own and as the double click) toggles nothing more.
  if (tracking_) return;
  press_before_ = model_.GetCheck();
  model_.Press();
  Refresh(false);
  // A disabled box is not a button the member can press: nothing changed,
  // nothing to tell.
  if (model_.GetCheck() == press_before_) return;
  // The release comes to the box wherever it happens: the pointer stays
  // with the window it was pressed on until then.
  tracking_ = true;
}

void CCustom_CheckBox::OnLeftUp(wxMouseEvent& e) {
  if (!tracking_) return;
  EndPress(wxRect(GetClientSize()).Contains(e.GetPosition()) ? kClick : kUndo);
}

void CCustom_CheckBox::EndPress(PressEnd how) {
  tracking_ = false;
  if (how == kKeep) return;
  if (how == kUndo) {
    // A press dragged off the box is no click: the box goes back to what the
    // parent last heard, so that the two never disagree.
    model_.SetCheck(press_before_);
    Refresh(false);
    return;
  }
  wxCommandEvent event(wxEVT_CHECKBOX, GetId());
  event.SetEventObject(this);
  event.SetInt(GetCheck());
  ProcessWindowEvent(event);
}

void CCustom_CheckBox::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  dc.SetBackground(wxBrush(GetParent() ? GetParent()->GetBackgroundColour() : palette::kPaper));
  dc.Clear();
  // Exactly the picture, at its own size, from the top-left corner.
  const Holder& h = PictureOf(model_.Shown());
  if (h.bitmap.IsOk() && h.width > 0 && h.height > 0) dc.DrawBitmap(h.bitmap, 0, 0);
}

}  // namespace velor::ui
