// CHyperLink: a text that behaves as a web link: it changes colour (and
// underline) under the pointer, shows its target as a tooltip and opens the
// target in the desktop's browser on a click. Only http and https targets are
// opened, and never through a shell; any other target, or a browser that
// cannot be started, beeps and reports the failure in the suite message box.
#pragma once

#include <wx/control.h>
#include <wx/timer.h>

#include <functional>
#include <string>

namespace velor::ui {

// True for an absolute http:// or https:// URL with a host and no blanks or
// control characters.
bool IsWebUrl(const std::string& target);

// Opens a web URL with the suite's desktop opener (platform::OpenWithDesktop:
// xdg-open, or what VELOR_DESKTOP_OPENER names); result above 32 on success
// (as the Windows call counts), 5 when the target is refused, 31 when no
// browser can be started. Tests replace the browser launcher.
int OpenWebUrl(const std::string& target);
constexpr int kNoBrowser = 31;
// OpenWebUrl, and a browser that cannot be started is reported in the suite
// message box (a refused target only in the log). Every page the suite opens
// from a click goes through here.
int OpenWebUrlOrReport(const std::string& target);
void SetBrowserLauncherForTesting(std::function<bool(const std::string&)> launcher);

// The text shown for a failed open: a fixed head and the reason for the code.
std::string OpenErrorText(int code);

class CHyperLink : public wxControl {
 public:
  enum { kTimerId = 100 };
  CHyperLink();
  ~CHyperLink() override;
  bool Create(wxWindow* parent, int id, const std::string& label, const wxRect& rect = wxRect(),
              long style = 0);

  void SetLinkTarget(const std::string& target);
  void SetLinkCursor(const wxCursor* cursor);  // null: the hand
  void SetVisited(bool visited);
  void SetUnderline(int mode) { underline_ = mode; }  // -1 while over, 1 always, 0 never
  void SetFitToText(bool fit) { fit_ = fit; }

  const std::string& Target() const { return target_; }
  bool IsOver() const { return over_; }
  bool IsVisited() const { return visited_; }
  wxColour CurrentColour() const;
  void FitWindowToText();
  // What a click does (also reached from the test harness).
  void OnClicked();

 protected:
  wxSize DoGetBestSize() const override;

 private:
  void OnPaint(wxPaintEvent&);
  void OnMotion(wxMouseEvent& e);
  void OnTimer(wxTimerEvent&);
  bool UnderlineNow() const { return underline_ == 1 || (underline_ == -1 && over_); }

  std::string target_;
  bool target_set_ = false;
  wxColour link_{140, 140, 140}, visited_colour_{140, 140, 140}, hover_{159, 159, 159};
  bool over_ = false, visited_ = false, fit_ = true;
  int underline_ = -1;
  wxCursor cursor_;
  wxTimer timer_;
};

}  // namespace velor::ui
