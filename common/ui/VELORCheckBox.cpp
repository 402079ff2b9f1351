/*
 * Draws a two-state box from a pair of skin pictures loaded in Create, and toggles it on a click.
 * Clicks and callers both go through SetCheck, which stores the state and asks for a repaint;
 * OnPaint then picks the picture. Only a click sends the event.
 */
#include "common/ui/VELORCheckBox.h"

#include <wx/dcbuffer.h>

#include "common/ui/Skin.h"

namespace velor::ui {

int CVELORCheckBox::LoadSkinBitmap(Holder& holder, int id) {
  holder.bitmap = wxNullBitmap;
  holder.width = holder.height = 0;
  // The leading :: is needed: a plain name would find this member instead.
  wxBitmap bmp = ::velor::ui::LoadSkinBitmap(id);
  if (!bmp.IsOk()) return 0;
  holder.bitmap = bmp;
  holder.width = bmp.GetWidth();
  holder.height = bmp.GetHeight();
  return 1;
}

bool CVELORCheckBox::Create(const wxRect& rect, int id, wxWindow* parent) {
  if (!wxControl::Create(parent, id, rect.GetPosition(), rect.GetSize(), wxBORDER_NONE)) return false;
  // wxAutoBufferedPaintDC in OnPaint requires this style.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  int checked = pictures_.checked, unchecked = pictures_.unchecked;
  // The first style wins when both flags are set.
  if (first_style) {
    checked = pictures_.first_checked;
    unchecked = pictures_.first_unchecked;
  } else if (second_style) {
    checked = pictures_.second_checked;
    unchecked = pictures_.second_unchecked;
  }
  if (!LoadSkinBitmap(checked_bitmap, checked) || !LoadSkinBitmap(unchecked_bitmap, unchecked)) return false;
  Bind(wxEVT_PAINT, &CVELORCheckBox::OnPaint, this);
  Bind(wxEVT_LEFT_DOWN, &CVELORCheckBox::OnClick, this);
  // The second press of a fast pair comes as a double click; unbound, two quick clicks would
  // toggle once.
  Bind(wxEVT_LEFT_DCLICK, &CVELORCheckBox::OnClick, this);
  return true;
}

void CVELORCheckBox::SetCheck(int state) {
  checked_ = state == BST_CHECKED;
  Refresh(false);
}

void CVELORCheckBox::OnClick(wxMouseEvent&) {
  if (!IsEnabled()) return;
  // An automatic check box: the click toggles, then the parent hears of it.
  SetCheck(checked_ ? BST_UNCHECKED : BST_CHECKED);
  wxCommandEvent click(wxEVT_CHECKBOX, GetId());
  click.SetEventObject(this);
  click.SetInt(GetCheck());
  ProcessWindowEvent(click);
}

void CVELORCheckBox::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  dc.SetBackground(wxBrush(GetParent() ? GetParent()->GetBackgroundColour() : palette::kPaper));
  dc.Clear();
  const Holder& h = checked_ ? checked_bitmap : unchecked_bitmap;
  if (h.bitmap.IsOk()) dc.DrawBitmap(h.bitmap, 0, 0);
}

}  // namespace velor::ui
