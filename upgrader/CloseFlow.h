// How the upgrade manager's main dialog closes.
//
// Every way of closing the window takes the close button's road (OnClose):
// the button itself, Esc, Alt+F4 and the window manager's close. While a
// card format runs the close is refused; on the device choice (4001, 4002)
// and on the completion page (4004 to 4006) the window ends; while the
// upgrade runs (4003) the member is asked and, on "예", the workers are
// stopped and the upgrade page reports the stop (the window stays open until
// the completion page).
//
// A termination request (SIGTERM) asks nobody: the workers are stopped, the
// window waits for their end (timer steps, never blocking) and ends.
//
// ICloseHost is what the roads need of the window and the singletons; the
// tests give a recording one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace velor::upgrader {

enum class CloseSource { kButton, kEscape, kWindowManager, kTerminate };
enum class CloseRoad { kCloseButton, kTerminate };

// The road a close request takes.
CloseRoad RoadOfClose(CloseSource source);

inline constexpr const char* kFormattingNoClose = "메모리카드를 포맷중입니다. 잠시 후 종료하세요.";
inline constexpr const char* kAskClose = "벨로르 매니저를 종료 하시겠습니까?";

class ICloseHost {
 public:
  virtual ~ICloseHost() = default;
  virtual bool Formatting() = 0;        // the application state's formatting flag
  virtual int32_t Step() = 0;           // the user information's upgrade step
  virtual int Ask(int kind, const std::string& text) = 0;  // the suite message box
  virtual void ShowWait(const std::string& text) = 0;
  virtual bool WaitVisible() = 0;
  virtual void HideWait() = 0;
  virtual void Log(const std::string& line) = 0;
  virtual void SetMessageOpen(int32_t on) = 0;
  virtual void SetStop(int32_t on) = 0;
  // The completion page's end-of-run shutdown (thread pool, usage report).
  virtual void CompletionShutdown() = 0;
  // Runs then once the upgrade page's workers have ended.
  virtual void WhenWorkersEnded(std::function<void()> then) = 0;
  virtual void EndDialog(int code) = 0;
};

// The close button's road.
void OnClose(ICloseHost& host);
// The termination road.
void OnTerminate(ICloseHost& host);
// Takes the road of the source.
void RequestClose(ICloseHost& host, CloseSource source);

}  // namespace velor::upgrader
