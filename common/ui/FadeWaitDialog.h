// CDlgWait: the splash between a program's start-up and its main window. It
// stands at the top-left of the screen's work area, fades in (one timer),
// runs one worker while fully shown, gives the worker's code to the
// finishing step (which may show the program's message), waits a moment and
// fades out (a second timer); its modal result is 1 when the worker
// succeeded and 2 when it did not. It has no buttons and no caption; Escape
// or the window manager's close leave a wait that hangs: every HTTP request
// the worker runs then ends at once (http::ScopedAbort), so the worker comes
// back with its failure, the program says so, and the splash fades out. The
// worker never touches the window: it returns its code, and the finishing
// step runs on the UI thread (where a program shows its own messages) and
// gives the success flag.
//
// FadeSteps is the timer logic on its own, so that the steps can be checked
// against a fake clock without a window.
#pragma once

#include <wx/dc.h>
#include <wx/dialog.h>
#include <wx/timer.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace velor::ui {

struct WaitDialogConfig {
  int picture = 330;           // the splash picture, drawn at 0,0
  wxSize size{457, 195};
  int corner = 9;              // corner ellipse of the rounded shape
  int fade_in_timer = 1800;
  int fade_out_timer = 1801;
  int period_ms = 10;
  int step = 5;                // percent per tick
  int settle_ms = 1200;        // after the finishing step, before the fade-out
};

class FadeSteps {
 public:
  enum class Action { kApply, kStartWorker, kEnd };
  struct Step {
    Action action;
    int level;
    bool kill_timer;
  };
  explicit FadeSteps(int step = 5) : step_(step) {}

  // A tick of the fade-in timer: raise the level, or at 100 stop the timer
  // and start the worker.
  Step FadeInTick();
  // A tick of the fade-out timer: lower the level, or at 0 stop the timer
  // and end the dialog.
  Step FadeOutTick();
  int level() const { return level_; }
  // The window's alpha for the level (level x 255 / 100).
  static int Alpha(int level) { return level * 255 / 100; }

 private:
  int step_;
  int level_ = 0;
};

class CDlgWait : public wxDialog {
 public:
  using Worker = std::function<int()>;
  // Runs on the UI thread with the worker's code; returns the success flag.
  using Finish = std::function<int(int code)>;

  CDlgWait(wxWindow* parent, const WaitDialogConfig& config, Worker worker, Finish finish = nullptr);
  ~CDlgWait() override;

  int Run();  // modal: 1 or 2
  // As Escape and the window manager's close: the worker's requests end.
  void Leave();

  // As the wait popup's: off the screen while a box stands over it.
  void HoldForBox();
  void ReleaseFromBox();

  int level() const { return fade_.level(); }
  int32_t success() const { return success_; }
  // The alpha values applied, in order (for the tests' record).
  const std::vector<int>& AppliedAlphas() const { return alphas_; }

 protected:
  // The face: the picture at 0,0 over white. A program's wait draws its own
  // here; the dialog's paint handler also takes the keyboard on the first
  // paint.
  virtual void Paint(wxDC& dc);

 private:
  void OnTimer(wxTimerEvent& e);
  void OnPaint(wxPaintEvent&);
  void Apply(int level);
  void TakeKeyboard();
  void StartWorker();
  void WorkerDone(int code);

  WaitDialogConfig config_;
  Worker worker_;
  Finish finish_;
  FadeSteps fade_;
  wxTimer fade_in_, fade_out_;
  wxTimer settle_;  // its own handler: the program's timers keep their ids
  std::thread thread_;
  int32_t success_ = 1;
  bool keyboard_taken_ = false;
  int box_holds_ = 0;
  wxWindow* key_sink_ = nullptr;  // a child of the dialog
  std::vector<int> alphas_;
  std::shared_ptr<std::atomic<bool>> alive_;
  std::shared_ptr<std::atomic<bool>> stop_;  // the member left the wait
};

}  // namespace velor::ui
