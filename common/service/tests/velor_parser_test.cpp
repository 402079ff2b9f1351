/*
 * Checks a shared parser object, the lists and counters it holds, and the conversions that turn
 * attribute texts into numbers and readable strings. Only the first test goes through the shared
 * instance; the list tests build their own parser on the stack, so no counters leak from one test
 * to another. Items enter a staging list, and copying moves them to the download list while the
 * selection count and two size totals grow. The text tests are tables of inputs and results, with
 * malformed input beside good input.
 */
#include "common/service/VelorParser.h"

#include <gtest/gtest.h>

#include "common/platform/text.h"
#include "common/service/AttributeFields.h"

namespace velor {
namespace {

TEST(VelorParserInstance, OneObjectUntilDestroyedThenAFreshOne) {
  CVelorParser::DestroyInstance();  // nothing there: does nothing
  CVelorParser* first = CVelorParser::GetInstance();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(CVelorParser::GetInstance(), first);
  first->NaviList.emplace_back();
  first->UserType = "A";
  first->DownloadTotal = 5;
  // The state is made dirty before this call, so the checks below show a fresh object by its
  // contents. Comparing addresses would prove nothing, because the allocator may hand out the same
  // one again.
  CVelorParser::DestroyInstance();
  CVelorParser* second = CVelorParser::GetInstance();
  EXPECT_TRUE(second->NaviList.empty());
  EXPECT_EQ(second->UserType, "");
  EXPECT_EQ(second->DownloadTotal, 0);
  EXPECT_EQ(second->CheckSpeed, 0);
  EXPECT_EQ(second->MemoryClass, 0);
  EXPECT_EQ(second->DefaultPath, "");
  CVelorParser::DestroyInstance();
}

TEST(VelorParserClear, CountersGoBackToZeroEvenWhenTheListIsEmpty) {
  CVelorParser p;
  // Both clears run through one member pointer, and the counters are set again in each round, so
  // the second clear cannot pass on zeros left by the first.
  for (auto clear : {&CVelorParser::ClearDownloadList, &CVelorParser::ClearUpdateList}) {
    p.SelectedCount = 3;
    p.DownloadTotal = 1;
    p.InstallTotal = 2;
    (p.*clear)();
    EXPECT_EQ(p.SelectedCount, 0);
    EXPECT_EQ(p.DownloadTotal, 0);
    EXPECT_EQ(p.InstallTotal, 0);
  }
  p.VboxContentsList.emplace_back();
  p.ContentsSummary = "summary";
  p.ClearVboxContentsList();
  EXPECT_TRUE(p.VboxContentsList.empty());
  EXPECT_EQ(p.ContentsSummary, "");
  // The other clears leave the counters alone.
  p.SelectedCount = 4;
  p.FileItemList.emplace_back();
  p.ClearFileItemList();
  EXPECT_TRUE(p.FileItemList.empty());
  EXPECT_EQ(p.SelectedCount, 4);
}

TEST(UrlDecode, DecodesPercentPairsAndPlusAndNeverReadsPastTheEnd) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"a%41b+c", "aAb c"},
      {"%7e%7E", "~~"},
      {"%B1%E8+A", "\xB1\xE8 A"},
      {"%zz", std::string(1, static_cast<char>(HexPairToByte('z', 'z')))},  // not checked
      {"100%", "100%"},
      {"1%4", "1%4"},
      {"%", "%"},
      {"", ""},
      {"ab%00cd", "ab"},  // a decoded NUL ends the text
      {"++", "  "},
  };
  for (auto c : cases) {
    std::string s = c.in;
    // The argument is decoded in place as well as returned, so the result and the string passed in
    // must agree.
    EXPECT_EQ(CVelorParser::UrlDecode(s), c.out) << c.in;
    EXPECT_EQ(s, c.out) << c.in;
  }
}

TEST(HexPairToByte, BothCasesAndTheRunTimeArithmetic) {
  EXPECT_EQ(HexPairToByte('4', '1'), 0x41);
  EXPECT_EQ(HexPairToByte('f', 'F'), 0xFF);
  EXPECT_EQ(HexPairToByte('a', '0'), 0xA0);
  // 'G' counts as 16, so "1G" is 0x20; ':' (0x3A) counts as 10.
  EXPECT_EQ(HexPairToByte('1', 'G'), 0x20);
  EXPECT_EQ(HexPairToByte('0', ':'), 0x0A);
}

// Sizes are passed as text because the item stores them so; they become numbers only when the list
// is copied.
_MAPDOWNLOADINFO Item(std::string name, int def, int user_check, std::string file_size,
                      std::string install_size) {
  _MAPDOWNLOADINFO i;
  i.DisplayName = std::move(name);
  i.Default = def;
  i.UserCheck = user_check;
  i.FileSize = std::move(file_size);
  i.InstallSize = std::move(install_size);
  i.eDownloadStatus = 1;
  return i;
}

TEST(CopyDownloadList, MovesEveryItemAndCountsOnlySelectedFixedOnes) {
  CVelorParser p;
  p.DownloadList.push_back(Item("already", 1, 0, "1", "1"));
  p.SelectedCount = 1;
  p.DownloadTotal = 7;
  // Kept as a separate copy so the moved item can be compared as a whole, after the staging list
  // has been emptied.
  const _MAPDOWNLOADINFO fixed = Item("fixed", 1, 0, "1000", "3000");
  p.FileItemList.push_back(fixed);
  p.FileItemList.push_back(Item("not selected", 0, 0, "50", "60"));
  p.FileItemList.push_back(Item("user choice", 1, 1, "70", "80"));
  p.CopyDownloadList();
  EXPECT_TRUE(p.FileItemList.empty());
  ASSERT_EQ(p.DownloadList.size(), 4u);
  EXPECT_EQ(*std::next(p.DownloadList.begin()), fixed);
  EXPECT_EQ(p.DownloadList.back().DisplayName, "user choice");
  // All three moved items raise the count, 1 + 3 = 4, but only "fixed" adds its sizes: "not
  // selected" has Default 0 and "user choice" has UserCheck 1.
  EXPECT_EQ(p.SelectedCount, 4);
  EXPECT_EQ(p.DownloadTotal, 7 + 1000);
  EXPECT_EQ(p.InstallTotal, 3000);
}

TEST(CopyDownloadList, SizesOfSeveralGigabytesAddUpIn64Bits) {
  CVelorParser p;
  p.FileItemList.push_back(Item("a", 1, 0, "3221225472", "4294967296"));  // 3 GiB, 4 GiB
  p.FileItemList.push_back(Item("b", 1, 0, "3221225472", " 4294967296 "));
  p.FileItemList.push_back(Item("c", 1, 0, "12abc", "x"));  // as _wtoi reads them
  p.CopyDownloadList();
  // Two items of 3221225472 make 6442450944, beyond 32 bits. "12abc" adds its leading 12 and "x"
  // adds 0.
  EXPECT_EQ(p.DownloadTotal, 2 * 3221225472LL + 12);
  EXPECT_EQ(p.InstallTotal, 2 * 4294967296LL);
}

TEST(AttributeFields, ConversionsOfFlagsNumbersAndTexts) {
  using fields::Conv;
  struct Case {
    Conv conv;
    std::string in;
    int32_t out;
  } numbers[] = {
      {Conv::kFlagY, "Y", 1},    {Conv::kFlagY, "y", 0},    {Conv::kFlagY, "Yes", 0},
      {Conv::kFlagY, "", 0},     {Conv::kNotZero, "0", 0},  {Conv::kNotZero, "N", 1},
      {Conv::kNotZero, "1", 1},  {Conv::kNotZero, "", 1},   {Conv::kNotZero, "00", 1},
      {Conv::kPlain, " 12x", 12}, {Conv::kPlain, "Y", 0}, {Conv::kPlain, "-3", -3},
  };
  for (const auto& c : numbers) {
    EXPECT_EQ(fields::ConvertNumber(c.conv, c.in), c.out)
        << static_cast<int>(c.conv) << " " << c.in;
  }
  EXPECT_EQ(fields::ConvertText(Conv::kUpper, "abc-12"), "ABC-12");
  EXPECT_EQ(fields::ConvertText(Conv::kUpper, ""), "");
  // The escaped bytes B1 E8 are CP949 and come out as UTF-8. Text that is already UTF-8, as in the
  // last check, keeps its letters and only has the plus turned into a space.
  EXPECT_EQ(fields::ConvertText(Conv::kUrlDecoded, "%B1%E8+A"), "김 A");
  EXPECT_EQ(fields::ConvertText(Conv::kUrlDecoded, "%C7%D1%B1%DB"), "한글");
  EXPECT_EQ(fields::ConvertText(Conv::kUrlDecoded, "이미+한글"), "이미 한글");
}

}  // namespace
}  // namespace velor
