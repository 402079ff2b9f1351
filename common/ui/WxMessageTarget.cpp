/*
 * Brings messages from other threads to one handler on the UI thread through CallAfter. Post and a
 * worker's Send wrap the message in a Pending that Deliver runs later; a sender also puts its
 * Pending in sends_ and sleeps on cv_ until Deliver or Close marks it done. mu_ guards closed_,
 * sends_ and each send's outcome, but is released while the handler runs, so the handler may
 * itself post or send.
 */
#include "common/ui/WxMessageTarget.h"

#include <wx/app.h>
#include <wx/thread.h>

namespace velor::ui {

using platform::LRESULT;
using platform::Message;

struct WxMessageTarget::Pending {
  Message m;
  bool is_send = false;
  bool done = false;
  LRESULT result = 0;
};

std::shared_ptr<WxMessageTarget> WxMessageTarget::Create(platform::Handler handler) {
  return std::shared_ptr<WxMessageTarget>(new WxMessageTarget(std::move(handler)));
}

bool WxMessageTarget::IsClosed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

size_t WxMessageTarget::PendingSends() const {
  std::lock_guard lock(mu_);
  return sends_.size();
}

void WxMessageTarget::Close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    for (auto& p : sends_) p->done = true;  // result stays 0
    sends_.clear();
  }
  cv_.notify_all();
}

// UI thread only. The test is asked only while the target is open: once the
// window is destroyed the target is closed and the window never touched.
bool WxMessageTarget::Closing() {
  if (IsClosed()) return true;
  if (closing_ && closing_()) Close();
  return IsClosed();
}

void WxMessageTarget::Deliver(const std::shared_ptr<Pending>& p) {
  if (Closing()) return;
  {
    std::lock_guard lock(mu_);
    if (p->done) return;
  }
  const LRESULT r = handler_ ? handler_(p->m) : 0;
  if (!p->is_send) return;
  {
    std::lock_guard lock(mu_);
    if (p->done) return;  // closed while the handler ran: the sender has its 0
    p->result = r;
    p->done = true;
    sends_.remove(p);
  }
  cv_.notify_all();
}

bool WxMessageTarget::Post(Message m) {
  wxAppConsole* app = wxAppConsole::GetInstance();
  if (!app || IsClosed()) return false;
  auto p = std::make_shared<Pending>();
  p->m = std::move(m);
  // The queued call owns a reference to the target, which therefore outlives its last outside
  // handle until delivery.
  app->CallAfter([self = shared_from_this(), p] { self->Deliver(p); });
  return true;
}

LRESULT WxMessageTarget::Send(Message m) {
  if (wxIsMainThread()) {
    if (Closing()) return 0;
    return handler_ ? handler_(m) : 0;
  }
  wxAppConsole* app = wxAppConsole::GetInstance();
  if (!app) return 0;
  auto p = std::make_shared<Pending>();
  p->m = std::move(m);
  p->is_send = true;
  {
    // The closed test and the insertion share one lock: a Close between them would miss this entry
    // and leave the sender waiting forever.
    std::lock_guard lock(mu_);
    if (closed_) return 0;
    sends_.push_back(p);
  }
  app->CallAfter([self = shared_from_this(), p] { self->Deliver(p); });
  std::unique_lock lock(mu_);
  // notify_all wakes every sender, so each one checks its own Pending.
  cv_.wait(lock, [&] { return p->done; });
  return p->result;
}

std::shared_ptr<WxMessageTarget> MakeWindowTarget(wxWindow* window, platform::Handler handler) {
  auto target = WxMessageTarget::Create(std::move(handler));
  // A window being destroyed is closing: its messages are not handled.
  target->SetClosingTest([window] {
    for (wxWindow* w = window; w; w = w->GetParent())
      if (w->IsBeingDeleted() || wxPendingDelete.Member(w)) return true;
    return false;
  });
  std::weak_ptr<WxMessageTarget> weak = target;
  window->Bind(wxEVT_DESTROY, [weak, window](wxWindowDestroyEvent& e) {
    // Destroy events of child windows propagate up to this binding too; only the window's own may
    // close the target.
    if (e.GetEventObject() == window)
      if (auto t = weak.lock()) t->Close();
    e.Skip();
  });
  return target;
}

}  // namespace velor::ui
