#include "common/platform/text.h"

#include <gtest/gtest.h>

#include <climits>

namespace velor::text {
namespace {

TEST(Cp949, KoreanRoundTripsThroughTheDoubleByteForm) {
  const std::string korean = "지도데이터버전 3.0";
  const std::string cp = Utf8ToCp949(korean);
  // 지 is C1 F6 in CP949; seven Hangul syllables take two bytes each.
  ASSERT_GE(cp.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(cp[0]), 0xC1);
  EXPECT_EQ(static_cast<unsigned char>(cp[1]), 0xF6);
  EXPECT_EQ(cp.size(), 7u * 2 + 4);
  EXPECT_EQ(Cp949ToUtf8(cp), korean);
  // 똠 lies outside KS X 1001 and needs CP949's extension.
  EXPECT_EQ(Cp949ToUtf8(Utf8ToCp949("똠방각하")), "똠방각하");
}

TEST(Cp949, WhatCp949CannotHoldBecomesAQuestionMark) {
  EXPECT_EQ(Utf8ToCp949("a😀b"), "a?b");
  EXPECT_EQ(Utf8ToCp949("กข"), "??");
  EXPECT_EQ(Cp949ToUtf8(std::string("x\xFF", 2)), "x?");
}

// Broken double-byte text from a card: lead bytes before a CR or at the end,
// long runs of them (a fuzzed setup.cfg field). Each bad byte is one '?', the
// rest comes through, and the conversion never reads outside the text.
TEST(Cp949, BrokenLeadBytesBecomeQuestionMarksAndTheRestSurvives) {
  EXPECT_EQ(Cp949ToUtf8(std::string("\xA2\r", 2)), "?\r");
  EXPECT_EQ(Cp949ToUtf8(std::string("a\xA2", 2)), "a?");
  std::string run(40, '\xA2');
  run += "\r\r:";
  const std::string out = Cp949ToUtf8(run);
  EXPECT_NE(out.find("\r\r:"), std::string::npos);
  EXPECT_FALSE(out.empty());
}

// A file name that is not UTF-8 shows as CP949 when it is CP949 throughout,
// else with a mark for each bad byte; UTF-8 stays as it is.
TEST(ShownName, Utf8AsItIsCp949WhenWholeElseMarks) {
  const std::string cp949_name = Utf8ToCp949("지도 백업.txt");
  const struct {
    std::string raw, shown;
  } cases[] = {
      {"지도.txt", "지도.txt"},
      {cp949_name, "지도 백업.txt"},
      {Utf8ToCp949("똠"), "똠"},
      {"inv\xFF\xFEname.txt", "inv\uFFFD\uFFFDname.txt"},
      // A CP949 lead byte cut at the end, and one before a byte no trail can be.
      {std::string("a\xC1", 2), "a\uFFFD"},
      {std::string("\xC1\x20x", 3), "\uFFFD x"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShownName(c.raw), c.shown) << c.shown;
    EXPECT_TRUE(IsValidUtf8(ShownName(c.raw))) << c.shown;
  }
}

TEST(Utf16, ConvertsSurrogatePairsAndRepairsBrokenInput) {
  const std::string s = "가😀";
  const std::u16string u = Utf8ToUtf16(s);
  ASSERT_EQ(u.size(), 3u);
  EXPECT_EQ(Utf16ToUtf8(u), s);
  EXPECT_EQ(Utf16LeBytesToUtf8(Utf8ToUtf16LeBytes(s)), s);
  EXPECT_EQ(Utf8ToUtf16("\xE0\x80"), std::u16string(u"\uFFFD\uFFFD"));
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(CutUtf16, KeepsAtMostNMinusOneUnitsAndNeverSplitsACharacter) {
  struct Case { std::string in; size_t n; std::string out; } cases[] = {
      {"abcdef", 4, "abc"},        {"abc", 4, "abc"},          {"abc", 0, ""},
      {"abc", 1, ""},              {"가나다라", 3, "가나"},     {"a😀b", 4, "a😀"},
      {"a😀b", 3, "a"},            {"", 10, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CutUtf16(c.in, c.n), c.out) << c.in << " " << c.n;
}

TEST(WToI, FollowsTheRunTimeRules) {
  struct Case { const char* in; int32_t out; } cases[] = {
      {"42", 42},         {"  -17x", -17}, {"+5", 5},         {"12a", 12},
      {"abc", 0},         {"", 0},         {"\t\n 9", 9},      {"- 3", 0},
      {"99999999999", INT32_MAX},          {"-99999999999", INT32_MIN},
      {"2147483648", INT32_MAX},           {"-2147483648", INT32_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(WToI(c.in), c.out) << c.in;
}

TEST(ParseInt64, AcceptsOnlyWholeNumbersThatFit) {
  EXPECT_EQ(ParseUInt64("4294967296"), 4294967296ull);
  EXPECT_EQ(ParseUInt64(" 18446744073709551615 "), UINT64_MAX);
  EXPECT_EQ(ParseUInt64("18446744073709551616"), std::nullopt);
  EXPECT_EQ(ParseUInt64("-1"), std::nullopt);
  EXPECT_EQ(ParseUInt64("12x"), std::nullopt);
  EXPECT_EQ(ParseUInt64(""), std::nullopt);
  EXPECT_EQ(ParseInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(ParseInt64("9223372036854775808"), std::nullopt);
  EXPECT_EQ(ParseInt64("--1"), std::nullopt);
  EXPECT_EQ(ParseInt64("-"), std::nullopt);
}

TEST(Split, KeepsEmptyFields) {
  EXPECT_EQ(Split("a||b|", '|'), (std::vector<std::string>{"a", "", "b", ""}));
  EXPECT_EQ(Split("", '|'), (std::vector<std::string>{""}));
}

}  // namespace
}  // namespace velor::text
