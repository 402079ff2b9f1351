// The launcher's own controls: the edit with its focus colours and the tray
// icon with its quick menu. The buttons, check boxes and texts are the kit's
// with the launcher's pictures (LauncherSkin.h).
#pragma once

#include <wx/menu.h>
#include <wx/taskbar.h>
#include <wx/textctrl.h>

#include <string>

#include "launcher/WindowRules.h"

namespace velor::launcher {

// Left, top, right, bottom as the launcher's windows place their controls.
inline wxRect LtrbRect(int l, int t, int r, int b) { return wxRect(l, t, r - l, b - t); }

// A picture button of a launcher window: id, place, pictures and tip.
struct ButtonSpec {
  int id;
  wxRect rect;
  int normal, hover, pressed, disabled;
  const char* tip;
};
// Makes the button on parent; false, leaving nothing behind, when it cannot.
bool CreateSpecButton(wxWindow* parent, const ButtonSpec& spec);

// An edit with its own background and a text colour that changes while it
// has the focus. Focus changes reach the parent as wx focus events; the
// launcher's windows do not act on them.
class CEditControlEx : public wxTextCtrl {
 public:
  CEditControlEx() = default;
  bool Create(wxWindow* parent, int id, const wxRect& rect, bool password);
  void SetBackgroundColor(const wxColour& c);
  void SetTextColours(const wxColour& unfocused, const wxColour& focused);
  int32_t index = 0;
  bool focused() const { return focused_; }

 private:
  void OnFocus(wxFocusEvent& e);
  bool focused_ = false;
  wxColour unfocused_ = *wxBLACK, focused_colour_ = wxColour(144, 144, 144);
};

// The notification-area icon: the tip, the quick menu on a right click and
// the menu's first command on a double click, sent to the owner. Where the
// desktop has no tray, Add answers false and the launcher goes on without it.
class CTrayIcon : public wxTaskBarIcon {
 public:
  explicit CTrayIcon(wxWindow* owner) : owner_(owner) {}
  ~CTrayIcon() override;
  bool Add(const std::string& tip, const wxIcon& icon, int id);
  bool enabled() const { return enabled_; }
  // The callback as the owner passes it on: wParam the icon id, lParam's
  // low word the mouse message.
  int64_t HandleCallback(uint64_t wparam, int64_t lparam);
  // The quick menu as shown (the caller owns it); a chosen entry reaches
  // the owner as its command.
  wxMenu* BuildQuickMenu() const;
  // The toolkit's id of the menu's first entry; the others follow by place.
  static constexpr int kQuickMenuFirstId = 6000;

 private:
  wxMenu* CreatePopupMenu() override { return nullptr; }  // shown by HandleCallback
  wxWindow* owner_;
  int id_ = 0;
  bool enabled_ = false;
};

}  // namespace velor::launcher
