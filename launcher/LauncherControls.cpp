#include "launcher/LauncherControls.h"

#include <wx/app.h>

#include <dlfcn.h>

#include "common/ui/HoverButton.h"
#include "launcher/LauncherContext.h"

namespace velor::launcher {

bool CreateSpecButton(wxWindow* parent, const ButtonSpec& spec) {
  auto* b = new ui::CHoverButton;
  if (!b->Create(parent, spec.id, "", spec.rect)) {
    delete b;
    return false;
  }
  b->LoadBitmapIds(spec.normal, spec.pressed, spec.hover, spec.disabled);
  b->SetSize(spec.rect);
  b->SetCaption(spec.tip);
  return true;
}

bool CEditControlEx::Create(wxWindow* parent, int id, const wxRect& rect, bool password) {
  if (!wxTextCtrl::Create(parent, id, wxEmptyString, rect.GetPosition(), rect.GetSize(),
                          wxBORDER_NONE | wxTE_PROCESS_ENTER | (password ? wxTE_PASSWORD : 0)))
    return false;
  Bind(wxEVT_SET_FOCUS, &CEditControlEx::OnFocus, this);
  Bind(wxEVT_KILL_FOCUS, &CEditControlEx::OnFocus, this);
  return true;
}

void CEditControlEx::SetBackgroundColor(const wxColour& c) { SetBackgroundColour(c); }

void CEditControlEx::SetTextColours(const wxColour& unfocused, const wxColour& focused) {
  unfocused_ = unfocused;
  focused_colour_ = focused;
  SetForegroundColour(focused_ ? focused_colour_ : unfocused_);
}

void CEditControlEx::OnFocus(wxFocusEvent& e) {
  focused_ = e.GetEventType() == wxEVT_SET_FOCUS;
  SetForegroundColour(focused_ ? focused_colour_ : unfocused_);
  Refresh();
  e.Skip();
}

CTrayIcon::~CTrayIcon() {
  if (enabled_) RemoveIcon();
  enabled_ = false;
}

bool CTrayIcon::Add(const std::string& tip, const wxIcon& icon, int id) {
  id_ = id;
  enabled_ = false;
  if (owner_ == nullptr || !wxTaskBarIcon::IsAvailable()) return false;
  enabled_ = SetIcon(icon, wxString::FromUTF8(tip));
  if (!enabled_) return false;
  // The desktop's clicks reach the owner as the callback message does. The
  // menu click is the desktop's own (the right button's release here, the
  // tray's menu request on GTK, which sends no button events for it); GTK's
  // activation (a single click there) stands for the double click.
  Bind(wxEVT_TASKBAR_CLICK, [this](wxTaskBarIconEvent&) { HandleCallback(id_, kWmRButtonUp); });
  Bind(wxEVT_TASKBAR_LEFT_DCLICK, [this](wxTaskBarIconEvent&) { HandleCallback(id_, kWmLButtonDblClk); });
  return true;
}

namespace {

// The toolkit's functions, looked up in the process (its headers are not
// needed for these few calls).
template <class F>
F Symbol(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

// The default item is drawn bold. GTK menus know no default item, but an
// item's label takes markup; the captions are the menu's own fixed texts.
void DrawAsDefault(wxMenuItem* item, const std::string& caption) {
#ifdef __WXGTK__
  using GetChild = void* (*)(void* bin);
  using GetType = size_t (*)();
  using IsA = int (*)(void* instance, size_t type);
  using SetMarkup = void (*)(void* label, const char* markup);
  static const auto get_child = Symbol<GetChild>("gtk_bin_get_child");
  static const auto label_type = Symbol<GetType>("gtk_label_get_type");
  static const auto is_a = Symbol<IsA>("g_type_check_instance_is_a");
  static const auto set_markup = Symbol<SetMarkup>("gtk_label_set_markup");
  if (!item || !get_child || !label_type || !is_a || !set_markup || !item->GetMenuItem()) return;
  void* label = get_child(item->GetMenuItem());
  if (label && is_a(label, label_type())) set_markup(label, ("<b>" + caption + "</b>").c_str());
#else
  (void)item;
  (void)caption;
#endif
}

}  // namespace

wxMenu* CTrayIcon::BuildQuickMenu() const {
  // The toolkit takes a menu item's id only below 32767, and the quick
  // menu's commands lie above it: an entry's id is its place in the menu,
  // and a choice reaches the owner as the entry's command.
  auto* menu = new wxMenu;
  const std::vector<QuickMenuItem>& items = QuickMenu();
  for (size_t n = 0; n < items.size(); ++n) {
    if (items[n].command == 0) {
      menu->AppendSeparator();
      continue;
    }
    wxMenuItem* added = menu->Append(kQuickMenuFirstId + static_cast<int>(n), wxString::FromUTF8(items[n].caption));
    if (n == 0) DrawAsDefault(added, items[n].caption);
  }
  menu->Bind(wxEVT_MENU, [owner = owner_](wxCommandEvent& e) {
    const std::vector<QuickMenuItem>& items = QuickMenu();
    const size_t n = static_cast<size_t>(e.GetId() - kQuickMenuFirstId);
    if (owner == nullptr || e.GetId() < kQuickMenuFirstId || n >= items.size()) return;
    wxCommandEvent command(wxEVT_MENU, items[n].command);
    owner->GetEventHandler()->ProcessEvent(command);
  });
  return menu;
}

int64_t CTrayIcon::HandleCallback(uint64_t wparam, int64_t lparam) {
  const TrayCallbackStep step = TrayCallback(id_, wparam, lparam);
  if (owner_ == nullptr) return step.result;
  switch (step.action) {
    case TrayAction::kShowMenu: {
      std::unique_ptr<wxMenu> menu(BuildQuickMenu());
      owner_->Raise();
      PopupMenu(menu.get());
      break;
    }
    case TrayAction::kSendDefaultCommand: {
      owner_->Raise();
      wxCommandEvent command(wxEVT_MENU, ID_MENU_OPEN);
      owner_->GetEventHandler()->ProcessEvent(command);
      break;
    }
    case TrayAction::kNone: break;
  }
  return step.result;
}

}  // namespace velor::launcher
