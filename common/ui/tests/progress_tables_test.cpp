#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>

#include "common/platform/text.h"
#include "common/ui/SkinProgress.h"

namespace velor::ui {
namespace {

TEST(BarLayout, BoundsReverseAndTooSmallBars) {
  const struct {
    const char* name;
    int length, piece;
    BarValues v;
    bool valid;
    BarLayout want;
  } cases[] = {
      // L = 100, P = 10: the bar moves over L - 2P = 80 pixels.
      {"at the lower bound", 100, 10, {0, 100, 0, 0, false}, true, {100, 10, 90, 0, 10}},
      {"half way", 100, 10, {0, 100, 0, 50, false}, true, {100, 10, 90, 0, 50}},
      {"at the upper bound the bar reaches the track end", 100, 10, {0, 100, 0, 100, false}, true,
       {100, 10, 90, 0, 90}},
      {"offset range", 100, 10, {200, 300, 200, 250, false}, true, {100, 10, 90, 0, 50}},
      {"start value after the lower bound", 100, 10, {0, 100, 50, 75, false}, true, {100, 10, 90, 40, 70}},
      {"start limited to one piece before the end", 100, 10, {0, 100, 50, 50, false}, true, {100, 10, 90, 40, 50}},
      {"reverse, empty", 100, 10, {0, 100, 0, 0, true}, true, {100, 10, 90, 80, 90}},
      {"reverse, half", 100, 10, {0, 100, 0, 50, true}, true, {100, 10, 90, 40, 90}},
      {"reverse, full", 100, 10, {0, 100, 0, 100, true}, true, {100, 10, 90, 0, 90}},
      {"empty range shows 0 %", 100, 10, {5, 5, 5, 5, false}, true, {100, 10, 90, 0, 10}},
      {"inverted range shows 0 %", 100, 10, {9, 5, 0, 7, false}, true, {100, 10, 90, 0, 10}},
      {"truncation in 64 bits", 1000, 10, {0, 2000000000, 0, 1999999999, false}, true, {1000, 10, 990, 0, 989}},
      {"0 x 0 before layout", 0, 10, {0, 100, 0, 50, false}, false, {}},
      {"exactly two pieces long", 20, 10, {0, 100, 0, 50, false}, false, {}},
      {"no piece width (skin narrower than 9)", 100, 0, {0, 100, 0, 50, false}, false, {}},
  };
  for (const auto& c : cases) {
    const BarLayoutResult r = ComputeBarLayout(c.length, c.piece, c.v);
    EXPECT_EQ(r.valid, c.valid) << c.name;
    if (!c.valid) {
      EXPECT_TRUE(ComposeTiles(r.layout).empty()) << c.name;
      continue;
    }
    EXPECT_EQ(r.layout.track_end, c.want.track_end) << c.name;
    EXPECT_EQ(r.layout.bar_start, c.want.bar_start) << c.name;
    EXPECT_EQ(r.layout.bar_end, c.want.bar_end) << c.name;
  }
}

std::string Tiles(const BarLayout& l) {
  std::string s;
  for (const BarTile& t : ComposeTiles(l)) s += std::to_string(t.piece) + "@" + std::to_string(t.at) + " ";
  return s;
}

TEST(BarLayout, TilesOfAFullComposition) {
  const struct {
    const char* name;
    BarLayout l;
    std::string want;
  } cases[] = {
      {"empty bar: track, ends, start pieces", {100, 10, 90, 0, 10},
       "7@90 7@80 7@70 7@60 7@50 7@40 7@30 7@20 4@10 4@0 3@5 6@20 0@0 8@90 2@0 5@10 "},
      {"full bar reaches the track end", {100, 10, 90, 0, 90},
       "4@90 4@80 4@70 4@60 4@50 4@40 4@30 4@20 4@10 4@0 3@45 0@0 8@90 2@0 5@90 "},
      {"bar in the middle with both caps", {100, 10, 90, 40, 70},
       "7@90 7@80 4@70 4@60 4@50 4@40 7@30 7@20 7@10 3@55 1@30 6@80 0@0 8@90 2@40 5@70 "},
      // A piece size that does not divide the track: the grid starts at the
      // track end rounded down.
      {"odd piece size", {100, 13, 87, 0, 44},
       "7@78 7@65 7@52 4@39 4@26 4@13 4@0 3@22 6@57 0@0 8@87 2@0 5@44 "},
  };
  for (const auto& c : cases) EXPECT_EQ(Tiles(c.l), c.want) << c.name;
}

TEST(BarLayout, ChangedSpansCoverEveryTileThatDiffers) {
  const BarLayout a{100, 10, 90, 0, 30}, b{100, 10, 90, 0, 50};
  const auto spans = ChangedSpans(a, b);
  // The end piece moved from 30 to 50, the cap from 40 to 60, the middle mark
  // from 15 to 25; the grid at 40 and 50 changed from track to bar.
  ASSERT_FALSE(spans.empty());
  for (int x : {15, 30, 40, 50, 60, 69}) {
    bool covered = false;
    for (const auto& [from, to] : spans) covered = covered || (x >= from && x < to);
    EXPECT_TRUE(covered) << x;
  }
  // The left end and the far track did not change.
  for (const auto& [from, to] : spans) {
    EXPECT_GE(from, 10);
    EXPECT_LE(to, 80);
  }
  EXPECT_TRUE(ChangedSpans(a, a).empty());
}

std::chrono::system_clock::time_point LocalTime(int year, int month, int day, int h, int m, int s) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TEST(BarTexts, TimeTextWithAnInjectedClock) {
  using std::chrono::seconds;
  const auto start = LocalTime(2026, 3, 4, 10, 0, 0);  // a Wednesday
  const BarValues quarter{0, 100, 0, 25, false};
  // 90 seconds at 25 %: 25 % done, 75 % left, 4:30 to go, ends at 10:06.
  EXPECT_EQ(GetTimeText(1, start, start + seconds(90), quarter), " (10:00:00 - 00:01:30 - 25% / 75% - 00:04:30 - 10:06:00)");
  EXPECT_EQ(GetTimeText(-2, start, start + seconds(90), quarter), " 10:00:00 - 00:01:30 - 25% / 75% - 00:04:30 - 10:06:00");
  // Nothing done yet: no estimate, the end is now.
  EXPECT_EQ(GetTimeText(1, start, start + seconds(5), BarValues{0, 100, 0, 0, false}),
            " (10:00:00 - 00:00:05 - 0% / 100% - 00:00:00 - 10:00:05)");
  // An estimate that ends on another day shows the end's date (day of week + 1).
  const auto late = LocalTime(2026, 3, 4, 23, 0, 0);
  EXPECT_EQ(GetTimeText(1, late, late + seconds(1800), quarter),
            " (23:00:00 - 00:30:00 - 25% / 75% - 01:30:00 - 2026/03/05/05 01:00:00)");
  // A start on an earlier day shows its date; a run of more than a day counts days.
  const auto yesterday = LocalTime(2026, 3, 3, 9, 0, 0);
  EXPECT_EQ(GetTimeText(1, yesterday, yesterday + seconds(86400 + 3600), BarValues{0, 100, 0, 50, false}),
            " (2026/03/03/03 09:00:00 - 1:01:00:00 - 50% / 50% - 1:01:00:00 - 2026/03/05/05 11:00:00)");
  // An empty range neither divides by zero nor estimates.
  EXPECT_EQ(GetTimeText(1, start, start + seconds(10), BarValues{7, 7, 7, 7, false}),
            " (10:00:00 - 00:00:10 - 0% / 100% - 00:00:00 - 10:00:10)");
}

TEST(BarTexts, PercentText) {
  EXPECT_EQ(PercentText(1, {0, 100, 0, 25, false}), " (25%)");
  EXPECT_EQ(PercentText(-1, {0, 200, 0, 50, false}), " 25%");
  EXPECT_EQ(PercentText(1, {3, 3, 3, 3, false}), " (0%)");
}

// 10 pixels per character, "." 2.
int Width(const std::string& s) {
  int w = 0;
  for (char16_t c : text::Utf8ToUtf16(s)) w += c == u'.' ? 2 : 10;
  return w;
}

TEST(BarTexts, CompactText) {
  const struct {
    const char* name;
    std::string text;
    int width, room;
    int result;
    std::string after;
  } cases[] = {
      {"fits as it is", "abcd", 60, 20, 0, "abcd"},
      {"a trailing ellipsis goes first", "abcd...", 60, 20, 0, "abcd"},
      {"shortened with an ellipsis", "abcdefghij", 60, 20, 7, "abc..."},
      {"Korean characters are not cut in half", "가나다라마바", 50, 0, 2, "가나다라..."},
      {"not even two characters fit: left as it was", "abcdef", 30, 10, -6, "abcdef"},
      {"half the ellipsis counts while cutting", "abc", 27, 0, 1, "ab..."},
  };
  for (const auto& c : cases) {
    std::string t = c.text;
    EXPECT_EQ(CompactText(t, c.width, c.room, Width), c.result) << c.name;
    EXPECT_EQ(t, c.after) << c.name;
  }
}

}  // namespace
}  // namespace velor::ui
