/*
 * Moves notices upwards through a small strip with two timers that take turns: scroll steps run
 * until a line rests at the top, then the pause timer runs and starts the scrolling again. Lines
 * refer to notices by index, and since notices are only appended, those indices stay valid. Size
 * and notices have to be set before LoadNotices, which on a restart places the first line at the
 * rectangle's bottom.
 */
#include "contents/TickerModel.h"

#include <algorithm>

namespace velor::stockroom {

void TickerModel::SetSize(int width, int height) { scroll_ = {-2, -2, width + 2, height + 2}; }

void TickerModel::AddNotice(const std::string& flag, const std::string& text, const std::string& link) {
  CTextFrame frame{flag, text, link, 0, 0};
  if (measure_) std::tie(frame.width, frame.height) = measure_(text);
  notices_.push_back(std::move(frame));
}

int TickerModel::LoadNotices(bool restart) {
  if (notices_.empty()) return 0;
  // Both timers stop first, so that a pending pause does not fire into the new scrolling.
  timers_.KillTimer(kScrollTimer);
  timers_.KillTimer(kPauseTimer);
  if (restart) {
    for (CTextFrame& f : notices_)
      if (measure_) std::tie(f.width, f.height) = measure_(f.text);
    lines_ = {{0, scroll_.bottom}};
    paused_ = false;
  }
  timers_.SetTimer(kScrollTimer, kScrollMs);
  return 1;
}

void TickerModel::OnScrollStep() {
  paused_ = false;
  // Every line moves once for each line on screen: two lines move two pixels
  // a step, so the older one leaves quickly.
  for (size_t i = 0; i < lines_.size(); ++i) {
    for (Line& line : lines_) {
      --line.top;
      // Tested after each single pixel, so a step of two pixels cannot jump over the resting
      // place.
      if (line.top == 1) {
        paused_ = true;
        timers_.KillTimer(kScrollTimer);
        timers_.SetTimer(kPauseTimer, kPauseMs);
      }
    }
  }
  if (lines_.empty()) return;
  // The oldest line has left the top.
  const Line& oldest = lines_.front();
  if (scroll_.top >= oldest.top + notices_[oldest.notice].height) lines_.erase(lines_.begin());
  if (lines_.empty()) return;
  // Room below the newest line: the next notice enters at the bottom.
  const Line& newest = lines_.back();
  // In a control 20 high scroll_.bottom is 22, so behind a 12 high line the next one enters at top
  // -2: -2 + 12 + 11 = 21. With a single notice the modulo makes it follow itself.
  if (newest.top + notices_[newest.notice].height + kGap < scroll_.bottom)
    lines_.push_back({(newest.notice + 1) % notices_.size(), scroll_.bottom});
}

void TickerModel::OnPauseEnd() {
  timers_.KillTimer(kPauseTimer);
  timers_.SetTimer(kScrollTimer, kScrollMs);
}

TickerRect TickerModel::LineRect(const Line& line) const {
  const int height = notices_[line.notice].height;
  return {scroll_.left, std::max(line.top, scroll_.top), scroll_.right,
          std::min(line.top + height, scroll_.bottom)};
}

int TickerModel::HitTest(int x, int y) const {
  for (size_t i = 0; i < lines_.size(); ++i)
    if (LineRect(lines_[i]).Contains(x, y)) return static_cast<int>(i);
  return -1;
}

void TickerModel::OnMouseMove(int x, int y) {
  const int hit = HitTest(x, y);
  if (hit < 0) {
    if (hovering_) OnMouseLeave();
    return;
  }
  // The timers stop only on entering; moving on to another line just changes the notice.
  if (!hovering_) {
    timers_.KillTimer(kScrollTimer);
    timers_.KillTimer(kPauseTimer);
    hovering_ = true;
  }
  hover_notice_ = static_cast<int>(lines_[static_cast<size_t>(hit)].notice);
}

void TickerModel::OnMouseLeave() {
  if (!hovering_) return;
  hovering_ = false;
  hover_notice_ = -1;
  // paused_ still tells which timer the pointer stopped; a pause begins again with its full
  // length.
  if (paused_)
    timers_.SetTimer(kPauseTimer, kPauseMs);
  else
    timers_.SetTimer(kScrollTimer, kScrollMs);
}

std::optional<std::string> TickerModel::OnClick() const {
  if (!hovering_ || hover_notice_ < 0) return std::nullopt;
  const std::string& link = notices_[static_cast<size_t>(hover_notice_)].link;
  if (link.empty()) return std::nullopt;
  return link;
}

}  // namespace velor::stockroom
