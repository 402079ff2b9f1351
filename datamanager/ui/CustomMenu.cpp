/*
 * Lays out, paints and tracks custom-drawn menus, both under a bar of buttons and as a free
 * context menu. The bar keeps its open popups in a stack: the front belongs to the current button,
 * the back is the deepest, and a non-empty stack is what tracking means. Mouse and key handlers
 * branch on that state, opening popups through TrackPopup and OpenNested and ending in Choose,
 * which closes everything before it sends the command. The context menu shares only the popup
 * class; it runs its own event loop and returns the choice to its caller.
 */
#include "datamanager/ui/CustomMenu.h"

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/evtloop.h>
#include <wx/renderer.h>

#include "datamanager/ui/DatadeckSkin.h"
#include "datamanager/ui/Trace.h"

namespace velor::datadeck {

namespace {
const wxColour kMenuGrey(236, 236, 236);
const wxColour kHotFill(74, 135, 184);
const wxColour kBarFrame(37, 88, 132);
// The bar's button texts are red on the blue strip; the hot button's black
// on its fill.
const wxColour kBarText(255, 0, 0);
const wxColour kBarHotText(0, 0, 0);

// Measuring and painting both take the font from here; with different fonts the text would no
// longer fit the measured widths.
wxFont MenuFont() { return DatadeckFont("나눔고딕", -12); }
}  // namespace

// The layout is computed once, here, and the popup keeps only a pointer to the menu. The menu must
// therefore outlive the popup and keep its items unchanged while it is shown.
CCustomMenuPopup::CCustomMenuPopup(wxWindow* owner, const CCustomMenu* menu)
    : wxPopupWindow(owner, wxBORDER_NONE), menu_(menu) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  wxClientDC dc(this);
  dc.SetFont(MenuFont());
  int y = 0;
  for (const CCustomMenuItem& item : menu_->items) {
    tops_.push_back(y);
    wxCoord tw = 0, th = 0;
    if (!item.separator) dc.GetTextExtent(wxString::FromUTF8(item.text), &tw, &th);
    const ItemSize s = MeasureMenuItem(item, tw, th);
    // The system adds the check-mark width back to what an item asks for.
    width_ = std::max(width_, s.width + kCheckMarkWidth);
    y += s.height;
  }
  // One entry more than there are items, so that ItemRect can take a height as the difference of
  // neighbours. Items 20, 6 and 20 high give 0, 20, 26, 46, and item 1 is 26 - 20 = 6 high.
  tops_.push_back(y);
  // The two extra pixels are the frame, one on each side; ItemRect shifts by 1 to match.
  SetClientSize(width_ + 2, y + 2);
  Bind(wxEVT_PAINT, &CCustomMenuPopup::OnPaint, this);
}

wxRect CCustomMenuPopup::ItemRect(int i) const {
  return wxRect(1, 1 + tops_[i], width_, tops_[i + 1] - tops_[i]);
}

// Takes screen coordinates because the bar, not the popup, receives the mouse while tracking.
// Separators and disabled items are found too, so callers must check what they got.
int CCustomMenuPopup::ItemAt(const wxPoint& screen) const {
  const wxPoint p = ScreenToClient(screen);
  for (size_t i = 0; i < menu_->items.size(); ++i)
    if (ItemRect(static_cast<int>(i)).Contains(p)) return static_cast<int>(i);
  return -1;
}

// An index of -1 clears the selection. An unchanged index returns early, so pointer moves within
// one item cause no repaint.
void CCustomMenuPopup::SetHighlighted(int index) {
  if (index == highlighted_) return;
  highlighted_ = index;
  Refresh(false);
}

void CCustomMenuPopup::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  const wxSize size = GetClientSize();
  dc.SetBackground(wxBrush(kMenuGrey));
  dc.Clear();
  dc.SetPen(wxPen(wxColour(0x80, 0x80, 0x80)));
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  dc.DrawRectangle(0, 0, size.x, size.y);
  dc.SetFont(MenuFont());
  for (size_t i = 0; i < menu_->items.size(); ++i) {
    const CCustomMenuItem& item = menu_->items[i];
    // An item without the signature is left blank but still takes up its measured height, so the
    // items below it do not move.
    if (item.signature != kMenuItemSignature) continue;
    const wxRect r = ItemRect(static_cast<int>(i));
    if (item.separator) {
      // An etched line from the strip's middle.
      const int y = r.y + r.height / 2;
      dc.SetPen(wxPen(wxColour(0xA0, 0xA0, 0xA0)));
      dc.DrawLine(r.x + item.icon_size + 4, y, r.GetRight(), y);
      dc.SetPen(*wxWHITE_PEN);
      dc.DrawLine(r.x + item.icon_size + 4, y + 1, r.GetRight(), y + 1);
      continue;
    }
    const bool selected = static_cast<int>(i) == highlighted_;
    if (selected) {
      dc.SetPen(*wxBLACK_PEN);
      dc.SetBrush(*wxTRANSPARENT_BRUSH);
      dc.DrawRectangle(r);
    }
    const wxString text = wxString::FromUTF8(item.text);
    wxCoord tw = 0, th = 0;
    dc.GetTextExtent(text, &tw, &th);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    if (!item.enabled) {
      // Engraved: a white copy one pixel down and right under the grey text.
      dc.SetTextForeground(*wxWHITE);
      dc.DrawText(text, r.x + r.height + 13, r.y + (r.height - th) / 2 + 1);
    }
    dc.SetTextForeground(item.enabled ? *wxBLACK : wxColour(0x80, 0x80, 0x80));
    // The text indent follows the row height: a row 20 high at x = 1 starts its text at 33, and
    // the engraved copy at 34.
    dc.DrawText(text, r.x + r.height + 12, r.y + (r.height - th) / 2);
    if (item.popup) {
      // A nested popup shows its arrow at the right.
      const int ax = r.GetRight() - 10, ay = r.y + r.height / 2;
      wxPoint tri[3] = {{ax, ay - 4}, {ax + 4, ay}, {ax, ay + 4}};
      dc.SetBrush(*wxBLACK_BRUSH);
      dc.SetPen(*wxBLACK_PEN);
      dc.DrawPolygon(3, tri);
    }
  }
}

CCustomMenuBar::CCustomMenuBar(wxWindow* parent, const wxPoint& pos, const wxSize& size)
    : wxWindow(parent, 131, pos, size, wxWANTS_CHARS) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, &CCustomMenuBar::OnPaint, this);
  // A press that comes soon after the one before on the same spot arrives as
  // a double click only (the toolkit drops its plain press): it is a press
  // all the same, or the second of two quick clicks on a button was lost.
  Bind(wxEVT_LEFT_DOWN, &CCustomMenuBar::OnMouse, this);
  Bind(wxEVT_LEFT_DCLICK, &CCustomMenuBar::OnMouse, this);
  Bind(wxEVT_LEFT_UP, &CCustomMenuBar::OnMouse, this);
  Bind(wxEVT_MOTION, &CCustomMenuBar::OnMouse, this);
  Bind(wxEVT_LEAVE_WINDOW, &CCustomMenuBar::OnMouse, this);
  Bind(wxEVT_KEY_DOWN, &CCustomMenuBar::OnKey, this);
  Bind(wxEVT_MOUSE_CAPTURE_LOST, &CCustomMenuBar::OnCaptureLost, this);
}

CCustomMenuBar::~CCustomMenuBar() { CloseAll(); }

// Replacing the root frees the old menus, which popups point into, so no popup may be open at this
// call. Returns 1 when at least one button was made, 0 for a null or empty menu.
int CCustomMenuBar::SetMenu(std::unique_ptr<CCustomMenu> root) {
  root_ = std::move(root);
  buttons_.clear();
  if (!root_) return 0;
  wxClientDC dc(this);
  dc.SetFont(MenuFont());
  int x = 0;
  for (const CCustomMenuItem& item : root_->items) {
    // Auto-sized buttons, at least 30 x 30 as the frame sets them.
    wxCoord tw = 0, th = 0;
    dc.GetTextExtent(wxString::FromUTF8(item.text), &tw, &th);
    // A text 50 pixels wide gives a button of 58; one 10 pixels wide would give 18 and is raised
    // to 30.
    const int w = std::max(30, static_cast<int>(tw) + 8);
    buttons_.emplace_back(x, 0, w, GetClientSize().y);
    x += w;
  }
  Refresh(false);
  return buttons_.empty() ? 0 : 1;
}

int CCustomMenuBar::HitButton(const wxPoint& p) const {
  for (size_t i = 0; i < buttons_.size(); ++i)
    if (buttons_[i].Contains(p)) return static_cast<int>(i);
  return -1;
}

void CCustomMenuBar::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  const wxSize size = GetClientSize();
  const wxBitmap tile = LoadDatadeckBitmap(130);
  if (tile.IsOk())
    for (int x = 0; x < size.x; x += tile.GetWidth()) dc.DrawBitmap(tile, x, 0);
  dc.SetFont(MenuFont());
  for (size_t i = 0; i < buttons_.size(); ++i) {
    const wxRect r = buttons_[i];
    // The tracking test is needed because current_ keeps its value after the popups close; without
    // it the last button would stay drawn as pressed.
    const bool pressed = tracking() && static_cast<int>(i) == current_;
    const bool hot = static_cast<int>(i) == hot_;
    if (hot || pressed) {
      dc.SetPen(wxPen(kBarFrame));
      dc.SetBrush(wxBrush(kHotFill));
      dc.DrawRectangle(r.x, r.y + 1, r.width, r.height - 2);
    }
    const wxString text = wxString::FromUTF8(root_->items[i].text);
    wxCoord tw = 0, th = 0;
    dc.GetTextExtent(text, &tw, &th);
    dc.SetTextForeground(hot ? kBarHotText : kBarText);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc.DrawText(text, r.x + (r.width - tw) / 2, r.y + (r.height - th) / 2);
  }
}

// Also serves to switch popups: whatever is open is closed first. A button without a popup becomes
// current but leaves the bar not tracking, with no mouse capture.
void CCustomMenuBar::TrackPopup(int button) {
  if (!root_ || buttons_.empty()) return;
  CloseAll();
  current_ = NormalizeBarButton(button, ButtonCount());
  const CCustomMenuItem& item = root_->items[current_];
  if (!item.popup) return;
  auto* popup = new CCustomMenuPopup(this, item.popup.get());
  const wxRect r = buttons_[current_];
  // GetBottom is the last row inside the button, so a button from y = 0 with height 28 has its
  // popup placed at y = 28.
  popup->Position(ClientToScreen(wxPoint(r.x, r.GetBottom() + 1)), wxSize(0, 0));
  popup->Show();
  open_.push_back(popup);
  Trace("menubar: open %d", current_);
  SetFocus();
  // With the capture, moves and clicks over the popups or outside the window still reach OnMouse,
  // which hit-tests the popups itself.
  if (!HasCapture()) CaptureMouse();
  Refresh(false);
}

// Leaves the front popup open, as it belongs to the current button.
void CCustomMenuBar::CloseNested() {
  while (open_.size() > 1) {
    open_.back()->Destroy();
    open_.pop_back();
  }
}

void CCustomMenuBar::CloseAll() {
  if (!open_.empty()) Trace("menubar: closed");
  for (CCustomMenuPopup* p : open_) p->Destroy();
  open_.clear();
  if (HasCapture()) ReleaseMouse();
  hot_ = -1;
  Refresh(false);
}

// Needs an open front popup, and item must index its menu. The parent is always the front one, so
// the stack never grows beyond two.
void CCustomMenuBar::OpenNested(int item) {
  CloseNested();
  const CCustomMenuPopup* parent = open_.front();
  const CCustomMenuItem& it = parent->menu()->items[item];
  if (!it.popup) return;
  auto* popup = new CCustomMenuPopup(this, it.popup.get());
  const wxRect r = parent->ItemRect(item);
  popup->Position(parent->ClientToScreen(wxPoint(r.GetRight(), r.y)), wxSize(0, 0));
  popup->Show();
  open_.push_back(popup);
}

void CCustomMenuBar::Choose(const CCustomMenuItem& item) {
  const int command = item.command;
  // Popups and capture go before the handler runs, so a command that opens a dialog does not find
  // the mouse still held by the bar.
  CloseAll();
  Trace("menubar: command %d", command);
  wxCommandEvent e(wxEVT_MENU, command);
  e.SetEventObject(this);
  // Runs the parent's handler before returning.
  GetParent()->GetEventHandler()->ProcessEvent(e);
}

void CCustomMenuBar::OnMouse(wxMouseEvent& e) {
  const wxPoint p = e.GetPosition();
  const wxPoint screen = ClientToScreen(p);
  if (!tracking()) {
    // Hot look follows the pointer; a press opens the button's popup.
    const int hit = e.Leaving() ? -1 : HitButton(p);
    if (hit != hot_) {
      hot_ = hit;
      Refresh(false);
    }
    if ((e.LeftDown() || e.LeftDClick()) && hit >= 0) TrackPopup(hit);
    return;
  }
  // Tracking: the bar holds the mouse; find what lies under the pointer.
  CCustomMenuPopup* under = nullptr;
  int item = -1;
  // Searches from the deepest popup, so a nested one wins where it overlaps its parent. item is a
  // valid index only when under is set.
  for (auto it = open_.rbegin(); it != open_.rend(); ++it)
    if ((item = (*it)->ItemAt(screen)) >= 0) {
      under = *it;
      break;
    }
  const int button = HitButton(p);
  if (e.Moving() || e.Dragging()) {
    // Drops motion events in which the pointer has not moved; otherwise a resting pointer could
    // override the highlight set with the arrow keys.
    if (p == last_mouse_) return;
    last_mouse_ = p;
    if (button >= 0 && button != current_) {
      // Another button switches to its popup; the open one's own does nothing.
      TrackPopup(button);
      // TrackPopup has destroyed the popup that under may point to, so nothing may use it after
      // this.
      return;
    }
    if (under) {
      under->SetHighlighted(under->menu()->items[item].separator ? -1 : item);
      // Only moves in the front popup open or close a nested one; inside the nested popup the
      // pointer just moves the highlight.
      if (under == open_.front()) {
        if (under->menu()->items[item].popup)
          OpenNested(item);
        else
          CloseNested();
      }
    }
    return;
  }
  if (e.LeftDown() || e.LeftDClick()) {
    // While tracking, current_ is a button index, so a press off the bar, where button is -1, does
    // not match here.
    if (button == current_) {
      CloseAll();  // the open popup's own button closes it
      return;
    }
    if (button >= 0) {
      TrackPopup(button);
      return;
    }
    if (!under) CloseAll();  // outside: the popup closes
    return;
  }
  // Commands are chosen on release, which also lets the user press a button, drag to an item and
  // let go. The release of the click that opened the popup lies over the bar, finds no item and
  // leaves it open.
  if (e.LeftUp() && under) {
    const CCustomMenuItem& chosen = under->menu()->items[item];
    if (!chosen.separator && !chosen.popup) Choose(chosen);
  }
}

void CCustomMenuBar::OnKey(wxKeyEvent& e) {
  if (!tracking()) {
    e.Skip();
    return;
  }
  // Keys act on the deepest popup. After TrackPopup, CloseAll or Choose this pointer is stale, so
  // each case ends right after such a call.
  CCustomMenuPopup* top = open_.back();
  const auto& items = top->menu()->items;
  auto step = [&](int delta) {
    const int n = static_cast<int>(items.size());
    int i = top->highlighted();
    // At most n steps, so a menu of nothing but separators cannot loop forever.
    for (int k = 0; k < n; ++k) {
      // Adding n keeps the sum from going negative at the first item: with 5 items, Up from 0
      // gives 4 and Down from 4 gives 0. Down with no highlight (-1) gives 0.
      i = (i + delta + n) % n;
      if (!items[i].separator) break;
    }
    top->SetHighlighted(i);
  };
  switch (e.GetKeyCode()) {
    case WXK_ESCAPE: CloseAll(); break;
    case WXK_LEFT: TrackPopup(NextBarButton(current_, -1, ButtonCount())); break;
    case WXK_RIGHT: TrackPopup(NextBarButton(current_, +1, ButtonCount())); break;
    case WXK_DOWN: step(+1); break;
    case WXK_UP: step(-1); break;
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
      if (top->highlighted() >= 0 && !items[top->highlighted()].popup) Choose(items[top->highlighted()]);
      break;
    default: {
      // Mnemonics: menu 131 has none, so a letter selects nothing.
      const uint32_t answer = FindMenuMnemonic(*top->menu(), static_cast<char32_t>(e.GetUnicodeKey()), top->highlighted());
      // The answer packs an action in the high 16 bits and an item position in the low 16:
      // 0x00020003 would be action 2 on item 3.
      const int pos = static_cast<int>(answer & 0xFFFF);
      if ((answer >> 16) == MNC_EXECUTE && !items[pos].popup) Choose(items[pos]);
      else if ((answer >> 16) == MNC_SELECT) top->SetHighlighted(pos);
      break;
    }
  }
}

// The capture is already gone here, so the popups are dropped without the ReleaseMouse that
// CloseAll may do.
void CCustomMenuBar::OnCaptureLost(wxMouseCaptureLostEvent&) {
  for (CCustomMenuPopup* p : open_) p->Destroy();
  open_.clear();
  Refresh(false);
}

// Blocks in a nested event loop until the menu closes. The handlers below hold references to this
// function's locals, which is why the popup is destroyed and the owner's handler removed before it
// returns.
int TrackContextMenu(wxWindow* owner, const CCustomMenu& menu, const wxPoint& screen) {
  auto* popup = new CCustomMenuPopup(owner, &menu);
  popup->Position(screen, wxSize(0, 0));
  popup->Show();
  Trace("contextmenu: open %zu items", menu.items.size());
  if (TraceOn())
    for (size_t i = 0; i < menu.items.size(); ++i) {
      if (menu.items[i].separator) continue;
      const wxRect r = popup->ItemRect(static_cast<int>(i));
      const wxPoint c = popup->ClientToScreen(wxPoint(r.x + r.width / 2, r.y + r.height / 2));
      Trace("contextmenu: item %d at %d,%d %s", menu.items[i].command, c.x, c.y, menu.items[i].enabled ? "on" : "off");
    }
  int chosen = 0;
  wxGUIEventLoop loop;
  // Guards against the release of the press that opened the menu: it may arrive at the new popup
  // and would otherwise choose the item under the pointer.
  bool pressed_inside = false;
  auto finish = [&](int command) {
    chosen = command;
    // The result is stored even when the loop is not running; only a running loop may be told to
    // exit.
    if (loop.IsRunning()) loop.Exit();
  };
  // The popup takes the mouse while it is open; the owner keeps the keys.
  popup->Bind(wxEVT_MOTION, [&](wxMouseEvent& e) {
    popup->SetHighlighted(popup->ItemAt(popup->ClientToScreen(e.GetPosition())));
  });
  auto on_down = [&](wxMouseEvent& e) {
    const int i = popup->ItemAt(popup->ClientToScreen(e.GetPosition()));
    if (i < 0) finish(0);  // a click elsewhere closes the menu
    pressed_inside = true;
  };
  auto on_up = [&](wxMouseEvent& e) {
    const int i = popup->ItemAt(popup->ClientToScreen(e.GetPosition()));
    if (i < 0 || !pressed_inside) return;
    const CCustomMenuItem& item = menu.items[static_cast<size_t>(i)];
    // These items ignore the click and the menu stays open; nested popups are not opened from a
    // context menu.
    if (item.separator || !item.enabled || item.popup) return;
    finish(item.command);
  };
  popup->Bind(wxEVT_LEFT_DOWN, on_down);
  popup->Bind(wxEVT_RIGHT_DOWN, on_down);
  popup->Bind(wxEVT_LEFT_UP, on_up);
  popup->Bind(wxEVT_RIGHT_UP, on_up);
  // Without the capture, outside clicks would no longer arrive to close the menu, so losing it
  // counts as closing with 0.
  popup->Bind(wxEVT_MOUSE_CAPTURE_LOST, [&](wxMouseCaptureLostEvent&) { finish(0); });
  auto on_key = [&](wxKeyEvent& e) {
    // Other keys are not skipped, so the owner does not act on them while the menu is open.
    if (e.GetKeyCode() == WXK_ESCAPE) finish(0);
  };
  owner->Bind(wxEVT_CHAR_HOOK, on_key);
  popup->CaptureMouse();
  loop.Run();
  // Unbind finds the handler by the same functor object, hence the named lambda. The owner
  // outlives this call, and a handler left bound would refer to dead locals.
  owner->Unbind(wxEVT_CHAR_HOOK, on_key);
  if (popup->HasCapture()) popup->ReleaseMouse();
  popup->Hide();
  popup->Destroy();
  Trace("contextmenu: chose %d", chosen);
  return chosen;
}

}  // namespace velor::datadeck
