// The contents manager's wait dialog without its window (CDlgWait): its
// looks and texts by mode and the worker that prepares the run. In mode 1
// the worker fetches the member's device list; in any other mode it only
// waits a second. It never touches the window: it posts WM_WAIT_CLOSE with
// its texts and result (1 go on, 0 stop) to the dialog, which shows them and
// fades out.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "common/platform/message_target.h"
#include "contents/StockroomApp.h"

namespace velor::stockroom {

constexpr uint32_t WM_WAIT_START = 0x0400 + 4008;
constexpr uint32_t WM_WAIT_CLOSE = 0x0400 + 4004;  // wParam: 1 go on, 0 stop
constexpr uint32_t WM_WAIT_TEXTS = 0x0400 + 4010;  // payload: WaitTexts
constexpr int kWaitFadeInTimer = 1800, kWaitFadeOutTimer = 1801, kWaitFadeMs = 10;
constexpr int kWaitWorkerExitCode = 201;

// Colours are COLORREF values (0xBBGGRR).
struct WaitLook {
  int background;  // bitmap id
  uint32_t caption, first_line, second_line;
  int split_x;  // the first line ends and the second begins here
};
WaitLook WaitLookOf(int32_t mode);

struct WaitTexts {
  std::string first, second;
};
WaitTexts WaitOpeningTexts(int32_t mode);

// QueryNaviList as the worker's default.
std::function<int(ContentsMember&)> QueryNaviListFn();

// The worker's whole run: the wait, or the device-list fetch with its
// result texts (WM_WAIT_TEXTS) standing 500 ms; then WM_WAIT_CLOSE. `sleep`
// stands for the thread's pauses (tests pass one that records them); `query`
// for CUserInfo::QueryNaviList.
void RunWaitWorker(ContentsMember& member, const platform::TargetHandle& dialog,
                   const std::function<void(std::chrono::milliseconds)>& sleep,
                   const std::function<int(ContentsMember&)>& query = QueryNaviListFn());

}  // namespace velor::stockroom
