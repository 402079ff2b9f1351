#include "launcher/LauncherMessageBox.h"

#include <algorithm>

#include "common/platform/text.h"
#include "launcher/WindowRules.h"

namespace velor::launcher {
namespace {

// Picture 301, the launcher's paper, is stretched over the box and its text:
// in the launcher's skin the kit's paper id names the frame's bottom edge.
constexpr int kLauncherBoxPaper = 301;

std::string WithoutBreak(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// The kit's button ids for the launcher's: the results are the same
// (0 OK and yes, 1 no, 2 retry).
int KitId(int launcher_id) {
  switch (launcher_id) {
    case IDC_LMB_OK: return ui::IDC_MB_OK;
    case IDC_LMB_YES: return ui::IDC_MB_YES;
    case IDC_LMB_NO: return ui::IDC_MB_NO;
    case IDC_LMB_RETRY: return ui::IDC_MB_RETRY;
    case IDC_LMB_GUIDE: return ui::IDC_MB_GUIDE;
    default: return 0;
  }
}

}  // namespace

ui::MessageBoxLayout LauncherMessageBoxLayout(int kind, int picture, const std::string& text,
                                              const ui::LineWidth& line_width) {
  if (kind < 0 || kind > 2) kind = 0;
  const MeasuredText measured = MeasureMessageText(text);
  // The box is as wide as its widest line in pixels: the line with the most
  // characters is not always the widest, and a wider one would be cut.
  // Lines are measured down to the tallest text the box takes: a server's
  // text may run to thousands of lines, which no box shows.
  constexpr int kMaxRows = ui::kMaxMessageTextHeight / 13;
  int px = line_width(WithoutBreak(measured.longest_line));
  int rows = 0;
  for (const std::string& line : text::Split(text, '\n')) {
    const int w = line_width(WithoutBreak(line));
    px = std::max(px, w);
    // Overlong lines wrap at the widest text: count their extra rows.
    rows += std::max(1, (w + ui::kMaxMessageTextWidth - 1) / ui::kMaxMessageTextWidth);
    if (rows >= kMaxRows) break;
  }
  int lines = measured.lines;
  if (px > ui::kMaxMessageTextWidth) {
    lines = std::min(rows, kMaxRows);
    px = ui::kMaxMessageTextWidth;
  }
  const LauncherBoxLayout l = LayoutLauncherBox(kind, picture, lines, px);
  ui::MessageBoxLayout out;
  out.box = wxSize(l.width, l.height);
  out.text_shown = l.text_shown;
  out.background_bitmap = kLauncherBoxPaper;
  // The launcher's own frame and logo: in its skin the kit's ids name its
  // check boxes, its 확인 button and its close button.
  out.frame_bitmaps = {328, 329, 330, 331, 332, 333, 334, 335};
  out.logo_bitmap = 424;
  // The launcher's own button faces (in its skin the kit's ids are other
  // pictures or none).
  out.button_bitmaps = {429, 326, 327};
  out.guide_bitmaps = {351, 352, 353};
  out.text = wxRect(l.text.x, l.text.y, l.text.w, l.text.h);
  if (picture == 1) {
    out.picture_bitmap = 437;
    out.picture_pos = wxPoint(63, 1);
  }
  for (const auto& [id, r] : l.buttons) out.controls.emplace_back(KitId(id), wxRect(r.x, r.y, r.w, r.h));
  return out;
}

void InstallLauncherMessageBox() { ui::SetMessageBoxLayoutRule(&LauncherMessageBoxLayout); }

}  // namespace velor::launcher
