// CCustomMenuBar and its popups: our own popup windows (GTK menus cannot be
// drawn by the program) that draw the items of a CCustomMenu as measured. The
// bar keeps the keyboard focus and the mouse while a popup is open, so that
// the arrow keys and the pointer move from one popup to the next and Escape
// closes them. A chosen command goes to the bar's parent as a wxEVT_MENU.
#pragma once

#include <wx/popupwin.h>
#include <wx/window.h>

#include <memory>
#include <vector>

#include "datamanager/frame/MenuModel.h"

namespace velor::datadeck {

// One open popup, drawn in the light-grey look with a framed selection.
class CCustomMenuPopup : public wxPopupWindow {
 public:
  CCustomMenuPopup(wxWindow* owner, const CCustomMenu* menu);
  const CCustomMenu* menu() const { return menu_; }
  int highlighted() const { return highlighted_; }
  void SetHighlighted(int index);
  // The item under a point in screen coordinates; -1 when none.
  int ItemAt(const wxPoint& screen) const;
  wxRect ItemRect(int index) const;  // in the popup's coordinates

 private:
  void OnPaint(wxPaintEvent&);
  const CCustomMenu* menu_;
  std::vector<int> tops_;  // each item's top
  int width_ = 0;
  int highlighted_ = -1;
};

class CCustomMenuBar : public wxWindow {
 public:
  CCustomMenuBar(wxWindow* parent, const wxPoint& pos, const wxSize& size);
  ~CCustomMenuBar() override;
  // Takes the root menu; one button per top-level popup.
  int SetMenu(std::unique_ptr<CCustomMenu> root);
  // Opens the popup of a button (the mouse does it; tests may too).
  void TrackPopup(int button);
  void CloseAll();

  int current() const { return current_; }
  bool tracking() const { return !open_.empty(); }
  int ButtonCount() const { return static_cast<int>(buttons_.size()); }
  wxRect ButtonRect(int i) const { return buttons_[i]; }
  // The popup open at a depth (0 the bar's, 1 a nested one); null when none.
  const CCustomMenuPopup* OpenPopup(size_t depth) const { return depth < open_.size() ? open_[depth] : nullptr; }

 private:
  int HitButton(const wxPoint& p) const;
  void OnPaint(wxPaintEvent&);
  void OnMouse(wxMouseEvent&);
  void OnKey(wxKeyEvent&);
  void OnCaptureLost(wxMouseCaptureLostEvent&);
  void OpenNested(int item);
  void CloseNested();
  void Choose(const CCustomMenuItem& item);

  std::unique_ptr<CCustomMenu> root_;
  std::vector<wxRect> buttons_;
  int current_ = -1;
  int hot_ = -1;
  std::vector<CCustomMenuPopup*> open_;
  wxPoint last_mouse_{-1, -1};
};

// A pane's context menu (menus 212 and 213) in the same popup: shown at a
// screen point, it answers the chosen command, or 0 when it was closed by
// Escape or a click elsewhere. Items that are off cannot be chosen.
int TrackContextMenu(wxWindow* owner, const CCustomMenu& menu, const wxPoint& screen);

}  // namespace velor::datadeck
