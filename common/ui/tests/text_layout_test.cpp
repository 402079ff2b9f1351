#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/platform/text.h"
#include "common/ui/StaticEx.h"

namespace velor::ui {
namespace {

// Every character is 10 pixels wide, "." is 2; lines are 12 high.
TextMeasurer Fixed() {
  TextMeasurer m;
  m.width = [](const std::string& s) {
    int w = 0;
    for (char16_t c : text::Utf8ToUtf16(s)) w += c == u'.' ? 2 : 10;
    return w;
  };
  m.line_height = 12;
  return m;
}

struct Expect {
  std::string text;
  int x, y;
};

void Check(const char* name, const std::string& text, int w, int h, int align, const std::vector<Expect>& want) {
  const auto got = LayoutText(text, w, h, align, Fixed());
  ASSERT_EQ(got.size(), want.size()) << name;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].text, want[i].text) << name << " line " << i;
    EXPECT_EQ(got[i].x, want[i].x) << name << " line " << i;
    EXPECT_EQ(got[i].y, want[i].y) << name << " line " << i;
  }
}

TEST(LayoutText, AlignmentCodes) {
  Check("left", "ab", 100, 12, 0, {{"ab", 0, 0}});
  Check("centre", "ab", 100, 12, 1, {{"ab", 40, 0}});
  Check("code 2 draws left", "ab", 100, 12, 2, {{"ab", 0, 0}});
  Check("right", "ab", 100, 12, 3, {{"ab", 80, 0}});
  Check("unknown code draws left", "ab", 100, 12, 7, {{"ab", 0, 0}});
}

TEST(LayoutText, LineBreaksAndWordBreaks) {
  Check("CR LF and LF", "ab\r\ncd\nef", 100, 60, 0, {{"ab", 0, 0}, {"cd", 0, 12}, {"ef", 0, 24}});
  Check("breaks at the blank", "aaa bbb ccc", 75, 60, 0, {{"aaa bbb", 0, 0}, {"ccc", 0, 12}});
  Check("centred wrapped lines", "aaa bbb ccc", 75, 60, 1, {{"aaa bbb", 2, 0}, {"ccc", 22, 12}});
  Check("Korean words", "연결되어 있지 않습니다", 60, 60, 0, {{"연결되어", 0, 0}, {"있지", 0, 12}, {"않습니다", 0, 24}});
  Check("a word wider than the area breaks between characters", "abcdefgh", 30, 60, 0,
        {{"abc", 0, 0}, {"def", 0, 12}, {"gh", 0, 24}});
  Check("empty lines stay", "a\n\nb", 100, 60, 0, {{"a", 0, 0}, {"", 0, 12}, {"b", 0, 24}});
}

TEST(LayoutText, EllipsisWhenTheTextDoesNotFit) {
  // Two lines fit; the second ends with "..." (6 px) inside the width.
  Check("third line dropped", "aaa bbb ccc", 40, 24, 0, {{"aaa", 0, 0}, {"bbb...", 0, 12}});
  Check("last line shortened to fit the dots", "aaaa bbbb cc", 40, 24, 0, {{"aaaa", 0, 0}, {"bbb...", 0, 12}});
  Check("a single line that overflows below", "a\nb\nc", 100, 12, 1, {{"a...", 42, 0}});
}

// A server's text may be one word of 200,000 characters. Only what the area
// shows is laid out, and each line costs a few measures: the characters
// measured stay within a small multiple of those shown (measuring each
// character added to the line, as the whole text, would be thousands of
// times more).
TEST(LayoutText, AVeryLongWordCostsWhatItsVisiblePartDoes) {
  std::string word;
  for (int i = 0; i < 200000; ++i) word += i % 7 == 0 ? "가" : "x";
  long measured = 0;
  TextMeasurer m = Fixed();
  m.width = [&measured, fixed = Fixed().width](const std::string& s) {
    measured += static_cast<long>(text::Utf8ToUtf16(s).size());
    return fixed(s);
  };
  const auto got = LayoutText("-7|" + word + " 끝", 560, 600, kAlignCenter, m);
  ASSERT_EQ(got.size(), 50u);  // 600 / 12 rows
  // 56 characters of 10 pixels a row, the last row shortened for its dots.
  const std::vector<std::string> chars = text::Utf8Chars("-7|" + word);
  for (size_t row = 0; row + 1 < got.size(); ++row) {
    std::string want;
    for (size_t c = row * 56; c < (row + 1) * 56; ++c) want += chars[c];
    EXPECT_EQ(got[row].text, want) << "row " << row;
    EXPECT_EQ(got[row].x, 0) << "row " << row;
  }
  std::string last;
  for (size_t c = 49 * 56; c < 49 * 56 + 55; ++c) last += chars[c];
  EXPECT_EQ(got.back().text, last + "...");
  EXPECT_LT(measured, 50L * 56 * 20) << "characters measured";

  // Counting the rows stops past the limit as well.
  measured = 0;
  EXPECT_EQ(CountTextLines(word, 560, 10, m), 11u);
  EXPECT_LT(measured, 11L * 56 * 20) << "characters measured";
  EXPECT_EQ(CountTextLines("a\nb\nc", 560, 10, m), 3u);
}

}  // namespace
}  // namespace velor::ui
