// The decisions of Camwarden's windows, without wx: what the main window
// shows for a dashcam (OnShowVersions), the completion panel's sentence for a
// result code, the device strip's geometry, and the addresses the window may
// open. The windows (dashcam/ui/) only show what these return.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dashcam/DashcamRecords.h"

namespace velor::camwarden {

constexpr uint32_t WM_CREATE_RESULT_CHILD = 0x0400 + 300;
constexpr uint32_t WM_RUN_INSTALLER = 0x0400 + 302;
constexpr uint32_t WM_TASK_FINISHED = 0x0400 + 4001;
constexpr uint32_t WM_WAIT_CLOSE = 0x0400 + 4000;
constexpr uint32_t WM_WAIT_START = 0x0400 + 4002;
constexpr uint32_t WM_SHOW_VERSIONS = 0x0400 + 4004;

inline constexpr const char* kNoInfo = "정보 없음";
inline constexpr const char* kNoInfoShort = "정보없음";
inline constexpr const char* kStatusNeeded = "최신 업그레이드가 필요합니다.";
inline constexpr const char* kStatusCurrent = "최신 버전 입니다.";
inline constexpr const char* kServerTrouble =
    "서버와의 통신 장애가 발생하였습니다.\r\n잠시 후 다시 시도해 주세요.\r\n\r\n 가능성이 높은 원인:\r\n\r\n  1. "
    "인터넷에 연결되어 있지 않음\r\n  2. 웹 사이트에 문제 발생";
inline constexpr const char* kStopQuestion = "다운로드를 중지하시겠습니까?";
inline constexpr const char* kHelpPage = "/_Menu/customer/Manager_Guide_Main.asp";
inline constexpr const char* kAdPage = "/_Menu/Datadeck/Note/AutoPopUpManager.asp";
inline constexpr const char* kAdId = "QY3162";

// The device name as the window's first text shows it (ZN_K7 and ZR4
// renamed), and as the versions step shows it (MIRA as well).
std::string FirstDeviceName(const std::string& name);
std::string DeviceDisplayName(const std::string& name);

// What OnShowVersions shows for the stored download information and the
// card's values.
struct VersionsView {
  enum class Row { kUnavailable, kCurrent, kOffered };
  std::string device_name;
  bool viewer_enabled = false;
  std::string latest_upgrade;  // empty: the previous text stays
  Row firmware = Row::kCurrent;  // never kUnavailable
  std::string status;
  bool download_enabled = false;
  std::string firmware_version, firmware_date;
  std::string current_firmware;
  std::string current_safety;     // empty: the previous text stays
  bool clear_read_date_flag = false;
  Row safety = Row::kUnavailable;
  std::string safety_version, safety_date;
  bool guides_enabled = true;
};
VersionsView DecideVersions(const _BLACKBOXDOWNLOADINFO& server, const _CARDSETUPINFO& card, int32_t read_date_flag);
// "13.05.02" → "2013-05-02"; "" stays "".
std::string SafetyDateText(const std::string& version);

// The completion panel's texts for a result code.
struct CompletionText {
  std::string message;
  bool one_line = false;     // the message moves to one line
  bool code_shown = false;
  bool code_changed = false;  // false: the code line keeps its text
  std::string code_text;
};
CompletionText CompletionFor(int32_t code, bool viewer_wanted);

// The device strip: rows of 134 pixels, a button 14 in from the left and 11
// down in its row, separators between rows; at most 500 dashcams are shown.
struct StripGeometry {
  static constexpr int kRowHeight = 134;
  static constexpr int kMaxRows = 500;
  static constexpr int kFirstId = 6024;
  struct Row {
    int id;
    int x, y, width, height;  // the button's rectangle before its picture sizes it
  };
  std::vector<Row> rows;
  std::vector<int> separators_y;  // from x 30 to 148
  int scroll_width = 0, scroll_height = 0;
};
StripGeometry LayoutStrip(size_t dashcams, int client_width, int view_width = 195);
// The four picture files of a model: _L, _S, _L, _M in ProductImages.
std::vector<std::string> StripPictureFiles(const std::string& program_folder, const std::string& model);

// Whether a server's address may open in the desktop's browser: http(s)
// only.
bool IsWebAddress(const std::string& url);

}  // namespace velor::camwarden
