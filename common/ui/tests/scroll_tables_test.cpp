/*
 * Checks the plain calculations behind scrolling windows, a grouped item list and a form-posting
 * page, with no window opened. Most cases sit in tables of inputs and expected results, and a
 * failing row prints its name, code or index. The scroll tests share one set of numbers: a
 * 700-high content gives a page of 70 and a line of 7, which the later position and wheel cases
 * use as steps. The form test feeds the fields parsed from a body straight into the page built
 * from them.
 */
#include <gtest/gtest.h>

#include <climits>

#include "common/ui/ScrollDeviceView.h"
#include "common/ui/ScrollWindow.h"
#include "common/ui/VMHtmlView.h"

namespace velor::ui {
namespace {

// A zero component asks for a default, and width and height are settled separately. The page is a
// tenth of the content and the line a tenth of the page: 700 gives 70, then 7. A given page counts
// for the line too, so 50 gives 5.
TEST(ScrollTables, DefaultPageAndLineSizes) {
  const ScrollSizes s = DefaultScrollSizes({110, 700}, {0, 0}, {0, 0});
  EXPECT_EQ(s.page, wxSize(11, 70));
  EXPECT_EQ(s.line, wxSize(1, 7));
  const ScrollSizes given = DefaultScrollSizes({110, 700}, {50, 0}, {0, 9});
  EXPECT_EQ(given.page, wxSize(50, 70));
  EXPECT_EQ(given.line, wxSize(5, 9));
}

TEST(ScrollTables, BarThicknessFromTheMetricsTable) {
  EXPECT_EQ(ScrollBarSizes(false, false), wxSize(17, 17));
  EXPECT_EQ(ScrollBarSizes(true, false), wxSize(18, 18));
  EXPECT_EQ(ScrollBarSizes(false, true), wxSize(16, 16));
}

// Each bar takes 17 pixels from the other direction, so one bar can force the second. A content
// 120 wide fits 130, but the vertical bar leaves 113, so a horizontal bar appears and the height
// drops to 253. The ranges are then 120 - 113 = 7 and 700 - 253 = 447.
TEST(ScrollTables, WhichBarsAContentNeeds) {
  const wxSize bars(17, 17);
  const struct {
    const char* name;
    wxSize total, visible;
    wxPoint current;
    bool h, v;
    wxSize range;
    wxPoint target;
    wxSize shown;
  } cases[] = {
      {"fits: no bars, back to the origin", {100, 200}, {130, 270}, {5, 7}, false, false, {0, 0}, {0, 0}, {130, 270}},
      {"taller: vertical only", {110, 700}, {130, 270}, {0, 100}, false, true, {0, 430}, {0, 100}, {113, 270}},
      {"the vertical bar makes the width too small", {120, 700}, {130, 270}, {0, 0}, true, true, {7, 447}, {0, 0},
       {113, 253}},
      {"wider: horizontal only", {300, 200}, {130, 270}, {0, 0}, true, false, {170, 0}, {0, 0}, {130, 253}},
      {"the horizontal bar makes the height too small", {300, 260}, {130, 270}, {0, 0}, true, true, {187, 7}, {0, 0},
       {113, 253}},
      {"a target beyond the range is pulled back", {110, 700}, {130, 270}, {0, 900}, false, true, {0, 430},
       {0, 430}, {113, 270}},
  };
  for (const auto& c : cases) {
    const ScrollBarState st = ComputeScrollBars(c.total, c.visible, bars, c.current);
    EXPECT_EQ(st.need_h, c.h) << c.name;
    EXPECT_EQ(st.need_v, c.v) << c.name;
    EXPECT_EQ(st.range, c.range) << c.name;
    EXPECT_EQ(st.target, c.target) << c.name;
    EXPECT_EQ(st.visible, c.shown) << c.name;
  }
}

TEST(ScrollTables, PositionForEachCode) {
  const struct {
    int code;
    bool moves;
    int want;
  } cases[] = {
      {SB_LINEUP, true, 93}, {SB_LINEDOWN, true, 107},  {SB_PAGEUP, true, 30}, {SB_PAGEDOWN, true, 170},
      {SB_THUMBTRACK, true, 42}, {SB_TOP, true, 0}, {SB_BOTTOM, true, INT_MAX}, {SB_THUMBPOSITION, false, 0},
      {SB_ENDSCROLL, false, 0}, {SB_NONE, false, 0},
  };
  for (const auto& c : cases) {
    int out = -1;
    EXPECT_EQ(ScrollPosForCode(c.code, 100, 7, 70, 42, &out), c.moves) << c.code;
    // Codes that don't move have no position to compare; their 0 in the table is a filler.
    if (c.moves) {
      EXPECT_EQ(out, c.want) << c.code;
    }
  }
}

// A notch is 120, and a negative delta scrolls down, which is a positive displacement. Half a
// notch at 3 lines is 1.5 lines, rounded to 2, so 14 pixels. Two notches at 30 lines would be 420
// pixels, held to the page of 70.
TEST(ScrollTables, WheelDisplacement) {
  const struct {
    const char* name;
    int delta, lines;
    bool shift, ctrl;
    int want;
  } cases[] = {
      {"one notch down, 3 lines", -120, 3, false, false, 21},
      {"one notch up, 3 lines", 120, 3, false, false, -21},
      {"Shift held: nothing", -120, 3, true, false, 0},
      {"Ctrl held: nothing", -120, 3, false, true, 0},
      {"a page per notch (lines -1), down", -120, -1, false, false, 70},
      {"a page per notch (lines -1), up", 120, -1, false, false, -70},
      // One line per notch scrolls one line, not a page.
      {"one line per notch, up", 120, 1, false, false, -7},
      {"many lines are at most a page", -240, 30, false, false, 70},
      {"half a notch rounds", -60, 3, false, false, 14},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WheelDisplacement(c.delta, c.lines, 7, 70, c.shift, c.ctrl), c.want) << c.name;
}

_MAPDOWNLOADINFO Item(const char* name, const char* sub, int selected) {
  _MAPDOWNLOADINFO i;
  i.DisplayName = name;
  i.DisplaySubName = sub;
  i.Default = selected;
  return i;
}

TEST(ItemListRows, VoiceGroupShowsEachNameOnce) {
  _MAPDOWNLOADINFO items[] = {Item("여성 고음", "a", 1), Item("남성 저음", "b", 0), Item("여성 고음", "c", 0),
                              Item("표준", "d", 1), Item("남성 저음", "e", 1)};
  CCategoryGroup voice;
  voice.name = kVoiceGroupName;
  // The group keeps pointers into the array, so the items must outlive it.
  for (auto& i : items) voice.items.push_back(&i);
  const auto rows = GroupRows(voice);
  ASSERT_EQ(rows.size(), 3u);
  // The index is the item's place in the group, not the row number: the repeat at 2 is dropped, so
  // the third row has index 3. The first of two equal names wins with its own state, so the row
  // for item 1 stays unchecked although its repeat at 4 is selected.
  const struct {
    size_t index;
    const char* text;
    bool checked;
  } want[] = {{0, "고음", true}, {1, "저음", false}, {3, "기본", true}};
  for (size_t k = 0; k < rows.size(); ++k) {
    EXPECT_EQ(rows[k].index, want[k].index) << k;
    EXPECT_EQ(rows[k].text, want[k].text) << k;
    EXPECT_EQ(rows[k].checked, want[k].checked) << k;
    EXPECT_EQ(rows[k].box_style, 1) << k;
  }

  CCategoryGroup direction{0, kDirectionGroupName, {&items[0], &items[0]}, nullptr};
  const auto drows = GroupRows(direction);
  ASSERT_EQ(drows.size(), 2u) << "only the voice group drops repeated names";
  EXPECT_EQ(drows[1].text, "여성 고음");
  EXPECT_EQ(drows[1].box_style, 1);

  // Outside the voice and direction groups the row shows the sub name, and its box style is 0.
  CCategoryGroup other{0, "기타", {&items[1]}, nullptr};
  const auto orows = GroupRows(other);
  ASSERT_EQ(orows.size(), 1u);
  EXPECT_EQ(orows[0].text, "b");
  EXPECT_EQ(orows[0].box_style, 0);

  // At most 99 rows.
  std::vector<_MAPDOWNLOADINFO> many(150, Item("x", "y", 0));
  CCategoryGroup big{0, "기타", {}, nullptr};
  for (auto& i : many) big.items.push_back(&i);
  EXPECT_EQ(GroupRows(big).size(), 99u);
}

TEST(FormPostPage, EveryFieldIsEscapedAndDecoded) {
  // The bytes C7 D1 and B1 DB are EUC-KR and come out as UTF-8, a plus becomes a blank, and a name
  // without an equals sign gets an empty value.
  const auto fields = ParseFormBody("id=user%31&pw=%22%3E%3Cscript%3Ealert(1)%3C%2Fscript%3E&name=%C7%D1+%B1%DB&flag");
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[0], (std::pair<std::string, std::string>("id", "user1")));
  EXPECT_EQ(fields[1].second, "\"><script>alert(1)</script>");
  EXPECT_EQ(fields[2].second, "한 글");
  EXPECT_EQ(fields[3], (std::pair<std::string, std::string>("flag", "")));

  const std::string page = MakeFormPostPage("http://h/a?b=1&c=\"2\"", fields);
  // One script: the page's own submit; the value stays inside its attribute.
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_NE(page.find("value=\"&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\""), std::string::npos);
  EXPECT_NE(page.find("action=\"http://h/a?b=1&amp;c=&quot;2&quot;\""), std::string::npos);
  EXPECT_NE(page.find("accept-charset=\"EUC-KR\""), std::string::npos);
  size_t inputs = 0;
  // Searching on from p + 1 steps past the match just found; from p the loop would never end.
  for (size_t p = page.find("<input"); p != std::string::npos; p = page.find("<input", p + 1)) ++inputs;
  EXPECT_EQ(inputs, 4u);
}

}  // namespace
}  // namespace velor::ui
