/*
 * Pins the geometry and wording of message boxes as plain values, without opening a window or
 * needing a user interface harness. Kind, picture number and text measurements go into the layout
 * function, and the returned box size, control rectangles and bitmap choice are compared with
 * fixed pixel numbers. Text height and button captions come from separate functions, tested on
 * their own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ui/Skin.h"
#include "common/ui/VelorMessageBox.h"

namespace velor::ui {
namespace {

using Controls = std::vector<std::pair<int, wxRect>>;

// One row: the four inputs of the layout call, then the expected box size and controls. Text
// height and widest line are given in pixels, so no font is measured here.
struct LayoutCase {
  const char* name;
  int kind, picture, text_height, widest;
  wxSize box;
  Controls controls;
};

// Buttons 4 pixels apart are centred as a row in the text boxes of kinds 0 and 1: two of 80 take
// 164, so in a box 300 wide they start at (300 - 164) / 2 = 68 and 152. Tall text pushes the row
// down: 60 pixels from y 44 end at 104, the button stands at 119, and the box ends 10 below it at
// 159.
TEST(MessageBoxLayout, SizesAndButtonPositionsOfEveryKind) {
  const LayoutCase cases[] = {
      {"kind 0, short text", 0, 0, 12, 100, {300, 135}, {{1046, {110, 95, 80, 30}}}},
      // 16 pixels between the text and each side.
      {"kind 0, wide text", 0, 0, 24, 400, {432, 135}, {{1046, {176, 95, 80, 30}}}},
      {"kind 0, tall text", 0, 0, 60, 50, {300, 159}, {{1046, {110, 119, 80, 30}}}},
      {"kind 1, empty text", 1, 0, 12, 0, {300, 135}, {{1044, {68, 95, 80, 30}}, {1007, {152, 95, 80, 30}}}},
      {"kind 2 with the guide", 2, 1, 12, 0, {417, 222},
       {{1047, {63, 140, 276, 35}}, {1045, {126, 182, 80, 30}}, {1007, {210, 182, 80, 30}}}},
      {"kind 5, OK and cancel", 5, 0, 12, 0, {300, 135}, {{1046, {68, 95, 80, 30}}, {1007, {152, 95, 80, 30}}}},
      {"kind 3", 3, 2, 12, 0, {417, 222},
       {{1058, {57, 182, 97, 30}}, {1056, {158, 182, 137, 30}}, {1007, {299, 182, 80, 30}}}},
      {"kind 4", 4, 4, 12, 0, {417, 222},
       {{1078, {57, 182, 106, 30}}, {1056, {167, 182, 147, 30}}, {1007, {318, 182, 67, 30}}}},
      {"kind 8", 8, 3, 12, 0, {417, 222},
       {{1086, {57, 182, 106, 30}}, {1056, {167, 182, 137, 30}}, {1007, {308, 182, 80, 30}}}},
      {"kind 9", 9, 3, 12, 0, {385, 189}, {{1044, {110, 149, 80, 30}}, {1007, {194, 149, 80, 30}}}},
      {"kind 10", 10, 3, 12, 0, {345, 170}, {{1044, {90, 130, 80, 30}}, {1007, {174, 130, 80, 30}}}},
      {"kind 12", 12, 3, 12, 0, {385, 205}, {{1046, {152, 165, 80, 30}}}},
      {"kind 17", 17, 3, 12, 0, {513, 229}, {{1046, {216, 185, 80, 30}}}},
      {"kind 18, three lines", 18, 16, 36, 200, {300, 205},
       {{1044, {68, 165, 80, 30}}, {1007, {152, 165, 80, 30}}, {1087, {35, 70, 115, 16}}, {1088, {4, 112, 292, 12}}}},
      {"kind 3 without a picture sizes from the text", 3, 0, 12, 0, {300, 135},
       {{1058, {18, 95, 97, 30}}, {1056, {119, 95, 137, 30}}, {1007, {260, 95, 80, 30}}}},
  };
  for (const LayoutCase& c : cases) {
    const MessageBoxLayout l = LayoutMessageBox(c.kind, c.picture, c.text_height, c.widest);
    EXPECT_EQ(l.box, c.box) << c.name;
    // Compares whole vectors, so a missing, extra or reordered control fails as well as a moved
    // one.
    EXPECT_EQ(l.controls, c.controls) << c.name;
  }
}

TEST(MessageBoxLayout, TextControlAndPictures) {
  const MessageBoxLayout text = LayoutMessageBox(0, 0, 12, 100);
  EXPECT_TRUE(text.text_shown);
  // Centred across the box: (300 - 100) / 2 = 100.
  EXPECT_EQ(text.text, wxRect(100, 44, 100, 12));
  EXPECT_EQ(text.picture_bitmap, 0);

  const MessageBoxLayout consent = LayoutMessageBox(18, 16, 36, 200);
  EXPECT_TRUE(consent.text_shown);
  EXPECT_EQ(consent.text, wxRect(50, 44, 200, 36));
  // Picture number 16 is not zero, yet it selects no bitmap and the text stays visible.
  EXPECT_EQ(consent.picture_bitmap, 0);

  const struct {
    int picture, bitmap;
    wxPoint at;
  } pictures[] = {{1, IDB_PIC_NOT_CONNECTED, {63, 1}}, {2, IDB_PIC_FORMAT, {30, 10}},
                  {3, IDB_PIC_BACKUP_CAUTION, {90, 5}}, {4, IDB_PIC_CLOSE_PROGRAMS, {40, 5}}};
  // The kind stays 0 throughout, so the picture number alone decides the bitmap, its position and
  // whether the guide button appears.
  for (const auto& p : pictures) {
    const MessageBoxLayout l = LayoutMessageBox(0, p.picture, 12, 100);
    EXPECT_FALSE(l.text_shown) << p.picture;
    EXPECT_EQ(l.picture_bitmap, p.bitmap);
    EXPECT_EQ(l.picture_pos, p.at);
    EXPECT_EQ(l.Rect(IDC_MB_GUIDE).IsEmpty(), p.picture != 1);
  }
}

TEST(MessageBoxLayout, TextHeightCountsLineFeeds) {
  EXPECT_EQ(MessageTextHeight(""), 12);
  // Each line feed adds 12 pixels to the first line's 12; carriage returns add nothing, and a
  // trailing line feed counts as another line.
  EXPECT_EQ(MessageTextHeight("a\r\nb\r\nc"), 36);
  EXPECT_EQ(MessageTextHeight("a\n"), 24);
}

// The same control id carries different words depending on the kind, so a caption cannot be looked
// up by id alone.
TEST(MessageBoxLayout, CaptionsByKind) {
  EXPECT_EQ(ButtonCaption(IDC_MB_NO, 4), "취소");
  EXPECT_EQ(ButtonCaption(IDC_MB_NO, 1), "아니오");
  EXPECT_EQ(ButtonCaption(IDC_MB_OK, 5), "확인");
  EXPECT_EQ(ButtonCaption(IDC_MB_NO, 5), "취소");
  EXPECT_EQ(ButtonCaption(IDC_MB_NEW_INSTALL, 4), "전체데이터 새로 설치하기");
  EXPECT_EQ(ButtonCaption(IDC_MB_NEW_INSTALL, 3), "데이터 새로 받아 설치하기");
}

}  // namespace
}  // namespace velor::ui
