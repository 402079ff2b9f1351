// CCustomComboBox: a drop-down list whose items can be bold or dimmed (the
// device choice lists the data sets in it). It is the desktop's own read-only
// combo box, framed and with its drop button as every other combo box of a
// window; the rows of its list take each item's look.
#pragma once

#include <wx/combobox.h>

#include <map>
#include <string>

namespace velor::ui {

class CCustomComboBox : public wxComboBox {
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

 private:
  std::map<int, Item> items_;
};

}  // namespace velor::ui
