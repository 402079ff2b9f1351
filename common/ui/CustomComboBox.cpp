#include "common/ui/CustomComboBox.h"

#include <wx/dc.h>

#include "common/ui/Skin.h"

namespace velor::ui {

bool CCustomComboBox::Create(wxWindow* parent, int id, const wxRect& rect) {
  return wxOwnerDrawnComboBox::Create(parent, id, wxEmptyString, rect.GetPosition(), rect.GetSize(), 0, nullptr,
                                      wxCB_READONLY);
}

void CCustomComboBox::AddItem(int index, const std::string& text, int icon_id, bool bold, bool dimmed) {
  const unsigned at = static_cast<unsigned>(std::clamp(index, 0, static_cast<int>(GetCount())));
  Insert(wxString::FromUTF8(text), at);
  items_[index] = Item{bold, dimmed, icon_id, text};
  Refresh();
}

const CCustomComboBox::Item* CCustomComboBox::Find(int index) const {
  auto it = items_.find(index);
  return it == items_.end() ? nullptr : &it->second;
}

void CCustomComboBox::OnDrawBackground(wxDC& dc, const wxRect& rect, int item, int flags) const {
  if (GetCount() == 0) return;
  const bool selected = (flags & wxODCB_PAINTING_SELECTED) != 0 && item >= 0;
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(selected ? GetSysColour(COLOR_HIGHLIGHT) : GetSysColour(COLOR_WINDOW)));
  dc.DrawRectangle(rect);
}

void CCustomComboBox::OnDrawItem(wxDC& dc, const wxRect& rect, int item, int flags) const {
  if (GetCount() == 0 || item < 0) return;
  const bool selected = (flags & wxODCB_PAINTING_SELECTED) != 0;
  wxFont font = GetFont();
  wxColour ink = selected ? GetSysColour(COLOR_HIGHLIGHTTEXT) : GetSysColour(COLOR_WINDOWTEXT);
  if (const Item* it = Find(item)) {
    if (it->bold) font.SetNumericWeight(700);
    if (it->dimmed) ink = wxColour(159, 159, 159);
  }
  dc.SetFont(font);
  dc.SetTextForeground(ink);
  wxRect r = rect;
  r.Deflate(1, 0);
  dc.DrawLabel(GetString(static_cast<unsigned>(item)), r, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL);
}

}  // namespace velor::ui
