#include "datamanager/frame/FrameCore.h"

#include <algorithm>

#include "common/platform/profile.h"
#include "common/platform/text.h"

namespace velor::datadeck {

namespace profile = velor::platform::profile;

DatadeckCommandLine ParseDatadeckCommandLine(const std::vector<std::string>& args) {
  // The command line after the program name, as one text.
  std::string line;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) line += ' ';
    line += args[i];
  }
  DatadeckCommandLine result;
  result.has_token = line.find("V_SUITE") != std::string::npos;
  const size_t bar = line.find('|');
  // Without a bar the whole line is read, which gives 0 for a line that
  // starts with the token.
  result.caller = velor::text::WToI(bar == std::string::npos ? std::string_view(line)
                                                                 : std::string_view(line).substr(bar + 1));
  return result;
}

namespace {
// Far beyond any screen, small enough that a place and a size add up: the
// window fits what it reads into the screen's work area.
constexpr int32_t kMaxSavedCoordinate = 1 << 24;

int32_t ReadPositionKey(const std::filesystem::path& settings, const char* key) {
  // A 20-unit buffer, as the window reads it: at most 19 characters.
  return std::min(velor::text::WToI(profile::GetString(settings, kPositionSection, key, "-1", 20)),
                  kMaxSavedCoordinate);
}
}  // namespace

SavedPosition LoadWindowPosition(const std::filesystem::path& settings) {
  SavedPosition pos;
  const int32_t x = ReadPositionKey(settings, kKeyX);
  const int32_t y = ReadPositionKey(settings, kKeyY);
  if (x < 0 || y < 0) return pos;
  const int32_t w = ReadPositionKey(settings, kKeyWidth);
  const int32_t h = ReadPositionKey(settings, kKeyHeight);
  pos.centred = false;
  pos.rect = RectAt(x, y, std::max(w, kMinFrameWidth), std::max(h, kMinFrameHeight));
  return pos;
}

bool SaveWindowPosition(const std::filesystem::path& settings, const Rect& normal) {
  bool ok = true;
  auto put = [&](const char* key, int value) {
    ok = profile::WriteString(settings, kPositionSection, key, std::to_string(value)) && ok;
  };
  put(kKeyX, normal.left);
  put(kKeyY, normal.top);
  put(kKeyWidth, normal.Width());
  put(kKeyHeight, normal.Height());
  return ok;
}

std::string CaptionText(std::string_view file_version_text) {
  // Cut by UTF-16 units, never inside a character; a text of three units or
  // fewer leaves nothing.
  const size_t n = velor::text::Utf16Length(file_version_text);
  const std::string kept = n > 3 ? velor::text::CutUtf16(file_version_text, n - 3 + 1) : std::string();
  return "( v. " + kept + " )";
}

std::string VersionBoxText(std::string_view file_version_text) {
  return "Velor Systems Co., Ltd.\r\nhttps://www.velor.co.kr\r\nVersion :" + std::string(file_version_text);
}

CaptionButtonPlaces LayoutCaptionButtons(int window_width, const FrameMetrics& m) {
  const int x0 = window_width - 112;
  const int y = 8 - m.fy;
  return {RectAt(x0, y, 22, 23), RectAt(x0 + 24, y, 22, 23), RectAt(x0 + 50, y, 22, 23), RectAt(x0 + 75, y, 22, 23)};
}

std::array<int, 4> MaximizeButtonBitmaps(bool maximized) {
  return maximized ? std::array<int, 4>{146, 144, 147, 145} : std::array<int, 4>{138, 136, 139, 137};
}

Rect GetSplitterRect(int client_width, int client_height, const FrameMetrics& m, bool vista) {
  return RectAt(8 - m.fx, vista ? 61 : 65, client_width - (vista ? 1 : 10), client_height - (vista ? 87 : 99));
}

int FrameHitTest(int x, int y, const Rect& c, int default_answer) {
  const bool left = x >= c.left && x < c.left + 10;
  const bool right = x >= c.right - 10 && x < c.right;
  const bool top = y >= c.top && y < c.top + 10;
  const bool bottom = y >= c.bottom - 10 && y < c.bottom;
  if (top && left) return HTTOPLEFT;
  if (top && right) return HTTOPRIGHT;
  if (bottom && left) return HTBOTTOMLEFT;
  if (bottom && right) return HTBOTTOMRIGHT;
  return default_answer == HTCLIENT ? HTCAPTION : default_answer;
}

Rect ApplySizingLimits(Rect r) {
  if (r.Width() < kMinFrameWidth) r.right = r.left + kMinFrameWidth;
  if (r.Height() < kMinFrameHeight) r.bottom = r.top + kMinFrameHeight;
  return r;
}

Rect WindowRegionRect(int client_width, int client_height, const FrameMetrics& m) {
  return RectAt(0, 0, client_width + 2 * m.fx + 1, client_height + 2 * m.fy + 1);
}

uint32_t PaneMessageForCommand(int command) {
  switch (command) {
    case 32795: return WM_PANE_COPY;
    case 32796: return WM_PANE_PASTE;
    case 32797: return WM_PANE_CUT;
    case 32798: return WM_PANE_DELETE;
    case 32799: return WM_PANE_RENAME;
    case 32800: return WM_PANE_NEW_FOLDER;
    case 32801: return WM_PANE_SELECT_ALL;
    default: return 0;
  }
}

}  // namespace velor::datadeck
