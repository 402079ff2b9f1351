// The notice ticker along the main window's bottom edge (CScrollLink) as a
// model without a window: the notices, the lines on screen and their tops,
// the scroll and pause timers, hover and click. The window forwards its
// timers and mouse to it and paints what it holds; tests drive it with a
// fake clock.
//
// Each notice enters at the bottom, moves up one pixel per line on screen
// every 35 ms (timer 2025), rests 3000 ms when its top reaches 1 (timer
// 2026), moves on and leaves at the top; the next notice enters when the
// newest line is 11 pixels clear of the bottom, wrapping to the first after
// the last. Pointing at a line stops both timers; leaving restarts the one
// that ran. All on the UI thread: the feed hands its notices over in a
// posted message.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

namespace velor::stockroom {

// The timer calls of a window (SetTimer / KillTimer).
class TimerSink {
 public:
  virtual ~TimerSink() = default;
  virtual void SetTimer(int id, int period_ms) = 0;
  virtual void KillTimer(int id) = 0;
};

// CTextFrame: one notice.
struct CTextFrame {
  std::string flag;  // "E": important
  std::string text;
  std::string link;  // may be empty
  int width = 0, height = 0;  // of the text in the ticker's font
};

struct TickerRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

class TickerModel {
 public:
  static constexpr int kScrollTimer = 2025, kScrollMs = 35;
  static constexpr int kPauseTimer = 2026, kPauseMs = 3000;
  static constexpr int kGap = 11;

  struct Line {
    size_t notice;
    int top;
  };
  using Measure = std::function<std::pair<int, int>(const std::string& text)>;  // width, height

  TickerModel(TimerSink& timers, Measure measure) : timers_(timers), measure_(std::move(measure)) {}

  // The control's client size: the scroll rectangle is it grown by 2 pixels
  // on each side.
  void SetSize(int width, int height);
  const TickerRect& scroll_rect() const { return scroll_; }

  void AddNotice(const std::string& flag, const std::string& text, const std::string& link);
  // Appended notices start the ticker: 1 when there is at least one notice.
  // With restart the first notice enters anew at the bottom.
  int LoadNotices(bool restart);

  void OnScrollStep();  // timer 2025
  void OnPauseEnd();    // timer 2026
  void OnMouseMove(int x, int y);
  void OnMouseLeave();
  // A click: the link to open (only while pointing at a line whose notice
  // has one).
  std::optional<std::string> OnClick() const;

  const std::vector<CTextFrame>& notices() const { return notices_; }
  const std::vector<Line>& lines() const { return lines_; }
  bool paused() const { return paused_; }
  bool hovering() const { return hovering_; }
  int hover_notice() const { return hover_notice_; }
  // The line under a point, as an index into lines(); -1 for none.
  int HitTest(int x, int y) const;
  // A line's rectangle: the scroll width between its top and bottom, clipped
  // to the scroll rectangle.
  TickerRect LineRect(const Line& line) const;

 private:
  TimerSink& timers_;
  Measure measure_;
  std::vector<CTextFrame> notices_;
  std::vector<Line> lines_;
  TickerRect scroll_;
  bool paused_ = false;
  bool hovering_ = false;
  int hover_notice_ = -1;
};

}  // namespace velor::stockroom
