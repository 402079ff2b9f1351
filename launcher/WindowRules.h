// The decisions of the launcher's windows that do not need a window: the
// start-up rule, the keys of the main window, the tray icon's callback, the
// window skin's device picture and the message box's geometry. The windows
// (LauncherFrame, TrayIcon, FrameSkin, LauncherMessageBox) act on them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velor {
struct _NAVILIST;
}

namespace velor::launcher {

// Control and command ids of the main window.
enum LauncherId : int {
  IDC_MINIMIZE = 501, IDC_CLOSE = 502,
  IDC_SETTINGS = 2001, IDC_MEMBER_HOME = 2003, IDC_EDIT_MEMBER = 2004,
  IDC_START_MAPWRIGHT = 2006, IDC_START_CAMWARDEN = 2007, IDC_CHANGE_DEVICE = 2009,
  IDC_LOGOUT = 2015, IDC_LOGIN = 2016, IDC_JOIN = 2017,
  IDC_SAVE_ID = 2020, IDC_SAVE_PASSWORD = 2021, IDC_AUTO_LOGIN = 2036,
  IDC_STOCKROOM_FIRMWARE = 2039, IDC_STOCKROOM_CONTENTS = 2040,
  IDC_ID_EDIT = 3002, IDC_PASSWORD_EDIT = 3003, IDC_AD_VIEW = 6001,
  ID_MENU_OPEN = 32773, ID_MENU_EXIT = 32774, ID_MENU_MAPWRIGHT = 32782, ID_MENU_USER_CHOICE = 32783,
  ID_MENU_FIRMWARE = 32784, ID_MENU_CONTENTS = 32785, ID_MENU_DATADECK = 32786, ID_MENU_PHOTO = 32787,
  ID_MENU_MINIMIZE = 32789, ID_MENU_CAMWARDEN = 32791,
};

// Timers of the main window: the pending login, the close and logout lock.
constexpr int kLoginPendingTimer = 1000;
constexpr int kLockOutTimer = 1008;
constexpr int kLockOutTicks = 6;  // the tick that unlocks

// Start-up: run, end silently (no suite token), or raise the running
// launcher and end. The token is searched case-sensitively anywhere in the
// command line after the program name.
enum class StartDecision { kRun, kEndSilently, kActivateRunning };
StartDecision DecideStart(bool first_instance, std::string_view command_line);

// A key pressed in the main window: where the focus goes (0: nowhere new),
// whether the login runs. The key is passed on in every case.
enum : int { kKeyTab = 9, kKeyEnter = 13 };
struct KeyStep {
  int next_focus = 0;
  bool login = false;
};
KeyStep FrameKeyDown(int focus_id, int key);

// The tray icon's callback (wParam the icon id, lParam's low word the mouse
// message): what to do and the result to return.
constexpr int kTrayIconId = 252;
constexpr uint32_t kTrayCallbackMessage = 0x0400 + 15;
enum : uint32_t { kWmLButtonUp = 0x0202, kWmLButtonDblClk = 0x0203, kWmRButtonDown = 0x0204, kWmRButtonUp = 0x0205,
                  kWmMouseMove = 0x0200 };
enum class TrayAction { kNone, kShowMenu, kSendDefaultCommand };
struct TrayCallbackStep {
  TrayAction action = TrayAction::kNone;
  int64_t result = 0;
};
TrayCallbackStep TrayCallback(int icon_id, uint64_t wparam, int64_t lparam);

// The quick menu: commands and captions in menu order (0: a separator).
struct QuickMenuItem {
  int command;
  const char* caption;
};
const std::vector<QuickMenuItem>& QuickMenu();

// The window skin's device picture: a bitmap resource, a picture file, or
// nothing. The device texts change only for a picture file.
constexpr int kEndServicePicture = 340;
constexpr int kNoDevicePicture = 447;
struct DevicePicture {
  int resource = 0;           // 0: none
  std::string file;           // "" : none
  bool replace_texts = false; // the name and code texts become the device's
};
// A device's product picture, ProductImages/<Name>_L.bmp under the program
// folder (which ends with a separator); "" for a name that could leave the
// picture folder. The fall-back is ProductImages/NOIMAGE_L.bmp.
std::string DevicePictureFile(const std::string& program_folder, const std::string& name);
std::string FallbackPictureFile(const std::string& program_folder);
// `file_exists` tells whether a picture file is there.
DevicePicture ChooseDevicePicture(bool logged_in, const _NAVILIST* device, int32_t member_device_count,
                                  const std::string& program_folder, bool (*file_exists)(const std::string&));

// The launcher's message box: kinds 0 (OK), 1 (yes, no) and 2 (OK, retry),
// picture flag 1 the card-reader guide.
enum : int { IDC_LMB_OK = 1001, IDC_LMB_YES = 6501, IDC_LMB_NO = 6502, IDC_LMB_RETRY = 6503, IDC_LMB_GUIDE = 1004,
             IDC_LMB_TEXT = 1205 };
constexpr size_t kMeasuredChars = 520;
// The longest of the first 520 characters' lines (a later line wins only
// when strictly longer), with its line break, and the line count.
struct MeasuredText {
  std::string longest_line;
  int lines = 1;
};
MeasuredText MeasureMessageText(const std::string& text);
struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};
struct LauncherBoxLayout {
  int width = 0, height = 0;
  bool text_shown = true;
  Rect text;
  std::vector<std::pair<int, Rect>> buttons;  // shown controls by id
};
// `longest_px`: the pixel width of the longest line. The text keeps
// kBoxTextSideMargin pixels from each side of the box.
constexpr int kBoxTextSideMargin = 16;
LauncherBoxLayout LayoutLauncherBox(int kind, int picture, int lines, int longest_px);
int LauncherBoxResult(int command);  // -1: the command does not end the box

}  // namespace velor::launcher
