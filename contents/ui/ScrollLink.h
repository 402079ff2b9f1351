// CScrollLink: the notice ticker window (control 1041 of the main window).
// It paints and forwards its timers (2025 scroll step, 2026 end of a rest)
// and its mouse to the TickerModel. StartFeed loads the service's notices on
// a worker thread with a parser of its own; the notices come back to the UI
// thread in a posted message and start the ticker there. A click opens the
// pointed notice's link, only an http(s) address, in the desktop's browser.
#pragma once

#include <wx/control.h>
#include <wx/timer.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/platform/message_target.h"
#include "contents/TickerModel.h"

namespace velor::ui {
class WxMessageTarget;
}

namespace velor::stockroom {

// The notices of the integration list: flag, name, link (the element's text).
struct NoticeRecord {
  std::string flag, name, link;
};
// Loads the integration list of the web host with a parser of its own (so
// the worker shares no list with the windows); empty when it cannot be read.
std::vector<NoticeRecord> FetchNotices();

class CScrollLink : public wxControl, private TimerSink {
 public:
  static constexpr uint32_t WM_NOTICES_LOADED = 0x0400 + 2027;

  CScrollLink();
  ~CScrollLink() override;
  bool Create(wxWindow* parent, int id, const wxRect& rect);

  // Starts the feed thread (once per program start).
  void StartFeed();
  // The notices of the feed, on the UI thread.
  int LoadNotices(const std::vector<NoticeRecord>& notices);

  const TickerModel& model() const { return model_; }
  int LinksOpened() const { return links_opened_; }

 private:
  void SetTimer(int id, int period_ms) override;
  void KillTimer(int id) override;
  void OnTimer(wxTimerEvent& e);
  void OnPaint(wxPaintEvent&);
  void OnMouse(wxMouseEvent& e);

  TickerModel model_;
  std::map<int, std::unique_ptr<wxTimer>> timers_;
  std::shared_ptr<ui::WxMessageTarget> target_;
  wxFont label_font_, text_font_;
  bool fed_ = false;
  int links_opened_ = 0;
};

}  // namespace velor::stockroom
