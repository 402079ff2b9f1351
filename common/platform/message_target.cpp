/*
 * Delivers messages to a handler on a thread of its own, or records them for later inspection. In
 * LoopTarget, Post queues and returns, while Send queues and blocks on a future that the loop
 * thread fulfils. The queue, the closed flag and the handler sit in a shared State that the thread
 * co-owns, so the loop can outlive the target. Closing discards what is still queued and releases
 * blocked senders with 0. RecordingTarget keeps each accepted message under a mutex and wakes
 * waiters when one arrives.
 */
#include "common/platform/message_target.h"

#include <chrono>
#include <future>

namespace velor::platform {

// A sent item has its promise set either by Loop with the handler's result or by Close with 0;
// taking it off the queue under the lock decides which.
struct LoopTarget::Item {
  Message m;
  bool is_send = false;
  std::promise<LRESULT> result;
};

LoopTarget::LoopTarget(Handler handler) : st_(std::make_shared<State>()) {
  st_->handler = std::move(handler);
  // The handler is stored before the thread starts, and Loop receives the State rather than this
  // object.
  thread_ = std::thread(&LoopTarget::Loop, st_);
  loop_id_ = thread_.get_id();
}

LoopTarget::~LoopTarget() {
  Close();
  if (thread_.joinable()) {
    // From inside the handler the thread cannot join itself; it ends on its
    // own once the handler returns, holding the state it needs.
    if (IsLoopThread())
      thread_.detach();
    else
      thread_.join();
  }
}

void LoopTarget::Close() {
  std::deque<std::shared_ptr<Item>> dropped;
  {
    std::lock_guard lock(st_->mu);
    if (st_->closed) return;
    st_->closed = true;
    // Taking the queue under the lock lets the promises be fulfilled after it is released, so
    // woken senders don't contend for it.
    dropped.swap(st_->queue);
  }
  st_->cv.notify_all();
  for (auto& item : dropped)
    if (item->is_send) item->result.set_value(0);
}

void LoopTarget::CloseAndWait() {
  Close();
  // On the loop thread this only closes, since joining itself would deadlock; the handler call in
  // progress still has to return.
  if (!IsLoopThread() && thread_.joinable()) thread_.join();
}

bool LoopTarget::Post(Message m) {
  // The handler may destroy this target as soon as the message is queued:
  // from here on only the shared state is used.
  const std::shared_ptr<State> st = st_;
  auto item = std::make_shared<Item>();
  item->m = std::move(m);
  std::lock_guard lock(st->mu);
  if (st->closed) return false;
  st->queue.push_back(std::move(item));
  st->cv.notify_one();
  return true;
}

LRESULT LoopTarget::Send(Message m) {
  const std::shared_ptr<State> st = st_;
  // A send from inside the handler runs it directly, nested in the current call. Queued, it would
  // wait for a loop that is itself waiting here.
  if (IsLoopThread()) {
    {
      std::lock_guard lock(st->mu);
      if (st->closed) return 0;
    }
    // The lock is already released, so the handler may post or send again.
    return st->handler ? st->handler(m) : 0;
  }
  auto item = std::make_shared<Item>();
  item->m = std::move(m);
  item->is_send = true;
  std::future<LRESULT> fut = item->result.get_future();
  {
    std::lock_guard lock(st->mu);
    if (st->closed) return 0;
    st->queue.push_back(item);
    st->cv.notify_one();
  }
  return fut.get();
}

void LoopTarget::Loop(std::shared_ptr<State> st) {
  while (true) {
    std::shared_ptr<Item> item;
    {
      std::unique_lock lock(st->mu);
      st->cv.wait(lock, [&] { return st->closed || !st->queue.empty(); });
      // Closed is tested before the queue, so nothing queued runs after Close; a message already
      // taken out still finishes.
      if (st->closed) return;
      item = std::move(st->queue.front());
      st->queue.pop_front();
    }
    const LRESULT r = st->handler ? st->handler(item->m) : 0;
    if (item->is_send) item->result.set_value(r);
  }
}

bool RecordingTarget::Post(Message m) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    messages_.push_back(std::move(m));
  }
  cv_.notify_all();
  return true;
}

LRESULT RecordingTarget::Send(Message m) {
  Handler reply;
  {
    std::lock_guard lock(mu_);
    if (closed_) return 0;
    messages_.push_back(m);
    // The reply is copied so that it runs without the lock and may itself use this target.
    reply = reply_;
  }
  cv_.notify_all();
  return reply ? reply(m) : 0;
}

void RecordingTarget::SetReply(Handler reply) {
  std::lock_guard lock(mu_);
  reply_ = std::move(reply);
}

void RecordingTarget::Close() {
  std::lock_guard lock(mu_);
  // Messages recorded so far stay readable; only new ones are refused.
  closed_ = true;
}

std::vector<Message> RecordingTarget::Messages() const {
  std::lock_guard lock(mu_);
  return messages_;
}

std::vector<Message> RecordingTarget::MessagesOf(uint32_t msg) const {
  std::lock_guard lock(mu_);
  std::vector<Message> out;
  for (const auto& m : messages_)
    if (m.msg == msg) out.push_back(m);
  return out;
}

size_t RecordingTarget::Count(uint32_t msg) const { return MessagesOf(msg).size(); }

bool RecordingTarget::WaitFor(const std::function<bool(const std::vector<Message>&)>& pred,
                              int timeout_ms) const {
  std::unique_lock lock(mu_);
  // The predicate runs with mu_ held, so it must judge by the vector it is given and not call
  // Messages or Count. The result is its last verdict, false if the time ran out first.
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return pred(messages_); });
}

void RecordingTarget::Clear() {
  std::lock_guard lock(mu_);
  messages_.clear();
}

}  // namespace velor::platform
