/*
 * Passes a question from any thread to the one installed host and returns its answer code.
 * ShowMessageBox lists each call in a registry while the host runs, and SetMessageBoxHost waits on
 * that list before it lets go of a replaced host. The relay adds a second handover: a worker's
 * question is stored in shared_ and posted as a job, and the first of job, Close or failed post to
 * set done decides the answer.
 */
#include "common/service/MessageBox.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "common/platform/text.h"
#include "common/service/LogManager.h"

namespace velor {
namespace {

// The host and the calls that are inside a host now, by thread.
struct Registry {
  std::mutex mu;
  std::condition_variable cv;
  IMessageBoxHost* host = nullptr;
  // One entry per running call. A list keeps each caller's iterator valid while other calls come
  // and go.
  std::list<std::pair<IMessageBoxHost*, std::thread::id>> calls;
};
Registry& Reg() {
  static Registry* r = new Registry;  // lives until exit: workers may call late
  return *r;
}

}  // namespace

bool KindHasNoButton(int kind) {
  return kind == 1 || kind == 2 || kind == 3 || kind == 4 || kind == 5 || kind == 8 || kind == 9 || kind == 10 || kind == 18;
}

// For example, kind 5 gives 1 (kMbResultNo) and kind 12 gives 0 (kMbResultOk).
int ClosedBoxAnswer(int kind) { return KindHasNoButton(kind) ? kMbResultNo : kMbResultOk; }

void SetMessageBoxHost(IMessageBoxHost* host) {
  Registry& r = Reg();
  std::unique_lock lock(r.mu);
  IMessageBoxHost* old = r.host;
  r.host = host;
  if (old == nullptr || old == host) return;
  const auto me = std::this_thread::get_id();
  // The new host is already set, so no further call can enter the old one. Calls of this thread
  // are left out, because a host replaced from inside its own Show would otherwise wait for
  // itself.
  r.cv.wait(lock, [&] {
    return std::none_of(r.calls.begin(), r.calls.end(),
                        [&](const auto& c) { return c.first == old && c.second != me; });
  });
}

IMessageBoxHost* GetMessageBoxHost() {
  Registry& r = Reg();
  std::lock_guard lock(r.mu);
  return r.host;
}

void CloseMessageBoxHost() {
  if (auto* relay = dynamic_cast<MessageBoxRelay*>(GetMessageBoxHost())) relay->Close();
}

int ShowMessageBox(int kind, const std::string& text, int picture, void* owner) {
  Registry& r = Reg();
  std::list<std::pair<IMessageBoxHost*, std::thread::id>>::iterator call;
  IMessageBoxHost* host;
  {
    std::lock_guard lock(r.mu);
    host = r.host;
    // Listed under the same lock that read the host; in a gap between the two, a replacement could
    // return and the host be destroyed before this call uses it.
    if (host) call = r.calls.emplace(r.calls.end(), host, std::this_thread::get_id());
  }
  if (host == nullptr) {
    std::fprintf(stderr, "[message box %d/%d] %s\n", kind, picture, text.c_str());
    return ClosedBoxAnswer(kind);
  }
  // A destructor removes the entry even when Show throws; one left behind would block a later
  // SetMessageBoxHost forever.
  struct Leave {
    Registry& r;
    std::list<std::pair<IMessageBoxHost*, std::thread::id>>::iterator call;
    ~Leave() {
      {
        std::lock_guard lock(r.mu);
        r.calls.erase(call);
      }
      r.cv.notify_all();
    }
  } leave{r, call};
  // The trace tells what the user was asked and what they answered.
  VELOR_LOG(text::Format("message box %d/%d: %s", kind, picture, text.c_str()));
  const int answer = host->Show(kind, text, picture, owner);
  VELOR_LOG(text::Format("message box %d answered %d", kind, answer));
  return answer;
}

// ---------------------------------------------------------------------------

MessageBoxRelay::MessageBoxRelay(Ui ui)
    : ui_(std::move(ui)), shared_(std::make_shared<Shared>()), previous_(GetMessageBoxHost()) {
  SetMessageBoxHost(this);
}

MessageBoxRelay::~MessageBoxRelay() {
  // Waiting callers first, so that none of them keeps the removal waiting.
  Close();
  // If another host has been installed since, that one stays.
  if (GetMessageBoxHost() == this) SetMessageBoxHost(previous_ == this ? nullptr : previous_);
}

void MessageBoxRelay::Close() {
  {
    std::lock_guard lock(shared_->mu);
    shared_->closed = true;
    for (auto& q : shared_->waiting) {
      q->result = ClosedBoxAnswer(q->kind);
      q->done = true;
    }
    shared_->waiting.clear();
  }
  shared_->cv.notify_all();
}

size_t MessageBoxRelay::Waiting() const {
  std::lock_guard lock(shared_->mu);
  return shared_->waiting.size();
}

int MessageBoxRelay::Show(int kind, const std::string& text, int picture, void* owner) {
  {
    std::lock_guard lock(shared_->mu);
    if (shared_->closed) return ClosedBoxAnswer(kind);
  }
  // The UI thread must not queue and wait, since it would block the very thread that has to run
  // the job.
  if (ui_.on_ui_thread()) return ui_.show(kind, text, picture, owner);
  auto q = std::make_shared<Question>();
  q->kind = kind;
  q->text = text;
  q->picture = picture;
  q->owner = owner;
  std::shared_ptr<Shared> sh = shared_;
  {
    std::lock_guard lock(sh->mu);
    // Checked again because Close may have run since the first check, and its sweep would have
    // missed this question.
    if (sh->closed) return ClosedBoxAnswer(kind);
    sh->waiting.push_back(q);
  }
  // The job holds what it uses; it runs after the relay is gone only to find
  // its question answered.
  auto show = ui_.show;
  const bool queued = ui_.post([sh, q, show] {
    {
      std::lock_guard lock(sh->mu);
      if (q->done) return;
    }
    // Shown without the lock, so Close can answer while the box is open. If it does, done is
    // already set and the button pressed later is dropped.
    const int r = show(q->kind, q->text, q->picture, q->owner);
    {
      std::lock_guard lock(sh->mu);
      if (!q->done) {
        q->result = r;
        q->done = true;
        sh->waiting.remove(q);
      }
    }
    sh->cv.notify_all();
  });
  std::unique_lock lock(sh->mu);
  // Without a queued job nobody else might answer, so the worker answers itself, unless Close was
  // faster.
  if (!queued && !q->done) {
    q->result = ClosedBoxAnswer(kind);
    q->done = true;
    sh->waiting.remove(q);
  }
  sh->cv.wait(lock, [&] { return q->done; });
  return q->result;
}

ScriptedMessageBox::ScriptedMessageBox(int default_answer)
    : default_answer_(default_answer), previous_(GetMessageBoxHost()) {
  // Installed once the members are built, as other threads may call Show from here on.
  SetMessageBoxHost(this);
}

// Puts back the earlier host without checking who is installed now, so nested hosts must go in
// reverse order.
ScriptedMessageBox::~ScriptedMessageBox() { SetMessageBoxHost(previous_); }

void ScriptedMessageBox::Answer(int result) {
  std::lock_guard lock(mu_);
  answers_.push_back(result);
}

void ScriptedMessageBox::AnswerWhen(const std::string& text_part, int result) {
  std::lock_guard lock(mu_);
  by_text_.emplace_back(text_part, result);
}

int ScriptedMessageBox::Show(int kind, const std::string& text, int picture, void* owner) {
  std::lock_guard lock(mu_);
  questions_.push_back({kind, text, picture, owner});
  // The first matching rule wins and leaves the queue untouched: after AnswerWhen("disk", 1) and
  // Answer(0), "disk full" gets 1 and the 0 waits for the next unmatched question.
  for (const auto& [part, result] : by_text_)
    if (text.find(part) != std::string::npos) return result;
  if (answers_.empty()) return default_answer_;
  const int r = answers_.front();
  answers_.pop_front();
  return r;
}

std::vector<ScriptedMessageBox::Question> ScriptedMessageBox::Questions() const {
  std::lock_guard lock(mu_);
  return questions_;
}

}  // namespace velor
