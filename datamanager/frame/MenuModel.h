// The menu bar's model: menu 131 as a table, the owner-drawn item records,
// the measurements of an item, the mnemonic search and the moves between the
// bar's popups. The popup window (GTK menus cannot be drawn by the program)
// draws what this model holds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velor::datadeck {

constexpr uint32_t kMenuItemSignature = 0x0505A0A0;

struct CCustomMenu;

// One item: a command, a separator or a nested popup.
struct CCustomMenuItem {
  uint32_t signature = kMenuItemSignature;
  int command = 0;
  bool separator = false;
  bool enabled = true;  // a context menu's item may be off
  std::string text;
  int icon_size = 16;
  std::unique_ptr<CCustomMenu> popup;  // the popup item's own menu
};

// One popup; owns its items and their nested popups.
struct CCustomMenu {
  std::vector<CCustomMenuItem> items;
  void AppendItem(int command, std::string text);
  void AppendSeparator();
  CCustomMenu& AppendPopup(std::string text);
};

// Menu 131: the bar's root with its four popups, texts as stored (blanks included).
std::unique_ptr<CCustomMenu> BuildCustomMenu();

// The answer to a typed character in an open popup, as WM_MENUCHAR answers:
// 0 no match; (2 << 16) | position for one match (execute); (3 << 16) |
// position of the first match after the highlighted one, else the first (select).
constexpr int MNC_EXECUTE = 2;
constexpr int MNC_SELECT = 3;
uint32_t FindMenuMnemonic(const CCustomMenu& popup, char32_t typed, int highlighted);

// Sizes of an item for a text width and height: separators half the
// check-mark height, items max(icon + 4, text height) high and
// 2 x icon + text + 62 wide, less the check-mark width the system adds.
struct ItemSize {
  int width = 0, height = 0;
};
constexpr int kCheckMarkWidth = 15;
constexpr int kCheckMarkHeight = 15;
ItemSize MeasureMenuItem(const CCustomMenuItem& item, int text_width, int text_height);

// The bar's current button after a move: left and right wrap around.
int NextBarButton(int current, int delta, int count);
// WM_MENUBAR_OPEN_CURRENT: below 0 becomes the last, count or more the first.
int NormalizeBarButton(int current, int count);

}  // namespace velor::datadeck
