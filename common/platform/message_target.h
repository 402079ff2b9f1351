// Message targets stand in for window handles and window messages.
//
// A worker reports to its window by Post (queued, returns at once) or Send
// (runs the target's handler on the target's thread and waits for the result;
// called on that thread it runs directly). Message numbers keep the values of
// the Windows programs (WM_USER + n, WM_APP + n).
//
// Rules that every implementation keeps:
//  - A posted message carries copies of the values it reports. Records travel
//    in `payload`, owned by the message, never as a raw pointer in lParam.
//  - Send to a target that is closing, or that closes while the sender waits,
//    returns 0 at once.
//  - The handler runs on one thread only, the target's.
//
// Implementations: LoopTarget (its own thread, for headless programs and
// tests), RecordingTarget (records, answers from a script; tests), and the wx
// target of the UI kit (the wx event loop).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velor::platform {

using WPARAM = uint64_t;
using LPARAM = int64_t;
using LRESULT = int64_t;

constexpr uint32_t WM_TIMER = 0x0113;
constexpr uint32_t WM_USER = 0x0400;
constexpr uint32_t WM_APP = 0x8000;

struct Message {
  uint32_t msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::shared_ptr<void> payload;  // a record the message owns, if any

  template <class T>
  T* Payload() const { return static_cast<T*>(payload.get()); }
};

template <class T, class... Args>
Message MakeMessage(uint32_t msg, WPARAM w, LPARAM l, Args&&... args) {
  return Message{msg, w, l, std::make_shared<T>(std::forward<Args>(args)...)};
}

using Handler = std::function<LRESULT(const Message&)>;

class MessageTarget {
 public:
  virtual ~MessageTarget() = default;
  // Queues the message; false when the target is closed.
  virtual bool Post(Message m) = 0;
  // Runs the handler on the target's thread and returns its result; 0 when
  // the target is closed or closes while waiting.
  virtual LRESULT Send(Message m) = 0;

  bool Post(uint32_t msg, WPARAM w = 0, LPARAM l = 0) { return Post(Message{msg, w, l, nullptr}); }
  LRESULT Send(uint32_t msg, WPARAM w = 0, LPARAM l = 0) { return Send(Message{msg, w, l, nullptr}); }
};

// The stand-in for a window handle: shared, so that a worker holding it never
// outlives the object it posts to. Null means "no window".
using TargetHandle = std::shared_ptr<MessageTarget>;

// A target with a thread of its own that runs the handler for every message.
class LoopTarget : public MessageTarget {
 public:
  explicit LoopTarget(Handler handler);
  ~LoopTarget() override;  // closes and joins

  bool Post(Message m) override;
  LRESULT Send(Message m) override;
  using MessageTarget::Post;
  using MessageTarget::Send;

  // Stops taking messages; pending senders get 0; queued posts are dropped.
  // A message being handled goes on being handled.
  void Close();
  // Closes, then waits until the loop's thread has left the handler and
  // ended, so that what the handler uses may go next. Not from a handler.
  void CloseAndWait();
  bool IsLoopThread() const { return std::this_thread::get_id() == loop_id_; }

 private:
  struct Item;
  // What the loop thread uses lives here, shared with the thread, so that the
  // target may be destroyed from inside its own handler.
  struct State {
    Handler handler;
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::shared_ptr<Item>> queue;
    bool closed = false;
  };
  static void Loop(std::shared_ptr<State> st);

  std::shared_ptr<State> st_;
  std::thread thread_;
  std::thread::id loop_id_;  // kept apart: a join clears the thread's
};

// A target for tests: records every message in arrival order and answers Send
// with `reply` (0 when unset). Handlers run on the caller's thread.
class RecordingTarget : public MessageTarget {
 public:
  bool Post(Message m) override;
  LRESULT Send(Message m) override;
  using MessageTarget::Post;
  using MessageTarget::Send;

  void SetReply(Handler reply);
  void Close();

  std::vector<Message> Messages() const;
  std::vector<Message> MessagesOf(uint32_t msg) const;
  size_t Count(uint32_t msg) const;
  // Waits until pred(messages) holds or the time-out passes; returns pred's value.
  bool WaitFor(const std::function<bool(const std::vector<Message>&)>& pred, int timeout_ms) const;
  void Clear();

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Message> messages_;
  Handler reply_;
  bool closed_ = false;
};

}  // namespace velor::platform
