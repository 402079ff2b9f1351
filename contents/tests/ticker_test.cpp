// The notice ticker's model under a fake clock: entering, resting, two lines
// at once, dropping, wrapping, hover and click.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "contents/TickerModel.h"

namespace velor::stockroom {
namespace {

// SetTimer/KillTimer with a clock of our own: Advance fires the due timers
// in time order, each again after its period, as the window's timers do.
class FakeTimers : public TimerSink {
 public:
  void SetTimer(int id, int period_ms) override { armed_[id] = {period_ms, now_ + period_ms}; }
  void KillTimer(int id) override { armed_.erase(id); }
  bool Armed(int id) const { return armed_.count(id) != 0; }
  int64_t now() const { return now_; }

  void Advance(int64_t ms, const std::function<void(int)>& fire) {
    const int64_t end = now_ + ms;
    for (;;) {
      int next = -1;
      for (const auto& [id, t] : armed_)
        if (t.due <= end && (next < 0 || t.due < armed_.at(next).due)) next = id;
      if (next < 0) break;
      now_ = armed_[next].due;
      armed_[next].due += armed_[next].period;
      fire(next);
    }
    now_ = end;
  }

 private:
  struct Timer {
    int period;
    int64_t due;
  };
  std::map<int, Timer> armed_;
  int64_t now_ = 0;
};

constexpr int kHeight = 12;  // every text measures 12 pixels high

class Ticker : public ::testing::Test {
 protected:
  Ticker() : model_(timers_, [](const std::string& t) { return std::make_pair(static_cast<int>(t.size()) * 6, kHeight); }) {
    model_.SetSize(752, 17);  // the scroll rectangle runs from -2 to 19
  }
  void Run(int64_t ms) {
    timers_.Advance(ms, [this](int id) {
      if (id == TickerModel::kScrollTimer) model_.OnScrollStep();
      if (id == TickerModel::kPauseTimer) model_.OnPauseEnd();
    });
  }
  // The tops of the lines on screen, oldest first, with their notices.
  std::vector<std::pair<size_t, int>> Lines() const {
    std::vector<std::pair<size_t, int>> out;
    for (const auto& l : model_.lines()) out.emplace_back(l.notice, l.top);
    return out;
  }
  using L = std::vector<std::pair<size_t, int>>;

  FakeTimers timers_;
  TickerModel model_;
};

TEST_F(Ticker, WithoutNoticesNothingRuns) {
  EXPECT_EQ(model_.LoadNotices(true), 0);
  EXPECT_FALSE(timers_.Armed(TickerModel::kScrollTimer));
  Run(10000);
  EXPECT_TRUE(model_.lines().empty());
  model_.OnMouseMove(10, 5);
  EXPECT_FALSE(model_.hovering());
}

TEST_F(Ticker, ANoticeEntersRestsThreeSecondsAndTheNextFollows) {
  model_.AddNotice("E", "첫 공지", "http://a/1");
  model_.AddNotice("", "둘째 공지", "");
  ASSERT_EQ(model_.LoadNotices(true), 1);
  EXPECT_EQ(Lines(), (L{{0, 19}}));
  // One pixel every 35 ms: the top reaches 1 after 18 steps and rests.
  Run(35 * 17);
  EXPECT_EQ(Lines(), (L{{0, 2}}));
  EXPECT_FALSE(model_.paused());
  Run(35);
  EXPECT_EQ(Lines(), (L{{0, 1}}));
  EXPECT_TRUE(model_.paused());
  EXPECT_FALSE(timers_.Armed(TickerModel::kScrollTimer));
  Run(2999);
  EXPECT_EQ(Lines(), (L{{0, 1}}));
  // After the rest it moves on; the next notice enters when the newest line
  // is clear of the bottom by 11 pixels (top + 12 + 11 < 19: top -5).
  Run(1 + 35 * 5);
  EXPECT_EQ(Lines(), (L{{0, -4}}));
  Run(35);
  EXPECT_EQ(Lines(), (L{{0, -5}, {1, 19}}));
  EXPECT_FALSE(model_.paused());
}

TEST_F(Ticker, TwoLinesMoveTwoPixelsAStepUntilTheOlderIsDropped) {
  model_.AddNotice("", "a", "");
  model_.AddNotice("", "b", "");
  model_.LoadNotices(true);
  Run(35 * 18 + 3000 + 35 * 6);
  ASSERT_EQ(Lines(), (L{{0, -5}, {1, 19}}));
  Run(35);
  EXPECT_EQ(Lines(), (L{{0, -7}, {1, 17}}));
  Run(35 * 3);
  EXPECT_EQ(Lines(), (L{{0, -13}, {1, 11}}));
  // -15 + 12 is at the scroll top -2: the older line is gone.
  Run(35);
  EXPECT_EQ(Lines(), (L{{1, 9}}));
  Run(35);
  EXPECT_EQ(Lines(), (L{{1, 8}}));
}

TEST_F(Ticker, ASingleNoticeWrapsBackToItself) {
  model_.AddNotice("", "only", "");
  model_.LoadNotices(true);
  Run(35 * 18 + 3000 + 35 * 6);
  EXPECT_EQ(Lines(), (L{{0, -5}, {0, 19}}));
  Run(35 * 5);
  EXPECT_EQ(Lines(), (L{{0, 9}}));
  // It rests again when it reaches the top once more.
  Run(35 * 8);
  EXPECT_EQ(Lines(), (L{{0, 1}}));
  EXPECT_TRUE(model_.paused());
}

TEST_F(Ticker, ThreeNoticesComeInTurnAndWrapToTheFirst) {
  for (const char* t : {"a", "b", "c"}) model_.AddNotice("", t, "");
  model_.LoadNotices(true);
  std::vector<size_t> entered;
  size_t last = 99;
  for (int i = 0; i < 4000; ++i) {
    Run(35);
    const size_t newest = model_.lines().back().notice;
    if (newest != last) entered.push_back(newest);
    last = newest;
    if (entered.size() == 5) break;
  }
  EXPECT_EQ(entered, (std::vector<size_t>{0, 1, 2, 0, 1}));
}

TEST_F(Ticker, PointingStopsTheTickerAndLeavingRestartsWhatRan) {
  model_.AddNotice("E", "important", "https://example.test/n1");
  model_.AddNotice("", "plain", "");
  model_.LoadNotices(true);
  Run(35 * 5);
  const auto before = Lines();
  // A point below the line (its rectangle is the scroll width over its
  // height, clipped) hits nothing.
  model_.OnMouseMove(300, 3);
  EXPECT_FALSE(model_.hovering());
  model_.OnMouseMove(300, 16);
  EXPECT_TRUE(model_.hovering());
  EXPECT_EQ(model_.hover_notice(), 0);
  EXPECT_FALSE(timers_.Armed(TickerModel::kScrollTimer));
  Run(5000);
  EXPECT_EQ(Lines(), before);
  EXPECT_EQ(model_.OnClick(), "https://example.test/n1");
  model_.OnMouseLeave();
  EXPECT_FALSE(model_.hovering());
  EXPECT_FALSE(model_.OnClick().has_value());
  EXPECT_TRUE(timers_.Armed(TickerModel::kScrollTimer));
  Run(35);
  EXPECT_EQ(model_.lines().front().top, before.front().second - 1);

  // During a rest: pointing and leaving rests three seconds anew.
  Run(35 * 13);
  ASSERT_TRUE(model_.paused());
  Run(2000);
  model_.OnMouseMove(10, 5);
  ASSERT_TRUE(model_.hovering());
  Run(10000);
  model_.OnMouseMove(10, 40);  // moved off every line: as leaving
  EXPECT_FALSE(model_.hovering());
  EXPECT_TRUE(timers_.Armed(TickerModel::kPauseTimer));
  EXPECT_FALSE(timers_.Armed(TickerModel::kScrollTimer));
  Run(2999);
  EXPECT_EQ(model_.lines().front().top, 1);
  Run(1 + 35);
  EXPECT_EQ(model_.lines().front().top, 0);
}

TEST_F(Ticker, AClickOpensOnlyANoticeWithALink) {
  model_.AddNotice("E", "no link", "");
  model_.LoadNotices(true);
  Run(35 * 18);
  EXPECT_FALSE(model_.OnClick().has_value());  // not pointing
  model_.OnMouseMove(100, 5);
  ASSERT_TRUE(model_.hovering());
  EXPECT_FALSE(model_.OnClick().has_value());
}

}  // namespace
}  // namespace velor::stockroom
