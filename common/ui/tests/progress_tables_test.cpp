/*
 * Checks the arithmetic and text behind a skinned progress bar with fixed tables of inputs and
 * expected results, so no window is opened. Values and a pixel length go through ComputeBarLayout
 * to a layout, from which ComposeTiles makes the tile list and ChangedSpans the strips that differ
 * between two layouts. The time and percent texts are built from the same BarValues, with the
 * current time passed in. The tests share no state and may run in any order; a failing table row
 * is reported by its name.
 */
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
    // In order: lower bound, upper bound, start value, position, reverse flag. The rows fill these
    // by position, so a reordered field would silently change their meaning.
    BarValues v;
    // False when the bar has no room between its end pieces: length 20 with pieces of 10 is
    // refused, as is a piece width of 0.
    bool valid;
    // In order: length, piece width, track end, bar start, bar end. The track end is length minus
    // piece, as in 318 - 12 = 306.
    BarLayout want;
  } cases[] = {
      // L = 100, P = 10: the fill is the done fraction of the 100 pixels.
      {"at the lower bound nothing is filled", 100, 10, {0, 100, 0, 0, false}, true, {100, 10, 90, 0, 0}},
      {"half way fills half", 100, 10, {0, 100, 0, 50, false}, true, {100, 10, 90, 0, 50}},
      {"at the upper bound the fill reaches the far end", 100, 10, {0, 100, 0, 100, false}, true,
       {100, 10, 90, 0, 100}},
      {"offset range", 100, 10, {200, 300, 200, 250, false}, true, {100, 10, 90, 0, 50}},
      {"start value after the lower bound", 100, 10, {0, 100, 50, 75, false}, true, {100, 10, 90, 50, 75}},
      {"position at the start value: no fill", 100, 10, {0, 100, 50, 50, false}, true, {100, 10, 90, 50, 50}},
      {"reverse, empty", 100, 10, {0, 100, 0, 0, true}, true, {100, 10, 90, 100, 100}},
      {"reverse, half", 100, 10, {0, 100, 0, 50, true}, true, {100, 10, 90, 50, 100}},
      {"reverse, full", 100, 10, {0, 100, 0, 100, true}, true, {100, 10, 90, 0, 100}},
      {"empty range shows 0 %", 100, 10, {5, 5, 5, 5, false}, true, {100, 10, 90, 0, 0}},
      {"inverted range shows 0 %", 100, 10, {9, 5, 0, 7, false}, true, {100, 10, 90, 0, 0}},
      {"one percent of an odd length is truncated", 318, 12, {0, 100, 0, 1, false}, true, {318, 12, 306, 0, 3}},
      {"truncation in 64 bits", 1000, 10, {0, 2000000000, 0, 1999999999, false}, true, {1000, 10, 990, 0, 999}},
      {"0 x 0 before layout", 0, 10, {0, 100, 0, 50, false}, false, {}},
      {"exactly two pieces long", 20, 10, {0, 100, 0, 50, false}, false, {}},
      {"no piece width (skin narrower than 9)", 100, 0, {0, 100, 0, 50, false}, false, {}},
  };
  for (const auto& c : cases) {
    const BarLayoutResult r = ComputeBarLayout(c.length, c.piece, c.v);
    EXPECT_EQ(r.valid, c.valid) << c.name;
    // A refused layout must still compose to no tiles. Its positions are not compared, which is
    // why those rows leave the wanted layout empty.
    if (!c.valid) {
      EXPECT_TRUE(ComposeTiles(r.layout).empty()) << c.name;
      continue;
    }
    EXPECT_EQ(r.layout.track_end, c.want.track_end) << c.name;
    EXPECT_EQ(r.layout.bar_start, c.want.bar_start) << c.name;
    // The fill is rounded down: 1 % of 318 is 3.18 and gives 3. With 1999999999 of 2000000000 over
    // 1000 pixels the product is about 2 * 10^12, too large for 32 bits, and the result is 999.
    EXPECT_EQ(r.layout.bar_end, c.want.bar_end) << c.name;
  }
}

// Writes each tile as piece number, "f" if it belongs to the fill, "@" and its position. The
// list's order is kept, so a change of order fails the comparison too.
std::string Tiles(const BarLayout& l) {
  std::string s;
  for (const BarTile& t : ComposeTiles(l))
    s += std::to_string(t.piece) + (t.fill ? "f@" : "@") + std::to_string(t.at) + " ";
  return s;
}

TEST(BarLayout, TilesOfAFullComposition) {
  const std::string track = "7@10 7@20 7@30 7@40 7@50 7@60 7@70 7@80 0@0 8@90 ";
  const struct {
    const char* name;
    BarLayout l;
    std::string want;
  } cases[] = {
      {"empty bar: the track and its ends alone", {100, 10, 90, 0, 0}, track},
      {"full bar", {100, 10, 90, 0, 100},
       track + "4f@0 4f@10 4f@20 4f@30 4f@40 4f@50 4f@60 4f@70 4f@80 4f@90 2f@0 5f@90 "},
      {"fill in the middle: its grid starts at its start", {100, 10, 90, 40, 70}, track + "4f@40 4f@50 4f@60 2f@40 5f@60 "},
      {"fill shorter than a piece: its last piece starts before it", {100, 10, 90, 0, 3}, track + "4f@0 2f@0 5f@-7 "},
      {"odd piece size", {100, 13, 87, 0, 44},
       "7@13 7@26 7@39 7@52 7@65 7@78 0@0 8@87 4f@0 4f@13 4f@26 4f@39 2f@0 5f@31 "},
  };
  // The fill's closing piece 5 sits one piece width before the bar's end: 70 - 10 = 60, 44 - 13 =
  // 31, and 3 - 10 = -7 for the very short fill.
  for (const auto& c : cases) EXPECT_EQ(Tiles(c.l), c.want) << c.name;
}

TEST(BarLayout, ChangedSpansCoverEveryPixelThatDiffers) {
  const struct {
    const char* name;
    BarLayout before, after;
    // Each pair is a start and an end position, not a start and a length. In the reverse row the
    // tile grid moves with the bar's start from 70 to 50, so the whole new fill from 50 to 100
    // counts as changed.
    std::vector<std::pair<int, int>> want;
  } cases[] = {
      // The last piece moved from 20 to 40; the body between changed.
      {"growing", {100, 10, 90, 0, 30}, {100, 10, 90, 0, 50}, {{20, 50}}},
      {"shrinking", {100, 10, 90, 0, 50}, {100, 10, 90, 0, 30}, {{20, 50}}},
      {"from nothing", {100, 10, 90, 0, 0}, {100, 10, 90, 0, 30}, {{0, 30}}},
      {"to nothing", {100, 10, 90, 0, 30}, {100, 10, 90, 0, 0}, {{0, 30}}},
      {"reverse, growing towards the start", {100, 10, 90, 70, 100}, {100, 10, 90, 50, 100}, {{50, 100}}},
      {"another length: all of it", {100, 10, 90, 0, 30}, {120, 10, 110, 0, 30}, {{0, 120}}},
      {"the same layout: nothing", {100, 10, 90, 0, 30}, {100, 10, 90, 0, 30}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ChangedSpans(c.before, c.after), c.want) << c.name;
}

std::chrono::system_clock::time_point LocalTime(int year, int month, int day, int h, int m, int s) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  // Lets mktime work out whether summer time applies. The 0 left by the initialiser would claim
  // standard time and could shift the hour.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TEST(BarTexts, TimeTextWithAnInjectedClock) {
  using std::chrono::seconds;
  const auto start = LocalTime(2026, 3, 4, 10, 0, 0);  // a Wednesday
  const BarValues quarter{0, 100, 0, 25, false};
  // 90 seconds at 25 %: 25 % done, 75 % left, 4:30 to go, ends at 10:06.
  EXPECT_EQ(GetTimeText(1, start, start + seconds(90), quarter), " (10:00:00 - 00:01:30 - 25% / 75% - 00:04:30 - 10:06:00)");
  // A negative first argument drops the brackets but keeps the leading space.
  EXPECT_EQ(GetTimeText(-2, start, start + seconds(90), quarter), " 10:00:00 - 00:01:30 - 25% / 75% - 00:04:30 - 10:06:00");
  // Nothing done yet: no estimate, the end is now.
  EXPECT_EQ(GetTimeText(1, start, start + seconds(5), BarValues{0, 100, 0, 0, false}),
            " (10:00:00 - 00:00:05 - 0% / 100% - 00:00:00 - 10:00:05)");
  // An estimate that ends on another day shows the end's date (day of week + 1).
  const auto late = LocalTime(2026, 3, 4, 23, 0, 0);
  // 1800 seconds for 25 % leaves 5400 for the other 75 %, so from 23:30 the end falls at 01:00 on
  // Thursday.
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
  // Counts UTF-16 units, not bytes, so a Korean syllable is 10 wide like a Latin letter. The three
  // dots of an ellipsis add 6.
  for (char16_t c : text::Utf8ToUtf16(s)) w += c == u'.' ? 2 : 10;
  return w;
}

TEST(BarTexts, CompactText) {
  const struct {
    const char* name;
    std::string text;
    // The text must fit in width minus room: 60 - 20 leaves 40, where "abc..." takes 36.
    int width, room;
    // 0 when nothing had to be cut, otherwise the number of characters removed, as in 10 - 3 = 7;
    // negative when the text was left alone because too little would remain.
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
    // CompactText changes its argument in place, so it gets a copy of the constant row.
    std::string t = c.text;
    EXPECT_EQ(CompactText(t, c.width, c.room, Width), c.result) << c.name;
    EXPECT_EQ(t, c.after) << c.name;
  }
}

}  // namespace
}  // namespace velor::ui
