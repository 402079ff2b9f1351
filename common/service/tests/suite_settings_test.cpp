/*
 * Pins down the text that CSuiteSettings leaves in StartdeckConfig.ini and what it reads back from
 * it. The fixture points the program folder at a temporary directory, so a test works on a file of
 * its own: it may write old content, calls Open, which makes the file when there is none, then
 * acts and compares. Some checks take the raw bytes, others read single keys through
 * platform::profile or through the class itself, so both the exact layout and the meaning of the
 * values are held.
 */
#include "common/service/SuiteSettings.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

#include "common/platform/folders.h"
#include "common/platform/profile.h"
#include "common/platform/text.h"
#include "tests/support/temp_dir.h"

namespace velor {
namespace {

class Settings : public ::testing::Test {
 protected:
  // The folder override is not part of the fixture object, so TearDown has to clear it; otherwise
  // later tests would keep looking in this test's directory.
  void SetUp() override { platform::SetProgramFolderForTesting(dir_.path()); }
  void TearDown() override { platform::SetProgramFolderForTesting(std::nullopt); }
  std::string FileBytes() { return dir_.Read("StartdeckConfig.ini"); }
  testing::TempDir dir_;
};

// The file is UTF-16 little endian behind the byte-order mark FF FE; the expected texts are
// written in UTF-8 and converted here.
std::string U16(const std::string& s) { return "\xFF\xFE" + text::Utf8ToUtf16LeBytes(s); }

TEST_F(Settings, AFreshFileHoldsExactlyTheNineSections) {
  CSuiteSettings s;
  EXPECT_EQ(s.Open(), 1);
  const std::string expected = U16(
      "[AUTO START]\r\n[FILE DOWNLOAD]\r\n[ALARM]\r\n[NORMAL]\r\n[APPOINTMENT]\r\n"
      "[DEVICE]\r\n[LOCAL]\r\n[HISTORY]\r\n[Product]\r\n");
  EXPECT_EQ(FileBytes(), expected);
  // The length 4 is given because the text holds a NUL: the mark FF FE, then the bracket as 5B 00.
  // Without it the literal would end after three bytes.
  EXPECT_EQ(FileBytes().substr(0, 4), std::string("\xFF\xFE[\0", 4));
}

TEST_F(Settings, OpenLeavesAnExistingFileByteForByte) {
  const std::string before =
      U16("[LOGIN]\r\nID=hong\r\nPW=x\r\n[Product]\r\nProductCount=2\r\nMyProdcut_0=a\r\n"
          "[FILE DOWNLOAD]\r\nDefaultDownloadFolder=/data/받은곳\r\n");
  dir_.Write("StartdeckConfig.ini", before);
  CSuiteSettings s;
  s.Open();
  EXPECT_EQ(FileBytes(), before);
  // The folder is found although its section stands after the product section and its value is
  // Korean.
  EXPECT_EQ(s.GetDownloadFolder(), "/data/받은곳");
}

TEST_F(Settings, ReplaceProductsWritesTheWholeListInPlaceOfTheOldOne) {
  dir_.Write("StartdeckConfig.ini",
             U16("[LOGIN]\r\nID=hong\r\n[Product]\r\nProductCount=3\r\nMyProdcut_0=a\r\nMyProdcut_1=b\r\n"
                 "MyProdcut_2=c\r\n[FILE DOWNLOAD]\r\nDefaultDownloadFolder=/d\r\n"));
  CSuiteSettings s;
  s.Open();
  // Two entries replace three, so MyProdcut_2 has to vanish as well. The sections before and after
  // keep their place and content, which a rewrite at the end of the file would not give.
  s.ReplaceProducts({{"내비", "X1", "Y", 1}, {"A", "B", "C", -1}});
  EXPECT_EQ(FileBytes(), U16("[LOGIN]\r\nID=hong\r\n[Product]\r\nProductCount=2\r\n"
                             "MyProdcut_0=내비|X1|내비|Y|1\r\nMyProdcut_1=A|B|A|C|-1\r\n"
                             "[FILE DOWNLOAD]\r\nDefaultDownloadFolder=/d\r\n"));
  EXPECT_EQ(s.product_count(), 2);
  s.ReplaceProducts({});
  // An empty list still leaves the count key, but no entry from the earlier list.
  EXPECT_EQ(platform::profile::GetKeys(s.path(), "Product"), std::vector<std::string>{"ProductCount"});
}

TEST_F(Settings, AddProductRepeatsTheFirstTextAsTheThirdField) {
  CSuiteSettings s;
  s.Open();
  // The arguments are index, name, code, date and number; the stored order is name, code, name
  // again, date, number, so 3 ends up last.
  s.AddProduct(0, "A", "B", "C", 3);
  s.AddProduct(1, "내비", "X1", "Y", -1);
  const auto f = dir_ / "StartdeckConfig.ini";
  EXPECT_EQ(platform::profile::GetString(f, "Product", "ProductCount", ""), "2");
  EXPECT_EQ(platform::profile::GetString(f, "Product", "MyProdcut_0", ""), "A|B|A|C|3");
  EXPECT_EQ(platform::profile::GetString(f, "Product", "MyProdcut_1", ""), "내비|X1|내비|Y|-1");
  // Open again keeps the device list.
  CSuiteSettings again;
  again.Open();
  // Two devices and ProductCount make three keys.
  EXPECT_EQ(platform::profile::GetKeys(f, "Product").size(), 3u);
}

// Both writers of section Product (one entry at a time, or the whole list)
// keep every value at five fields, whatever the service named a device.
TEST_F(Settings, ProductTextsCannotAddFieldsOrLinesWithEitherWriter) {
  struct Case {
    const char* name;
    const char* code;
    const char* date;
    const char* value;  // as stored
  };
  // A bar inside a text becomes the full-width bar, and CR and LF each become one blank, so CR LF
  // leaves two. An empty date stays an empty field, which keeps the number in fifth place.
  const Case cases[] = {
      {"QN|700", "12", "2020-01-02", "QN｜700|12|QN｜700|2020-01-02|1"},
      {"A||B", "1|2", "|", "A｜｜B|1｜2|A｜｜B|｜|1"},
      {"X\r\nPW=stolen", "3", "d\n", "X  PW=stolen|3|X  PW=stolen|d |1"},
      {"내비", "7", "", "내비|7|내비||1"},
  };
  for (const bool whole_list : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (whole_list ? " (whole list)" : " (one entry)"));
      // Each case needs a fresh file, as both writers put the entry under MyProdcut_0 and a
      // leftover of the previous case could hide a failed write.
      std::filesystem::remove(dir_ / "StartdeckConfig.ini");
      CSuiteSettings s;
      s.Open();
      if (whole_list)
        s.ReplaceProducts({{c.name, c.code, c.date, 1}});
      else
        s.AddProduct(0, c.name, c.code, c.date, 1);
      const auto f = dir_ / "StartdeckConfig.ini";
      EXPECT_EQ(platform::profile::GetString(f, "Product", "MyProdcut_0", ""), c.value);
      // A raw line break in the name would show up here as an extra key PW.
      EXPECT_EQ(platform::profile::GetKeys(f, "Product"), (std::vector<std::string>{"ProductCount", "MyProdcut_0"}));
      EXPECT_TRUE(platform::profile::GetKeys(f, "AUTO START").empty());
      ASSERT_EQ(s.LoadProducts(), 1);
      ASSERT_EQ(s.products().size(), 1u);
      EXPECT_EQ(s.products()[0].TSType, 1);
      EXPECT_EQ(s.products()[0].Name, s.products()[0].Name2);
    }
  }
}

// A device list no member has (a hostile answer of the service, a count
// edited by hand): section Product keeps the first devices up to its bound,
// each value whole in the readers' buffer with its number last, and the rest
// of the shared file stays readable by every program.
TEST_F(Settings, ADeviceListNoMemberHasIsBoundedInTheSharedFile) {
  dir_.Write("StartdeckConfig.ini", U16("[LOGIN]\r\nID=hong\r\n[FILE DOWNLOAD]\r\nDefaultDownloadFolder=/d\r\n"
                                        "[Product]\r\n"));
  const auto f = dir_ / "StartdeckConfig.ini";
  const size_t bound = CSuiteSettings::kMaxProducts;
  CSuiteSettings writer;
  writer.Open();
  std::vector<CSuiteSettings::ProductEntry> list(200000, {"QN 700", "C-01", "2024-01-02", 1});
  // The first entry is the worst case: every text far too long, one of them starting with Korean,
  // and the number with the longest text an int32_t can have, 11 characters.
  list[0] = {std::string(5000, 'N'), "내비" + std::string(5000, '7'), std::string(5000, 'd'), INT32_MIN};
  writer.ReplaceProducts(list);
  EXPECT_LT(std::filesystem::file_size(f), 512u * 1024) << "the file holds a member's list, not the answer's";
  EXPECT_EQ(writer.product_count(), static_cast<int32_t>(bound));
  EXPECT_EQ(platform::profile::GetString(f, "Product", "ProductCount", ""), std::to_string(bound));
  // One key for each kept device and one for the count.
  EXPECT_EQ(platform::profile::GetKeys(f, "Product").size(), bound + 1);
  EXPECT_EQ(platform::profile::GetString(f, "LOGIN", "ID", ""), "hong");
  EXPECT_EQ(writer.GetDownloadFolder(), "/d");
  // One device more, one at a time: past the bound nothing is written.
  writer.AddProduct(static_cast<int32_t>(bound), "QN 800", "C-02", "2025-03-04", 2);
  // Indexes run from 0 to bound - 1, so an index equal to bound is the first one refused.
  EXPECT_EQ(platform::profile::GetKeys(f, "Product").size(), bound + 1);

  // A reader (the launcher) takes every kept device whole, the long one's
  // number too, and a count edited far past the bound reads no further.
  for (const char* count : {"", "2000000000"}) {
    SCOPED_TRACE(count);
    // The empty string stands for the count as the writer left it; only the second round
    // overwrites it.
    if (*count) ASSERT_TRUE(platform::profile::WriteString(f, "Product", "ProductCount", count));
    CSuiteSettings reader;
    reader.Open();
    ASSERT_EQ(reader.LoadProducts(), 1);
    ASSERT_EQ(reader.products().size(), bound);
    // Names and dates are cut to their own limits, so the number after them is still read whole.
    EXPECT_EQ(reader.products()[0].Name, std::string(CSuiteSettings::kMaxProductNameUnits, 'N'));
    EXPECT_EQ(reader.products()[0].Name2, reader.products()[0].Name);
    EXPECT_EQ(reader.products()[0].RegDate, std::string(CSuiteSettings::kMaxProductDateUnits, 'd'));
    EXPECT_EQ(reader.products()[0].TSType, INT32_MIN);
    EXPECT_EQ(reader.products()[bound - 1].Name, "QN 700");
    EXPECT_EQ(reader.products()[bound - 1].TSType, 1);
  }
}

TEST_F(Settings, FoldersDefaultBesideTheProgramAndPositionsReadMinusOne) {
  CSuiteSettings s;
  s.Open();
  EXPECT_EQ(s.GetDownloadFolder(), (dir_ / "Download").string());
  EXPECT_EQ(s.GetBackupFolder(), (dir_ / "Backup").string());
  // Without stored keys both coordinates read -1.
  EXPECT_EQ(s.GetWindowPos(), std::make_pair(-1, -1));
  s.SaveWindowPos(120, -5);
  EXPECT_EQ(s.GetWindowPos(), std::make_pair(120, -5));
  // A key that exists but holds no number reads 0; the -1 is only for a missing key.
  platform::profile::WriteString(s.path(), "POSITION", "UPGRADE_1_X", "left");
  EXPECT_EQ(s.GetWindowPos().first, 0);
}

}  // namespace
}  // namespace velor
