// The splitter's geometry as pure functions: the two-by-two grid of panes with
// the column divider and the band between the rows, the limits of a drag and
// of a resize, and the places of its buttons. The splitter window keeps a
// SplitterState and asks these for every layout.
#pragma once

#include <array>
#include <string>
#include <utility>

#include "datamanager/frame/FrameCore.h"

namespace velor::datadeck {

struct SplitterLimits {
  int min_left = 300, min_right = 500, min_upper = 150, min_lower = 150;
};

constexpr int kDividerWidth = 13;
constexpr int kBandHeight = 51;
constexpr int kStartColumn = 250;
constexpr int kStartLowerHeight = 250;

struct SplitterLayoutResult {
  int column_x = 0;    // the column divider's centre
  int band_y = 0;      // the band's centre
  Rect column, band;   // the divider and the band
  Rect upper_left, upper_right, lower_left, lower_right;  // header strips included
  // Where each pane window goes (its rectangle less its header).
  Rect pane_upper_left, pane_upper_right, pane_lower_left, pane_lower_right;
  Rect status_upper, status_lower;  // the lists' status strips, below their rectangles
};

// RecalcLayout for column x and band centre y in the client rectangle.
SplitterLayoutResult RecalcLayout(int x, int y, const Rect& client);

// Limits of a drag position: x at most width - right, then at least left (the
// upper bound first, so that a narrow window keeps the left limit).
int LimitColumn(int x, int client_width, const SplitterLimits& l);
int LimitBand(int y, int client_height, const SplitterLimits& l);

// What the splitter remembers between layouts.
struct SplitterState {
  SplitterLimits limits;
  int upper_left_width = 0;              // after the start or the last column drag
  int lower_height = kStartLowerHeight;  // after the start or the last band drag
  SplitterLayoutResult layout;
};

// The starting layout (creation and every pane swap).
void StartLayout(SplitterState& s, const Rect& client);
// A resize: the column at 6 + the stored width, the band at height - 25 - the
// stored lower height, both limited; the stored values stay.
void ResizeLayout(SplitterState& s, const Rect& client);
// The end of a column drag at x (limited), band unchanged; stores the width.
void EndColumnDrag(SplitterState& s, int x, const Rect& client);
// The end of a band drag at y (limited), column unchanged; stores the height.
void EndBandDrag(SplitterState& s, int y, const Rect& client);

// Hits of a press or a move on the splitter.
struct SplitterHit {
  bool column = false, band = false;
};
SplitterHit HitSplitter(const SplitterLayoutResult& l, int x, int y);

// The splitter's buttons: ids, pictures, tooltips and commands.
enum SplitterButtonId : int {
  IDC_PC_FILTER_ALL = 70004, IDC_PC_FILTER_IMAGE, IDC_PC_FILTER_MUSIC, IDC_PC_FILTER_GAME,
  IDC_PC_RESCAN, IDC_PC_NEW_FOLDER, IDC_PC_DELETE,
  IDC_LOW_FILTER_ALL, IDC_LOW_FILTER_IMAGE, IDC_LOW_FILTER_MUSIC, IDC_LOW_FILTER_GAME,
  IDC_LOW_RESCAN, IDC_LOW_NEW_FOLDER, IDC_LOW_DELETE,
  IDC_PHOTO_EDITOR = 70018,
  IDC_COPY_TO_PC = 80006, IDC_COPY_TO_RIGHT = 80007,
};
struct SplitterButtonInfo {
  int id;
  std::array<int, 4> bitmaps;
  const char* tooltip;
};
const std::array<SplitterButtonInfo, 17>& SplitterButtons();

// Every button's place for a layout, by id.
std::array<std::pair<int, Rect>, 17> LayoutSplitterButtons(const SplitterLayoutResult& l, const Rect& client);

// The 18 skin pieces in loading order, with the sizes the painting assumes.
struct SkinPiece {
  int id, width, height;
};
const std::array<SkinPiece, 18>& SplitterSkinPieces();

constexpr uint32_t WM_APP = 0x8000;
constexpr uint32_t WM_STATUS_TEXT = WM_APP + 0x1004;
constexpr uint32_t WM_REQUEST_PHOTO_EDITOR = WM_APP + 0x1005;

// The side a WM_STATUS_TEXT names: 0 upper (2), 1 lower (4 or 6), -1 ignored.
int StatusLineForSide(int wparam);

}  // namespace velor::datadeck
