/*
 * Builds the menu bar's tree of popups and answers the questions a popup window puts to it.
 * BuildCustomMenu fills the tree through the Append methods; the other functions only read a menu
 * or an item, or compute from plain numbers. Positions in an items vector are what the mnemonic
 * search reports, and separators take up a position too.
 */
#include "datamanager/frame/MenuModel.h"

#include <algorithm>

#include "common/platform/text.h"

namespace velor::datadeck {

void CCustomMenu::AppendItem(int command, std::string text) {
  CCustomMenuItem item;
  item.command = command;
  item.text = std::move(text);
  items.push_back(std::move(item));
}

void CCustomMenu::AppendSeparator() {
  CCustomMenuItem item;
  item.separator = true;
  items.push_back(std::move(item));
}

// The new menu lives behind the item's unique_ptr, so the returned reference stays good when later
// appends make the items vector move its elements.
CCustomMenu& CCustomMenu::AppendPopup(std::string text) {
  CCustomMenuItem item;
  // -1 stays on a nested popup such as the sort menu; the bar's own popups have it replaced by
  // their position, 0 to 3, at the end of BuildCustomMenu.
  item.command = -1;
  item.text = std::move(text);
  item.popup = std::make_unique<CCustomMenu>();
  items.push_back(std::move(item));
  return *items.back().popup;
}

std::unique_ptr<CCustomMenu> BuildCustomMenu() {
  auto root = std::make_unique<CCustomMenu>();
  CCustomMenu& file = root->AppendPopup("  파일  ");
  file.AppendItem(32794, "Memory 카드로 보내기");
  file.AppendItem(32793, "PC Folder로 보내기");
  file.AppendSeparator();
  file.AppendItem(32792, "종료");
  CCustomMenu& edit = root->AppendPopup("  편집  ");
  edit.AppendItem(32795, "복사");
  edit.AppendItem(32796, "붙여 넣기");
  edit.AppendItem(32797, "잘라 내기");
  edit.AppendItem(32798, "지우기");
  edit.AppendItem(32799, "이름 바꾸기");
  edit.AppendItem(32800, "새 폴더");
  edit.AppendItem(32801, "전체 선택");
  CCustomMenu& view = root->AppendPopup(" 보기  ");
  view.AppendItem(32802, "미리보기");
  view.AppendItem(32803, "자세히 보기");
  view.AppendSeparator();
  CCustomMenu& sort = view.AppendPopup("정렬하기");
  sort.AppendItem(32804, "이름순 정렬");
  sort.AppendItem(32806, "크기순 정렬");
  sort.AppendItem(32805, "종류별 정렬");
  sort.AppendItem(32807, "수정된 날짜 순 정렬");
  CCustomMenu& help = root->AppendPopup("도움말 ");
  help.AppendItem(32808, "도움말");
  help.AppendItem(32809, "버전 정보");
  // The bar's buttons are numbered by position.
  for (size_t i = 0; i < root->items.size(); ++i) root->items[i].command = static_cast<int>(i);
  return root;
}

namespace {
char32_t UpperChar(char32_t c) {
  return (c >= U'a' && c <= U'z') ? c - U'a' + U'A' : c;
}
// The character after the first '&', 0 when there is none.
char32_t MnemonicOf(const std::string& text) {
  // An '&' that ends the text has no character after it and counts as no mnemonic.
  const size_t amp = text.find('&');
  if (amp == std::string::npos || amp + 1 >= text.size()) return 0;
  const std::u16string rest = velor::text::Utf8ToUtf16(std::string_view(text).substr(amp + 1));
  return rest.empty() ? 0 : rest[0];
}
}  // namespace

// The typed character and the mnemonic are both folded to upper case, in the ASCII range only.
// With matches at 1 and 4, a highlight on 1 gives (3 << 16) | 4, and a highlight on 4 wraps to (3
// << 16) | 1.
uint32_t FindMenuMnemonic(const CCustomMenu& popup, char32_t typed, int highlighted) {
  std::vector<int> matches;
  const char32_t want = UpperChar(typed);
  for (size_t i = 0; i < popup.items.size(); ++i) {
    const CCustomMenuItem& item = popup.items[i];
    if (item.signature != kMenuItemSignature || item.separator) continue;
    const char32_t m = MnemonicOf(item.text);
    if (m != 0 && UpperChar(m) == want) matches.push_back(static_cast<int>(i));
  }
  if (matches.empty()) return 0;
  if (matches.size() == 1) return (uint32_t{MNC_EXECUTE} << 16) | static_cast<uint32_t>(matches[0]);
  int pick = matches[0];
  for (int m : matches)
    if (m > highlighted) {
      pick = m;
      break;
    }
  return (uint32_t{MNC_SELECT} << 16) | static_cast<uint32_t>(pick);
}

// For a 16-pixel icon and a text of 40 x 12 the height is max(20, 12) = 20 and the width 32 + 40 +
// 62 = 134, less 14, so 120.
ItemSize MeasureMenuItem(const CCustomMenuItem& item, int text_width, int text_height) {
  ItemSize s;
  if (item.separator) {
    s.height = kCheckMarkHeight / 2;
  } else {
    s.height = std::max(item.icon_size + 4, text_height);
    s.width = 2 * item.icon_size + text_width + 62;
  }
  s.width += 1 - kCheckMarkWidth;
  return s;
}

int NextBarButton(int current, int delta, int count) {
  return NormalizeBarButton(current + delta, count);
}

// This is no modulo: of four buttons 3 + 1 gives 0 and 0 - 1 gives 3, but a longer step past an
// end also lands just on the first or the last.
int NormalizeBarButton(int current, int count) {
  if (current < 0) return count - 1;
  if (current >= count) return 0;
  return current;
}

}  // namespace velor::datadeck
