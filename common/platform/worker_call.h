// One piece of blocking work (a request to a host, a list read from the
// network) run on a thread of its own while the window's thread goes on
// handling its messages; the work's code comes back to the window as a
// posted message, so the window keeps painting, shows its wait and answers
// its close button meanwhile.
//
//   member_list_.Start(target_, WM_MEMBER_LIST_DONE, [] { return GetUserNaviList(""); });
//   ... case WM_MEMBER_LIST_DONE: OnMemberListDone(static_cast<int>(m.wParam)); ...
//   member_list_.Stop();  // as the window goes
//
// The message is (msg, code, lParam) as given to Start; nothing comes when
// the target has closed. Stop (the destructor too) sets the stop flag, which
// ends every HTTP transfer the work opens on its thread at once
// (http::ScopedAbort), cuts file work that asks StopAsked, and waits for
// the thread, so nothing the work uses goes before it. A work that Sends to a window needs that window's target
// closed before Stop runs on the window's thread, or each would wait for the
// other.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "common/platform/message_target.h"

namespace velor::platform {

class WorkerCall {
 public:
  WorkerCall() = default;
  ~WorkerCall() { Stop(); }
  WorkerCall(const WorkerCall&) = delete;
  WorkerCall& operator=(const WorkerCall&) = delete;

  // False when a work still runs (nothing is started then) or the thread
  // cannot be started.
  bool Start(TargetHandle target, uint32_t msg, std::function<int64_t()> work, LPARAM lParam = 0);
  // Whether a work was started and its message has not been taken by Done.
  bool Running() const { return running_; }
  // The window took the message: the thread has ended or is ending.
  void Done();
  void Stop();
  // For the work itself: whether Stop was called.
  bool Stopping() const { return stop_ && stop_->load(); }
  // On the thread of a work: whether its WorkerCall was told to stop; false
  // on any other thread. Long file work (a walk of a card, a folder
  // emptied) asks it between files, so that a window that goes does not
  // wait for the rest of it.
  static bool StopAsked();

 private:
  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> stop_;
  bool running_ = false;
};

}  // namespace velor::platform
