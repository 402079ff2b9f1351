// Datadeck's message box as a table: its kinds, buttons, pictures and the
// geometry of the box for a measured text. The box window places its controls
// from this and paints its frame pieces at these ids.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "datamanager/frame/FrameCore.h"

namespace velor::datadeck {

// Kinds 4 and 5 are the device link's questions: a retry or a go-ahead that
// the user may also cancel.
enum MessageBoxKind : int { kMbOk = 0, kMbYesNo = 1, kMbOkRetry = 2, kMbNotice = 3, kMbRetryCancel = 4, kMbOkCancel = 5 };
enum MessageBoxButtonId : int {
  IDC_DD_MB_CLOSE = 1015, IDC_DD_MB_OK = 1016, IDC_DD_MB_YES = 1017, IDC_DD_MB_NO = 1018,
  IDC_DD_MB_RETRY = 1019, IDC_DD_MB_GUIDE = 1020, IDC_DD_MB_TEXT = 1021, IDC_DD_MB_CANCEL = 1022,
};

struct MessageBoxButtonInfo {
  int id;
  const char* caption;
  std::array<int, 4> bitmaps;
};
const std::array<MessageBoxButtonInfo, 7>& MessageBoxButtons();

// The box kind that shows a question of the suite's kind (common/service's
// MessageBoxKind): the answers are the suite's, 0 OK or yes, 1 no or
// cancel, 2 retry. The suite's retry question offers Retry and Cancel.
int DatadeckBoxKind(int suite_kind);

// The result a button gives in a kind; -1 for the guide button, which leaves the box open.
int MessageBoxButtonResult(int id, int kind);

// At most 520 characters of a message are kept.
std::string CutMessageText(std::string_view text);
// 12 pixels a line: line feeds x 12 + 12.
int MessageBoxTextHeight(std::string_view text);
// The longest line (lines end at a line feed).
std::string LongestLine(std::string_view text);

struct DatadeckMessageBoxLayout {
  int width = 417, height = 212;
  bool text_shown = false;
  Rect text;
  std::vector<std::pair<int, Rect>> buttons;  // shown buttons with their places
  Rect Button(int id) const;                   // empty when hidden
};
// picture 1 or 2: 417 x 212 and the picture carries the message; none: the
// box fits the text (line width + 32, at least 300 below 268; text height +
// 117, 135 below 18).
DatadeckMessageBoxLayout LayoutDatadeckMessageBox(int kind, int picture, int text_height, int line_width);

// Frame pieces and the places DrawFrame paints them.
enum MessageBoxPiece : int {
  IDB_DD_MB_BACKGROUND = 303, IDB_DD_MB_PICTURE_GUIDE = 305, IDB_DD_MB_PICTURE_2 = 306,
  IDB_DD_MB_TITLE = 330, IDB_DD_MB_TOP = 331, IDB_DD_MB_BL = 332, IDB_DD_MB_BOTTOM = 333,
  IDB_DD_MB_BR = 334, IDB_DD_MB_LEFT = 335, IDB_DD_MB_TL = 336, IDB_DD_MB_RIGHT = 337, IDB_DD_MB_TR = 338,
};
constexpr int kMessageBoxLeftSide = 16;
constexpr int kMessageBoxRightSide = 15;

}  // namespace velor::datadeck
