// CDelayMessageBox2: a message box with one OK button whose caption counts
// down ("5 초 후 시작합니다." ... "0 초 후 시작합니다.", one second apart) and
// that closes itself at 0 when auto-close is on. OK closes it at any time.
#pragma once

#include <wx/dialog.h>
#include <wx/timer.h>

#include <string>

namespace velor::selfupgrade {

class CDelayMessageBox2 : public wxDialog {
 public:
  explicit CDelayMessageBox2(wxWindow* owner = nullptr);
  // Shows the box modally; returns wxID_OK (the only button) when it closes.
  int Show(const std::string& text, int seconds, bool auto_close);

  int seconds_left() const { return seconds_left_; }

 private:
  void OnTimer(wxTimerEvent& event);

  enum { kTimerId = 100 };
  wxTimer timer_;
  int seconds_left_ = 0;
  bool auto_close_ = false;
};

// The countdown before the swap: the fixed text for five seconds, auto-close.
void ShowCountdownBox();

}  // namespace velor::selfupgrade
