// The main window's decisions, without a window: the command line, the saved
// position, the caption text, the places of the caption buttons and the
// splitter, the corner hit test and the size limits. The wx frame only asks
// these and moves its windows accordingly; tests call them directly.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velor::datadeck {

// A window rectangle as the frame reasons about it (right and bottom exclusive).
struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  bool operator==(const Rect&) const = default;
};
inline Rect RectAt(int x, int y, int w, int h) { return {x, y, x + w, y + h}; }

constexpr int kMinFrameWidth = 926;
constexpr int kMinFrameHeight = 650;

// The start-up command line. The caller hands it over as one argument, and a
// caller that quotes it leaves the quotes in: `"V_SUITE|123"` reads 123.
struct DatadeckCommandLine {
  bool has_token = false;  // without V_SUITE the program ends without a window
  int32_t caller = 0;      // _wtoi of the text after the first '|'; 0 when none
};
DatadeckCommandLine ParseDatadeckCommandLine(const std::vector<std::string>& args);

// Section and keys of the saved position in StartdeckConfig.ini; the height
// key keeps its historic spelling, which stored files carry.
inline constexpr const char* kPositionSection = "POSITION";
inline constexpr const char* kKeyX = "DATAMANAGER_X";
inline constexpr const char* kKeyY = "DATAMANAGER_Y";
inline constexpr const char* kKeyWidth = "DATAMANAGER_WIDTH";
inline constexpr const char* kKeyHeight = "DATAMANAGER_HIEGHT";

struct SavedPosition {
  bool centred = true;  // centre at the frame's current (minimum) size
  Rect rect;            // when not centred: the place, sizes raised to the minimum
};
// Reads the four keys (default "-1", at most 19 characters each, each at most
// 2^24); a negative X or Y centres the window and leaves the size keys unread.
// The window fits the place into the screen's work area.
SavedPosition LoadWindowPosition(const std::filesystem::path& settings);
// Writes the normal-position rectangle; only the caption's close button calls it.
bool SaveWindowPosition(const std::filesystem::path& settings, const Rect& normal);

// "( v. 1300, 5, 2 )" from the FileVersion text "1300, 5, 2, 9": the text
// without its last three characters.
std::string CaptionText(std::string_view file_version_text);
// The version box's text: two lines on the maker and "Version :<text>".
std::string VersionBoxText(std::string_view file_version_text);

// The skin's frame metrics (system sizing frame less one), fixed so that every
// run looks the same.
struct FrameMetrics {
  int fx = 3;  // FX
  int fy = 3;  // FY
};

// Caption button ids and their four pictures (in the button's order: normal,
// pressed, hover, disabled) with the tooltip strings.
enum CaptionButtonId : int { IDC_MINIMIZE = 70001, IDC_MAXIMIZE = 70002, IDC_CLOSE = 70003, IDC_HELP = 70019 };
struct CaptionButtonPlaces {
  Rect help, minimize, maximize, close;
};
// Each 22 x 23, from x0 = window width - 112 at y = 8 - FY.
CaptionButtonPlaces LayoutCaptionButtons(int window_width, const FrameMetrics& m);
// The maximise button's pictures follow the window's state.
std::array<int, 4> MaximizeButtonBitmaps(bool maximized);

// Where the splitter goes in the frame's client area.
Rect GetSplitterRect(int client_width, int client_height, const FrameMetrics& m, bool vista);

// Hit-test answers the frame gives.
enum HitTest : int {
  HTCLIENT = 1, HTCAPTION = 2, HTLEFT = 10, HTRIGHT = 11, HTTOP = 12, HTTOPLEFT = 13, HTTOPRIGHT = 14,
  HTBOTTOM = 15, HTBOTTOMLEFT = 16, HTBOTTOMRIGHT = 17
};
// 10 x 10 squares in the client rectangle's corners resize; any other free
// client point (default HTCLIENT) drags the window; other answers stay.
int FrameHitTest(int x, int y, const Rect& client, int default_answer);

// The edge being dragged, as WM_SIZING names it.
enum SizingEdge : int { WMSZ_LEFT = 1, WMSZ_RIGHT, WMSZ_TOP, WMSZ_TOPLEFT, WMSZ_TOPRIGHT, WMSZ_BOTTOM, WMSZ_BOTTOMLEFT, WMSZ_BOTTOMRIGHT };
// Too narrow: right = left + 926; too low: bottom = top + 650, whichever edge is dragged.
Rect ApplySizingLimits(Rect r);

// The window region's round rectangle for a client size.
Rect WindowRegionRect(int client_width, int client_height, const FrameMetrics& m);

// Edit commands of the menu and the pane messages they send to the focused pane.
enum PaneIndex : int { kPaneNone = 0, kPanePcTree = 1, kPanePcList = 2, kPaneCardTree = 3, kPaneCardList = 4, kPaneHandheldList = 6 };
constexpr uint32_t WM_USER = 0x0400;
constexpr uint32_t WM_PANE_COPY = WM_USER + 3001;
constexpr uint32_t WM_PANE_CUT = WM_USER + 3002;
constexpr uint32_t WM_PANE_PASTE = WM_USER + 3003;
constexpr uint32_t WM_PANE_DELETE = WM_USER + 3004;
constexpr uint32_t WM_PANE_NEW_FOLDER = WM_USER + 3005;
constexpr uint32_t WM_PANE_SELECT_ALL = WM_USER + 3006;
constexpr uint32_t WM_PANE_RENAME = WM_USER + 3007;
constexpr uint32_t WM_OPEN_PHOTO_EDITOR = WM_USER + 3012;
// The pane message of an edit command (32795..32801), 0 for other commands.
uint32_t PaneMessageForCommand(int command);

}  // namespace velor::datadeck
