// The message target of a window: Post and Send onto the wx event loop.
//
// A window makes one with MakeWindowTarget and hands the TargetHandle to its
// workers. Post queues the message to the UI thread; Send from a worker waits
// until the handler has run there and returns its result; Send on the UI
// thread runs the handler directly. When the window is destroyed (or its
// owner calls Close as it starts to close), every waiting sender is woken
// with 0, later Sends return 0 at once and queued posts are dropped. The UI
// thread never waits for a worker here, so a worker may Send while the UI
// thread runs a modal loop.
#pragma once

#include <wx/window.h>

#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "common/platform/message_target.h"

namespace velor::ui {

class WxMessageTarget : public platform::MessageTarget, public std::enable_shared_from_this<WxMessageTarget> {
 public:
  // The handler runs on the UI thread only.
  static std::shared_ptr<WxMessageTarget> Create(platform::Handler handler);

  bool Post(platform::Message m) override;
  platform::LRESULT Send(platform::Message m) override;
  using MessageTarget::Post;
  using MessageTarget::Send;

  void Close();
  bool IsClosed() const;
  // Asked on the UI thread before each message: true closes the target.
  void SetClosingTest(std::function<bool()> closing) { closing_ = std::move(closing); }
  // Senders on other threads that wait for the UI thread.
  size_t PendingSends() const;

 private:
  struct Pending;
  explicit WxMessageTarget(platform::Handler handler) : handler_(std::move(handler)) {}
  void Deliver(const std::shared_ptr<Pending>& p);

  bool Closing();

  platform::Handler handler_;
  std::function<bool()> closing_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::list<std::shared_ptr<Pending>> sends_;  // senders waiting for the UI thread
  bool closed_ = false;
};

// A target for the window: closes itself when the window is destroyed.
std::shared_ptr<WxMessageTarget> MakeWindowTarget(wxWindow* window, platform::Handler handler);

}  // namespace velor::ui
