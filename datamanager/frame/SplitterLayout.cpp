/*
 * Computes where the splitter's panes, dividers, status strips and buttons go. The layout
 * functions turn a column and a band position into a SplitterLayoutResult through RecalcLayout,
 * and LayoutSplitterButtons and HitSplitter work from that result. SplitterState carries the sizes
 * from one call to the next: StartLayout has to set it before a resize or the end of a drag can
 * build on it.
 */
#include "datamanager/frame/SplitterLayout.h"

#include <algorithm>

namespace velor::datadeck {

SplitterLayoutResult RecalcLayout(int x, int y, const Rect& c) {
  SplitterLayoutResult r;
  r.column_x = x;
  r.band_y = y;
  // The divider is 12 wide, and the band 50 high because 51 / 2 is 25. For a client of 1000 x 700
  // with x = 256 and y = 444 the column covers 250 to 262 and the band 419 to 469.
  r.column = {x - 6, c.top, x + 6, c.bottom};
  r.band = {c.left, y - kBandHeight / 2, c.right, y + kBandHeight / 2};
  r.upper_left = {c.left + 13, c.top + 14, x - 6, r.band.bottom - 51};
  // The right-hand rectangles end 25 higher than the left-hand ones, the height of a status strip.
  // In the same example the upper right ends at 393 and its strip at 418, level with the upper
  // left.
  r.upper_right = {r.upper_left.right + 13, c.top + 14, c.right - 17, r.band.bottom - 76};
  r.lower_left = {c.left + 13, r.band.bottom, x - 6, c.bottom - 14};
  r.lower_right = {r.upper_left.right + 13, r.band.bottom, c.right - 16, c.bottom - 39};
  auto below = [](Rect rect, int header) {
    rect.top += header;
    return rect;
  };
  r.pane_upper_left = below(r.upper_left, 20);
  r.pane_upper_right = below(r.upper_right, 27);
  r.pane_lower_left = below(r.lower_left, 20);
  r.pane_lower_right = below(r.lower_right, 27);
  r.status_upper = {r.upper_right.left, r.upper_right.bottom, r.upper_right.right, r.upper_right.bottom + 25};
  r.status_lower = {r.lower_right.left, r.lower_right.bottom, r.lower_right.right, r.lower_right.bottom + 25};
  return r;
}

int LimitColumn(int x, int client_width, const SplitterLimits& l) {
  // std::clamp would not do here, as it needs a lower bound no greater than the upper. A client
  // 700 wide has the upper bound 200, and the result is still 300.
  return std::max(std::min(x, client_width - l.min_right), l.min_left);
}

int LimitBand(int y, int client_height, const SplitterLimits& l) {
  return std::max(std::min(y, client_height - l.min_upper), l.min_lower);
}

// The limits are not applied to the starting position. The stored width is measured from the new
// rectangle, while the stored lower height is the constant itself.
void StartLayout(SplitterState& s, const Rect& client) {
  s.layout = RecalcLayout(kStartColumn + 6, client.Height() - 6 - kStartLowerHeight, client);
  s.upper_left_width = s.layout.upper_left.Width();
  s.lower_height = kStartLowerHeight;
}

// Because the stored sizes are not overwritten with the limited ones, a window made small and then
// large again gets its former column and band back.
void ResizeLayout(SplitterState& s, const Rect& client) {
  const int x = LimitColumn(6 + s.upper_left_width, client.Width(), s.limits);
  const int y = LimitBand(client.Height() - 25 - s.lower_height, client.Height(), s.limits);
  s.layout = RecalcLayout(x, y, client);
}

void EndColumnDrag(SplitterState& s, int x, const Rect& client) {
  s.layout = RecalcLayout(LimitColumn(x, client.Width(), s.limits), s.layout.band_y, client);
  s.upper_left_width = s.layout.upper_left.Width();
}

void EndBandDrag(SplitterState& s, int y, const Rect& client) {
  s.layout = RecalcLayout(s.layout.column_x, LimitBand(y, client.Height(), s.limits), client);
  s.lower_height = s.layout.lower_left.Height();
}

// The column runs the full height of the client, so both flags are true where it crosses the band.
SplitterHit HitSplitter(const SplitterLayoutResult& l, int x, int y) {
  return {l.column.Contains(x, y), l.band.Contains(x, y)};
}

const std::array<SplitterButtonInfo, 17>& SplitterButtons() {
  static const std::array<SplitterButtonInfo, 17> kButtons = {{
      {IDC_PC_FILTER_ALL, {188, 186, 189, 187}, "전체 파일"},
      {IDC_PC_FILTER_IMAGE, {196, 194, 197, 195}, "이미지 파일"},
      {IDC_PC_FILTER_MUSIC, {200, 198, 185, 199}, "음악 파일"},
      {IDC_PC_FILTER_GAME, {192, 190, 193, 191}, "게임 파일"},
      {IDC_LOW_FILTER_ALL, {188, 186, 189, 187}, "전체 파일"},
      {IDC_LOW_FILTER_IMAGE, {196, 194, 197, 195}, "이미지 파일"},
      {IDC_LOW_FILTER_MUSIC, {200, 198, 185, 199}, "음악 파일"},
      {IDC_LOW_FILTER_GAME, {192, 190, 193, 191}, "게임 파일"},
      {IDC_PC_RESCAN, {244, 242, 233, 243}, "재탐색"},
      {IDC_PC_NEW_FOLDER, {240, 238, 241, 239}, "새폴더 만들기"},
      {IDC_PC_DELETE, {236, 234, 237, 235}, "지우기"},
      {IDC_LOW_RESCAN, {244, 242, 233, 243}, "재탐색"},
      {IDC_LOW_NEW_FOLDER, {240, 238, 241, 239}, "새폴더 만들기"},
      {IDC_LOW_DELETE, {236, 234, 237, 235}, "지우기"},
      {IDC_COPY_TO_PC, {208, 206, 201, 207}, "선택 파일 PC로 복사하기"},
      {IDC_COPY_TO_RIGHT, {204, 202, 205, 203}, "선택 파일 SD 카드/PDA 로 복사하기"},
      {IDC_PHOTO_EDITOR, {248, 246, 245, 247}, "사진편집기 열기"},
  }};
  return kButtons;
}

// The ids come out in the order of the SplitterButtons table. Both arrays hold 17 entries and put
// does not check the bound, so a new button needs the table, both sizes and a put here changed
// together.
std::array<std::pair<int, Rect>, 17> LayoutSplitterButtons(const SplitterLayoutResult& l, const Rect& C) {
  const Rect& H = l.upper_right;
  const Rect& L = l.lower_right;
  const Rect& B = l.band;
  const int c = H.left + (H.right - H.left) / 2;
  std::array<std::pair<int, Rect>, 17> out{};
  size_t n = 0;
  auto put = [&](int id, Rect r) { out[n++] = {id, r}; };
  const int tab_x[4] = {C.right - 309, C.right - 240, C.right - 171, C.right - 101};
  // Adding i to the first id relies on the enum keeping each filter group, and each group of three
  // folder buttons, consecutive and in this order.
  for (int i = 0; i < 4; ++i) put(IDC_PC_FILTER_ALL + i, RectAt(tab_x[i], H.top + 5, 69, 16));
  for (int i = 0; i < 4; ++i) put(IDC_LOW_FILTER_ALL + i, RectAt(tab_x[i], L.top + 5, 69, 16));
  for (int i = 0; i < 3; ++i) put(IDC_PC_RESCAN + i, RectAt(H.left + 5 + 21 * i, H.top + 5, 20, 19));
  for (int i = 0; i < 3; ++i) put(IDC_LOW_RESCAN + i, RectAt(L.left + 5 + 21 * i, L.top + 5, 20, 19));
  // The copy buttons sit around the middle of the upper right pane: with c = 623 they cover 596 to
  // 623 and 634 to 661.
  put(IDC_COPY_TO_PC, RectAt(c - 27, B.top + 14, 27, 19));
  put(IDC_COPY_TO_RIGHT, RectAt(c + 11, B.top + 14, 27, 19));
  put(IDC_PHOTO_EDITOR, RectAt(C.right - 72, B.top + 14, 62, 20));
  return out;
}

const std::array<SkinPiece, 18>& SplitterSkinPieces() {
  static const std::array<SkinPiece, 18> kPieces = {{
      {265, 647, 27}, {221, 87, 25}, {222, 1, 25}, {223, 4, 25}, {218, 126, 25}, {219, 1, 25},
      {220, 4, 25}, {229, 16, 14}, {232, 16, 14}, {227, 16, 14}, {230, 16, 14}, {224, 3, 14},
      {225, 3, 14}, {226, 13, 242}, {228, 16, 3}, {231, 16, 3}, {253, 910, 23}, {255, 647, 25},
  }};
  return kPieces;
}

int StatusLineForSide(int wparam) {
  if (wparam == 2) return 0;
  if (wparam == 4 || wparam == 6) return 1;
  return -1;
}

}  // namespace velor::datadeck
