/*
 * Holds the message box's button table and computes its layout and its answers without touching a
 * window. A caller maps the suite's kind to a box kind, measures the text with the help of
 * LongestLine and MessageBoxTextHeight, and passes the numbers to LayoutDatadeckMessageBox. The id
 * of a pressed button then goes through MessageBoxButtonResult together with the same kind.
 */
#include "datamanager/frame/MessageBoxTable.h"

#include <algorithm>

#include "common/platform/text.h"
#include "common/service/MessageBox.h"

namespace velor::datadeck {

const std::array<MessageBoxButtonInfo, 7>& MessageBoxButtons() {
  static const std::array<MessageBoxButtonInfo, 7> kButtons = {{
      {IDC_DD_MB_YES, "예", {313, 314, 315, 316}},
      {IDC_DD_MB_NO, "아니오", {317, 318, 319, 321}},
      {IDC_DD_MB_RETRY, "재시도", {324, 322, 323, 325}},
      {IDC_DD_MB_CLOSE, "닫기", {328, 326, 327, 329}},
      {IDC_DD_MB_OK, "확인", {308, 312, 309, 310}},
      {IDC_DD_MB_GUIDE, "연결방법확인", {307, 307, 307, 307}},
      {IDC_DD_MB_CANCEL, "취소", {341, 342, 343, 344}},
  }};
  return kButtons;
}

// The case labels are the suite's enumerators and the returned names this namespace's own, so the
// two enums need not share their numbers. An unlisted kind becomes a plain OK box.
int DatadeckBoxKind(int suite_kind) {
  switch (suite_kind) {
    case velor::kMbYesNo: return kMbYesNo;
    case velor::kMbRetryNo: return kMbRetryCancel;
    case velor::kMbOkCancel: return kMbOkCancel;
    default: return kMbOk;
  }
}

int MessageBoxButtonResult(int id, int kind) {
  switch (id) {
    case IDC_DD_MB_YES: return 0;
    case IDC_DD_MB_NO: return 1;
    case IDC_DD_MB_RETRY: return 2;
    // Closing counts as the negative answer where the kind has one; in the other kinds it answers
    // 0, as OK does.
    case IDC_DD_MB_CLOSE: return kind == kMbYesNo || kind == kMbRetryCancel || kind == kMbOkCancel ? 1 : 0;
    case IDC_DD_MB_OK: return 0;
    case IDC_DD_MB_CANCEL: return 1;
    default: return -1;
  }
}

std::string CutMessageText(std::string_view text) {
  return velor::text::CutUtf16(text, 521);
}

int MessageBoxTextHeight(std::string_view text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n')) * 12 + 12;
}

std::string LongestLine(std::string_view text) {
  std::string_view best;
  size_t best_len = 0;
  size_t start = 0;
  // The test is <= so that an empty text or an empty last line is still visited; start = end + 1
  // then passes the size and ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Lengths are compared in UTF-16 units, not bytes: a Hangul syllable takes three bytes in
    // UTF-8 but counts as one. Of equally long lines the first is kept.
    const size_t len = velor::text::Utf16Length(line);
    if (len > best_len) {
      best = line;
      best_len = len;
    }
    start = end + 1;
  }
  return std::string(best);
}

Rect DatadeckMessageBoxLayout::Button(int id) const {
  for (const auto& [bid, r] : buttons)
    if (bid == id) return r;
  return {};
}

DatadeckMessageBoxLayout LayoutDatadeckMessageBox(int kind, int picture, int text_height, int line_width) {
  DatadeckMessageBoxLayout l;
  if (picture != 1 && picture != 2) {
    // Both formulas meet their minimum without a jump: a line of 268 gives 268 + 32 = 300, a text
    // height of 18 gives 18 + 117 = 135.
    l.width = line_width < 268 ? 300 : line_width + 32;
    l.height = text_height < 18 ? 135 : text_height + 117;
    l.text_shown = true;
    l.text = RectAt(l.width / 2 - line_width / 2, 54, line_width, text_height);
  }
  if (kind == kMbNotice) return l;  // no buttons at all
  const int W = l.width, H = l.height;
  auto add = [&](int id, Rect r) { l.buttons.emplace_back(id, r); };
  if (picture == 1) add(IDC_DD_MB_GUIDE, RectAt(288, 91, 103, 16));
  add(IDC_DD_MB_CLOSE, RectAt(W - 38, 0, 23, 32));
  // The kinds with two buttons, left and right of the middle; the others OK alone.
  struct Pair {
    int kind, left, right;
  };
  static constexpr Pair kPairs[] = {{kMbYesNo, IDC_DD_MB_YES, IDC_DD_MB_NO},
                                    {kMbOkRetry, IDC_DD_MB_OK, IDC_DD_MB_RETRY},
                                    {kMbRetryCancel, IDC_DD_MB_RETRY, IDC_DD_MB_CANCEL},
                                    {kMbOkCancel, IDC_DD_MB_OK, IDC_DD_MB_CANCEL}};
  for (const Pair& p : kPairs)
    if (p.kind == kind) {
      // In a box 300 wide the pair covers 62 to 148 and 152 to 238, which leaves 4 pixels around
      // the middle at 150.
      add(p.left, RectAt(W / 2 - 88, H - 48, 86, 27));
      add(p.right, RectAt(W / 2 + 2, H - 48, 86, 27));
      return l;
    }
  add(IDC_DD_MB_OK, RectAt(W / 2 - 43, H - 48, 86, 27));
  return l;
}

}  // namespace velor::datadeck
