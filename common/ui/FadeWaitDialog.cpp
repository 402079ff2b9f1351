#include "common/ui/FadeWaitDialog.h"

#include <wx/dcbuffer.h>
#include <wx/frame.h>


#include "common/platform/http.h"
#include "common/ui/Skin.h"
#include "common/ui/WindowDrag.h"
#include "common/ui/WindowPlace.h"

namespace velor::ui {

FadeSteps::Step FadeSteps::FadeInTick() {
  if (level_ >= 100) return {Action::kStartWorker, level_, true};
  level_ = std::min(100, level_ + step_);
  return {Action::kApply, level_, false};
}

FadeSteps::Step FadeSteps::FadeOutTick() {
  if (level_ > 0) {
    level_ = std::max(0, level_ - step_);
    return {Action::kApply, level_, false};
  }
  return {Action::kEnd, 0, true};
}

CDlgWait::CDlgWait(wxWindow* parent, const WaitDialogConfig& config, Worker worker, Finish finish)
    : wxDialog(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, config.size,
               wxBORDER_NONE | wxFRAME_NO_TASKBAR | wxFRAME_SHAPED | wxFRAME_TOOL_WINDOW),
      config_(config),
      worker_(std::move(worker)),
      finish_(std::move(finish)),
      fade_(config.step),
      fade_in_(this, config.fade_in_timer),
      fade_out_(this, config.fade_out_timer),
      alive_(std::make_shared<std::atomic<bool>>(true)),
      stop_(std::make_shared<std::atomic<bool>>(false)) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetSize(config_.size);
  // At the screen's corner, inside the work area: a desktop panel along the
  // top or the left would cover a splash put at the very corner.
  Move(FitToWorkArea(wxRect(wxPoint(0, 0), config_.size)).GetPosition());
  SetShape(RoundedRegion(config_.size, config_.corner));
  Bind(wxEVT_PAINT, &CDlgWait::OnPaint, this);
  Bind(wxEVT_TIMER, &CDlgWait::OnTimer, this);
  settle_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { fade_out_.Start(config_.period_ms); });
  // No caption, no buttons; Escape and the window manager's close leave the
  // wait through the worker, whose requests end at once.
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
    if (e.GetKeyCode() == WXK_ESCAPE) Leave();
  });
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
    Leave();
    if (e.CanVeto()) e.Veto();
  });
}

void CDlgWait::Leave() { stop_->store(true); }

void CDlgWait::HoldForBox() {
  // Hidden, a modal dialog would end its modal run: it is shaped down to its
  // corner pixel (a shape of nothing is taken as no shape at all).
  if (box_holds_++ == 0) SetShape(wxRegion(0, 0, 1, 1));
}

void CDlgWait::ReleaseFromBox() {
  if (box_holds_ == 0 || --box_holds_ > 0) return;
  SetShape(RoundedRegion(config_.size, config_.corner));
  Refresh();
}

CDlgWait::~CDlgWait() {
  settle_.Stop();
  alive_->store(false);
  stop_->store(true);
  if (thread_.joinable()) thread_.join();
}

int CDlgWait::Run() {
  Apply(0);
  fade_in_.Start(config_.period_ms);
  return ShowModal();
}

void CDlgWait::TakeKeyboard() {
  Raise();
  // A dialog without a control of its own hands the keys to no handler of
  // ours: the keys go to a child that takes them, in the corner the rounded
  // shape cuts away, whence Escape reaches the dialog's key hook.
  if (!key_sink_) key_sink_ = new wxWindow(this, wxID_ANY, wxPoint(0, 0), wxSize(1, 1), wxWANTS_CHARS | wxBORDER_NONE);
  key_sink_->SetFocus();
}

void CDlgWait::Apply(int level) {
  const int alpha = FadeSteps::Alpha(level);
  alphas_.push_back(alpha);
  // Without window transparency the splash stays opaque; the timing is
  // the same.
  if (CanSetTransparent()) SetTransparent(static_cast<wxByte>(alpha));
}

void CDlgWait::OnTimer(wxTimerEvent& e) {
  if (e.GetId() == config_.fade_in_timer) {
    const FadeSteps::Step s = fade_.FadeInTick();
    if (s.kill_timer) fade_in_.Stop();
    if (s.action == FadeSteps::Action::kApply) Apply(s.level);
    if (s.action == FadeSteps::Action::kStartWorker) CallAfter([this] { StartWorker(); });
  } else if (e.GetId() == config_.fade_out_timer) {
    const FadeSteps::Step s = fade_.FadeOutTick();
    if (s.kill_timer) fade_out_.Stop();
    if (s.action == FadeSteps::Action::kApply) Apply(s.level);
    if (s.action == FadeSteps::Action::kEnd && IsModal()) EndModal(success_ == 1 ? 1 : 2);
  }
}

void CDlgWait::StartWorker() {
  if (thread_.joinable()) return;  // started once
  auto alive = alive_;
  thread_ = std::thread([this, alive, stop = stop_] {
    int code = 1;
    if (worker_) {
      const platform::http::ScopedAbort abort(stop);
      code = worker_();
    }
    if (alive->load()) CallAfter([this, code] { WorkerDone(code); });
  });
}

void CDlgWait::WorkerDone(int code) {
  // The worker's last word (a program's message) comes first; the splash
  // then stands a moment more, not a moment shorter, so that it can be read.
  success_ = finish_ ? finish_(code) : (code == 1 ? 1 : 0);
  if (config_.settle_ms > 0)
    settle_.StartOnce(config_.settle_ms);
  else
    fade_out_.Start(config_.period_ms);
}

void CDlgWait::OnPaint(wxPaintEvent&) {
  // Escape reaches the window that has the keyboard: the splash takes it
  // once it is on the screen (a window not yet shown cannot), also where no
  // window manager gives it, or the server's keys would go to whatever lies
  // under the pointer.
  if (!keyboard_taken_) {
    keyboard_taken_ = true;
    CallAfter([this] { TakeKeyboard(); });
  }
  wxAutoBufferedPaintDC dc(this);
  Paint(dc);
}

void CDlgWait::Paint(wxDC& dc) {
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
  const wxBitmap picture = LoadSkinBitmap(config_.picture);
  if (picture.IsOk()) dc.DrawBitmap(picture, 0, 0);
}

}  // namespace velor::ui
