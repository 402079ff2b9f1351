// CCustomComboBox: an owner-drawn drop-down list whose items can be bold or
// dimmed (the device choice lists the connected devices in it).
#pragma once

#include <wx/odcombo.h>

#include <map>
#include <string>

namespace velor::ui {

class CCustomComboBox : public wxOwnerDrawnComboBox {
 public:
  struct Item {
    bool bold = false;
    bool dimmed = false;
    int icon_id = 0;  // kept with the item; the drawing does not use it
    std::string text;
  };

  bool Create(wxWindow* parent, int id, const wxRect& rect);
  // Inserts the text at the index and keeps its look under that index (an
  // index added again replaces the earlier look).
  void AddItem(int index, const std::string& text, int icon_id, bool bold, bool dimmed);
  const Item* Find(int index) const;

  void OnDrawItem(wxDC& dc, const wxRect& rect, int item, int flags) const override;
  void OnDrawBackground(wxDC& dc, const wxRect& rect, int item, int flags) const override;

 private:
  std::map<int, Item> items_;
};

}  // namespace velor::ui
