// The device choice page without its window: the product list it writes and
// reads back, the chosen device, "다음", the pictures.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/platform/text.h"
#include "common/service/SuiteSettings.h"
#include "contents/DeviceChoice.h"
#include "contents/tests/stockroom_fixture.h"

namespace velor::stockroom {
namespace {

using DeviceChoice = StockroomTest;

// ts_type is what the picker shows as the edition and what the settings row carries as its last
// field.
_NAVILIST Device(const std::string& name, const std::string& code, const std::string& firmware,
                 const std::string& product, const std::string& date, int32_t ts_type) {
  _NAVILIST d;
  d.Name = name;
  d.Code = code;
  d.FirmwareType = firmware;
  d.ProductCode = product;
  d.RegDate = date;
  d.TSType = ts_type;
  return d;
}

// The settings file is UTF-16LE with a byte order mark; expected contents are built as the same
// bytes, so line ends and order count too.
std::string U16(const std::string& s) { return "\xFF\xFE" + text::Utf8ToUtf16LeBytes(s); }

TEST_F(DeviceChoice, ThreeDevicesBecomeTheProductListByteForByte) {
  dir_.Write("program/ProductImages/QN-700_S.bmp", "BM");
  // The fall-back as Rejuvo saves it; a picture named in another case.
  dir_.Write("program/ProductImages/NOIMAGE_S.bmp", "BM");
  // The letters differ in case from QN-500_S.bmp, so the lookup has to ignore case to find this
  // picture.
  dir_.Write("program/ProductImages/qn-500_s.BMP", "BM");
  const DeviceChoiceModel model({Device("QN-700", "12", "1", "P7", "2020-01-02", 1),
                                 Device("내비|2", "3", "0", "X", "2021-05-06", -1),
                                 Device("QN-500", "7", "1", "P5", "2019-12-31", 0)},
                                program_);
  CSuiteSettings settings;
  model.WriteProductList(settings);
  const std::vector<PickerEntry> entries = model.PickerEntries();
  // Each row reads name|code|name|date|type, with the name standing twice; the product codes P7, X
  // and P5 are not written. The bar inside the second name turns into a full-width one, since a
  // plain bar would add fields to the row.
  EXPECT_EQ(dir_.Read("program/StartdeckConfig.ini"),
            U16("[AUTO START]\r\n[FILE DOWNLOAD]\r\n[ALARM]\r\n[NORMAL]\r\n[APPOINTMENT]\r\n[DEVICE]\r\n[LOCAL]\r\n"
                "[HISTORY]\r\n[Product]\r\nProductCount=3\r\nMyProdcut_0=QN-700|12|QN-700|2020-01-02|1\r\n"
                "MyProdcut_1=내비｜2|3|내비｜2|2021-05-06|-1\r\nMyProdcut_2=QN-500|7|QN-500|2019-12-31|0\r\n"));
  ASSERT_EQ(entries.size(), 3u);
  const std::string images = (program_ / "ProductImages").string();
  EXPECT_EQ(entries[0].picture, images + "/QN-700_S.bmp");
  EXPECT_EQ(entries[0].edition, 1);
  EXPECT_EQ(entries[0].name, "QN-700");
  EXPECT_EQ(entries[0].second_line, "[2020-01-02]");
  // The picker shows the name itself; only the file's copy replaces its '|'.
  EXPECT_EQ(entries[1].name, "내비|2");
  EXPECT_EQ(entries[1].second_line, "[2021-05-06]");
  EXPECT_EQ(entries[1].edition, -1);
  EXPECT_EQ(entries[1].picture, images + "/NOIMAGE_S.bmp");
  // The path carries the name as it is spelled on disk, not as built from the device's name.
  EXPECT_EQ(entries[2].picture, images + "/qn-500_s.BMP");

  // The next opening replaces the list of the last one.
  const DeviceChoiceModel again({Device("A", "1", "1", "a", "d", 2)}, program_);
  // A fresh settings object, so nothing the first one may hold takes part in the replacement.
  CSuiteSettings other;
  again.WriteProductList(other);
  EXPECT_NE(dir_.Read("program/StartdeckConfig.ini").find(text::Utf8ToUtf16LeBytes("[Product]\r\nProductCount=1\r\n"
                                                                                     "MyProdcut_0=A|1|A|d|2\r\n")),
            std::string::npos);
}

TEST_F(DeviceChoice, AnExistingFileKeepsItsOtherSections) {
  // The old list sits between two other sections and has a row numbered 4. Comparing the whole
  // file shows that this row goes, that Product keeps its place, and that sections the file lacks
  // are not added.
  dir_.Write("program/StartdeckConfig.ini",
             U16("[AUTO START]\r\nID=hong\r\n[Product]\r\nProductCount=5\r\nMyProdcut_4=old|1|old|d|0\r\n"
                 "[FILE DOWNLOAD]\r\nDefaultDownloadFolder=/d\r\n"));
  const DeviceChoiceModel model({Device("QN-700", "12", "1", "P7", "2020", 1)}, program_);
  CSuiteSettings settings;
  model.WriteProductList(settings);
  EXPECT_EQ(dir_.Read("program/StartdeckConfig.ini"),
            U16("[AUTO START]\r\nID=hong\r\n[Product]\r\nProductCount=1\r\nMyProdcut_0=QN-700|12|QN-700|2020|1\r\n"
                "[FILE DOWNLOAD]\r\nDefaultDownloadFolder=/d\r\n"));
}

TEST_F(DeviceChoice, NextLogsInForFirmwareDevicesAndRefusesOthers) {
  struct Case {
    const char* firmware;
    NextAction::Kind kind;
  };
  // Only exactly "1" leads to the login; an empty value, other digits and a letter are refused.
  const Case cases[] = {{"1", NextAction::kLogin}, {"", NextAction::kRefuse}, {"0", NextAction::kRefuse},
                        {"2", NextAction::kRefuse}, {"Y", NextAction::kRefuse}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firmware);
    // The leading zeros show that Code is read as decimal: 0012 gives 12, where an octal reading
    // would give 10.
    const DeviceChoiceModel model({Device("QN-700", "0012", c.firmware, "P7X", "d", 1)}, program_);
    const NextAction next = model.OnNext();
    EXPECT_EQ(next.kind, c.kind);
    if (c.kind == NextAction::kLogin) {
      EXPECT_EQ(next.product_code, "P7X");
      EXPECT_EQ(next.device_type, 12);
    } else {
      EXPECT_EQ(next.message, "QN-700 단말기는 펌웨어 업그레이드를 지원하지 않습니다.");
    }
  }
}

TEST_F(DeviceChoice, TheChosenDeviceFollowsTheIndexInTheMembersList) {
  // Only C has a firmware type other than "1", so the refusal at the end proves that the choice
  // moved on to it.
  DeviceChoiceModel model({Device("A", "1", "1", "PA", "d", 0), Device("B", "2", "1", "PB", "d", 0),
                           Device("C", "3", "0", "PC", "d", 0)},
                          program_);
  EXPECT_EQ(model.chosen()->Name, "A");  // the first device at the start
  EXPECT_TRUE(model.OnDeviceChosen(1));
  EXPECT_EQ(model.OnNext().product_code, "PB");
  EXPECT_EQ(model.OnNext().device_type, 2);
  // Three devices have the indices 0 to 2, so 3 is the first one past the end. A negative index is
  // refused as well, and B stays chosen after both.
  EXPECT_FALSE(model.OnDeviceChosen(3));   // beyond the list: unchanged
  EXPECT_FALSE(model.OnDeviceChosen(-1));
  EXPECT_EQ(model.chosen()->Name, "B");
  EXPECT_TRUE(model.OnDeviceChosen(2));
  EXPECT_EQ(model.OnNext().kind, NextAction::kRefuse);
}

TEST_F(DeviceChoice, AnEmptyListChoosesNothingAndNextDoesNothing) {
  DeviceChoiceModel model({}, program_);
  EXPECT_EQ(model.chosen(), nullptr);
  EXPECT_FALSE(model.next_enabled());
  EXPECT_EQ(model.OnNext().kind, NextAction::kNothing);
  EXPECT_FALSE(model.OnDeviceChosen(0));
  EXPECT_TRUE(model.PickerEntries().empty());
  EXPECT_EQ(model.LargePicturePath(), (program_ / "ProductImages" / "NOIMAGE_L.bmp").string());
}

TEST_F(DeviceChoice, TheLargePictureTakesTheNameOnlyAsOnePathPart) {
  dir_.Write("program/ProductImages/QN-700_L.bmp", "BM");
  // This file lies where ProductImages/../../secret_L.bmp would lead, so that case gets the
  // fall-back because of its name and not because the picture is missing.
  dir_.Write("secret_L.bmp", "BM");
  const std::string images = (program_ / "ProductImages").string();
  struct Case {
    const char* name;
    std::string expected;
  };
  // QN-500 is a plain name that merely has no picture here; the names after it hold a separator of
  // either kind or are the parent folder.
  const Case cases[] = {
      {"QN-700", images + "/QN-700_L.bmp"}, {"QN-500", images + "/NOIMAGE_L.bmp"},
      {"../../secret", images + "/NOIMAGE_L.bmp"}, {"a/b", images + "/NOIMAGE_L.bmp"},
      {"a\\b", images + "/NOIMAGE_L.bmp"},       {"..", images + "/NOIMAGE_L.bmp"},
  };
  for (const Case& c : cases) {
    const DeviceChoiceModel model({Device(c.name, "1", "1", "p", "d", 0)}, program_);
    EXPECT_EQ(model.LargePicturePath(), c.expected) << c.name;
  }
}

TEST(Editions, ThreeEditionsHaveCaptionsInTheirColours) {
  // The values are 0xBBGGRR, so 0xFF0000 is blue and 0x0000FF is red.
  EXPECT_EQ(EditionOf(0)->colorref, 0x000000u);
  EXPECT_EQ(EditionOf(1)->colorref, 0xFF0000u);
  EXPECT_EQ(EditionOf(2)->colorref, 0x0000FFu);
  // -1 is also the edition a picker entry starts with, so an entry left at that value gets no
  // caption.
  EXPECT_FALSE(EditionOf(-1).has_value());
  EXPECT_FALSE(EditionOf(3).has_value());
}

}  // namespace
}  // namespace velor::stockroom
