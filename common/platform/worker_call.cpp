/*
 * Runs one work at a time on a thread: Start launches it, the thread posts its code, Done allows
 * the next Start, and Stop sets the flag shared with the thread and joins it.
 */
#include "common/platform/worker_call.h"

#include <system_error>

#include "common/platform/http.h"

namespace velor::platform {

namespace {

// The stop flag of the work running on this thread.
thread_local const std::atomic<bool>* t_stop = nullptr;

}  // namespace

bool WorkerCall::StopAsked() { return t_stop && t_stop->load(); }

bool WorkerCall::Start(TargetHandle target, uint32_t msg, std::function<int64_t()> work, LPARAM lParam) {
  if (running_) return false;
  // Assigning over a joinable std::thread would terminate the program, even when its work has
  // finished.
  if (thread_.joinable()) thread_.join();  // the last one has posted and is ending
  auto stop = std::make_shared<std::atomic<bool>>(false);
  try {
    thread_ = std::thread([stop, target = std::move(target), msg, work = std::move(work), lParam] {
      int64_t code = 0;
      {
        http::ScopedAbort abort(stop);
        t_stop = stop.get();
        code = work();
        t_stop = nullptr;
      }
      // The flag is read after the work returns, so one stopped by then posts nothing.
      if (target && !stop->load()) target->Post(msg, static_cast<WPARAM>(code), lParam);
    });
  } catch (const std::system_error&) {
    return false;
  }
  stop_ = std::move(stop);
  running_ = true;
  return true;
}

void WorkerCall::Done() { running_ = false; }

void WorkerCall::Stop() {
  if (stop_) stop_->store(true);
  if (thread_.joinable()) thread_.join();
  running_ = false;
}

}  // namespace velor::platform
