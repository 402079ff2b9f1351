// The contents manager's wait dialog without its window (CDlgWait): its
// looks and texts by mode and the worker that prepares the run. In mode 1
// the worker fetches the member's device list; in any other mode it only
// waits a second. It never touches the window: it posts its result texts
// (WM_WAIT_TEXTS) and returns its result (1 go on, 0 stop); the dialog shows
// the texts for a moment (WaitSettleMs) and fades out.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "common/platform/message_target.h"
#include "contents/StockroomApp.h"

namespace velor::stockroom {

constexpr uint32_t WM_WAIT_TEXTS = 0x0400 + 4010;  // payload: WaitTexts

// Colours are COLORREF values (0xBBGGRR).
struct WaitLook {
  int background;  // bitmap id
  uint32_t caption, first_line, second_line;
  int split_x;  // the first line ends and the second begins here
};
WaitLook WaitLookOf(int32_t mode);

// One sentence in two colours. joined: the second part goes on from the
// first's last word ("사용자 정보" + "를 …"), or carries its own blank; else
// a blank stands between them.
struct WaitTexts {
  std::string first, second;
  bool joined = true;
};
WaitTexts WaitOpeningTexts(int32_t mode);
// Where the second part starts: after the first part's ink (first_right),
// with a blank unless joined, and never right of the look's split: text
// narrower than its field leaves no gap inside the sentence.
int WaitSecondPartX(const WaitTexts& texts, int split_x, int first_right, int blank_width);

// QueryNaviList as the worker's default.
std::function<int(ContentsMember&)> QueryNaviListFn();

// How long the result stands before the fade-out: 500 ms after a fetch.
int WaitSettleMs(int32_t mode);

// The worker's whole run: the one-second wait, or the device-list fetch with
// its result texts posted (WM_WAIT_TEXTS). Returns 1 to go on, 0 to stop.
// `sleep` stands for the thread's pause (tests pass one that records it);
// `query` for CUserInfo::QueryNaviList.
int RunWaitWorker(ContentsMember& member, const platform::TargetHandle& dialog,
                   const std::function<void(std::chrono::milliseconds)>& sleep,
                   const std::function<int(ContentsMember&)>& query = QueryNaviListFn());

}  // namespace velor::stockroom
