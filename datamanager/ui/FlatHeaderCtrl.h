// CFlatHeaderCtrl: the look of a report list's column header, painted whole
// by us from skin picture 217 with flat separators and our own text font.
// It attaches to the list's own header window and takes over its painting
// (and its right button); the header keeps its column clicks, its divider
// drags and its place, and follows the list's widths and horizontal scroll.
#pragma once

#include <wx/font.h>
#include <wx/listctrl.h>

#include <string>
#include <vector>

namespace velor::datadeck {

// One column of the header as it paints: left edge (before the list's
// scroll), width and text.
struct HeaderColumn {
  int x = 0, width = 0;
  std::string text;
};
// The columns of a list in display order.
std::vector<HeaderColumn> HeaderColumns(const wxListCtrl& list);

class CFlatHeaderCtrl : public wxEvtHandler {
 public:
  CFlatHeaderCtrl() = default;
  ~CFlatHeaderCtrl() override;
  // Takes over the painting of the list's header window; false when the list
  // has none (a list without header keeps its look).
  bool SubclassWindow(wxListCtrl* list);
  // The bold face of the header: 12 pixels high with the flag, else 16.
  void SetHeaderFont(bool small);
  wxWindow* header() const { return header_; }
  // Paints the header as it shows (also used by the paint handler).
  void Paint(wxDC& dc) const;

 private:
  void OnPaint(wxPaintEvent&);
  void OnErase(wxEraseEvent&) {}
  void OnRight(wxMouseEvent&) {}
  void OnDestroy(wxWindowDestroyEvent&);
  void OnListScroll(wxScrollWinEvent& e);
  friend bool AttachFlatHeader(wxListCtrl* list);
  bool owned_by_header_ = false;

  wxListCtrl* list_ = nullptr;
  wxWindow* header_ = nullptr;
  wxFont font_;
};

// Gives a list the flat header with its 16-pixel bold face; the header
// object lives as long as the list's header window. False when the list has
// no header.
bool AttachFlatHeader(wxListCtrl* list);

}  // namespace velor::datadeck
