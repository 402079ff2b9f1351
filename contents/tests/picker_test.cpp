// The device picker's model: buttons and arrows for one, two and three
// devices, slides as timer steps, clicks during a slide, the sorted list.
#include <gtest/gtest.h>

#include "contents/PickerModel.h"

namespace velor::stockroom {
namespace {

using namespace picker_layout;

struct Shown {
  size_t button;
  int id;
  PickRect rect;
};

std::vector<Shown> ShownButtons(const PickerModel& m) {
  std::vector<Shown> out;
  for (size_t i = 0; i < m.buttons().size(); ++i)
    if (m.buttons()[i].shown) out.push_back({i, m.buttons()[i].id, m.buttons()[i].rect});
  return out;
}

void ExpectAtRest(const PickerModel& m, size_t first) {
  const auto shown = ShownButtons(m);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].button, first);
  EXPECT_EQ(shown[0].id, IDC_PICK_TOP);
  EXPECT_EQ(shown[0].rect, kTopSlot);
  EXPECT_EQ(shown[1].button, first + 1);
  EXPECT_EQ(shown[1].id, IDC_PICK_BOTTOM);
  EXPECT_EQ(shown[1].rect, kBottomSlot);
  EXPECT_EQ(m.buttons()[first].cut, 0);
}

int Slide(PickerModel& m) {
  int steps = 0;
  while (m.busy()) {
    m.OnSlideStep();
    ++steps;
  }
  return steps;
}

TEST(Picker, ButtonsAndArrowsByNumberOfDevices) {
  struct Case {
    size_t devices;
    size_t buttons;
    bool second_enabled;
    bool down;
  };
  const Case cases[] = {{0, 2, false, false}, {1, 2, false, false}, {2, 2, true, false}, {3, 3, true, true},
                        {7, 7, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.devices);
    PickerModel m(c.devices);
    EXPECT_EQ(m.buttons().size(), c.buttons);
    EXPECT_EQ(m.buttons()[0].enabled, c.devices > 0);
    EXPECT_EQ(m.buttons()[1].enabled, c.second_enabled);
    EXPECT_FALSE(m.up_enabled());
    EXPECT_EQ(m.down_enabled(), c.down);
    ExpectAtRest(m, 0);
    EXPECT_EQ(m.OnDown(), c.down);
    EXPECT_FALSE(m.OnUp());
  }
  // One device: the single button picks it, the empty one nothing.
  PickerModel one(1);
  EXPECT_EQ(one.OnDeviceButton(0), 0u);
  EXPECT_FALSE(one.OnDeviceButton(1).has_value());
}

TEST(Picker, ASlideTakesThirtySevenStepsAndSnapsIntoTheSlots) {
  PickerModel m(3);
  ASSERT_TRUE(m.OnDown());
  EXPECT_TRUE(m.busy());
  EXPECT_EQ(m.first(), 1u);
  EXPECT_TRUE(m.up_enabled());
  // Half-way: the old top shrinks with its picture cut, the old bottom moves
  // up, the new one grows from the bottom edge of the lower slot.
  for (int i = 0; i < 5; ++i) m.OnSlideStep();
  EXPECT_EQ(m.buttons()[0].rect, (PickRect{13, 61, 106, 62}));
  EXPECT_EQ(m.buttons()[0].cut, 30);
  EXPECT_EQ(m.buttons()[1].rect, (PickRect{13, 132, 106, 92}));
  EXPECT_EQ(m.buttons()[2].rect, (PickRect{13, 224, 106, 30}));
  EXPECT_TRUE(m.buttons()[2].shown);
  // No button passes the slot it goes to.
  for (int i = 5; i < 36; ++i) {
    m.OnSlideStep();
    EXPECT_GE(m.buttons()[1].rect.y, kTopSlot.y);
    EXPECT_LE(m.buttons()[2].rect.h, kBottomSlot.h);
  }
  EXPECT_TRUE(m.busy());
  EXPECT_FALSE(m.OnSlideStep());  // the 37th step
  EXPECT_FALSE(m.busy());
  ExpectAtRest(m, 1);
  EXPECT_FALSE(m.buttons()[0].shown);
  EXPECT_FALSE(m.down_enabled());
  EXPECT_TRUE(m.up_enabled());

  // Back up: the mirror, and the arrows as at the start.
  ASSERT_TRUE(m.OnUp());
  for (int i = 0; i < 5; ++i) m.OnSlideStep();
  EXPECT_EQ(m.buttons()[0].rect, (PickRect{13, 61, 106, 30}));
  EXPECT_EQ(m.buttons()[0].cut, 62);
  EXPECT_EQ(m.buttons()[1].rect, (PickRect{13, 91, 106, 92}));
  EXPECT_EQ(m.buttons()[2].rect, (PickRect{13, 192, 106, 62}));
  EXPECT_EQ(Slide(m), 32);
  ExpectAtRest(m, 0);
  EXPECT_FALSE(m.up_enabled());
  EXPECT_TRUE(m.down_enabled());
}

TEST(Picker, ClicksDuringASlideStartNoSecondOneAndPickWhatTheyShow) {
  PickerModel m(5);
  ASSERT_TRUE(m.OnDown());
  for (int i = 0; i < 10; ++i) {
    EXPECT_FALSE(m.OnDown());
    EXPECT_FALSE(m.OnUp());
    m.OnSlideStep();
  }
  EXPECT_EQ(m.first(), 1u);
  // A device button stands for its own device, wherever it is on its way.
  EXPECT_EQ(m.OnDeviceButton(1), 1u);
  EXPECT_EQ(m.OnDeviceButton(2), 2u);
  EXPECT_FALSE(m.OnDeviceButton(4).has_value());  // not shown
  EXPECT_EQ(Slide(m), 27);
  ExpectAtRest(m, 1);
  // After the step the top button is 1003 and picks the new first device.
  EXPECT_EQ(m.OnDeviceButton(1), 1u);
  ASSERT_TRUE(m.OnDown());
  Slide(m);
  ASSERT_TRUE(m.OnDown());
  Slide(m);
  ExpectAtRest(m, 3);
  EXPECT_FALSE(m.down_enabled());
  EXPECT_FALSE(m.OnDown());
  EXPECT_EQ(m.first(), 3u);
}

TEST(Picker, TheSortedListPicksByItemDataNotByPosition) {
  PickerModel m(3);
  EXPECT_EQ(m.AddListItem("QN-700", "[2020-01-02]", 0), 0u);
  EXPECT_EQ(m.AddListItem("AB-100", "[2021-05-06]", 1), 0u);
  EXPECT_EQ(m.AddListItem("내비", "[2019-12-31]", 2), 2u);
  ASSERT_EQ(m.list().size(), 3u);
  EXPECT_EQ(m.list()[0].text, "AB-100\r\n[2021-05-06]");
  EXPECT_EQ(m.list()[1].text, "QN-700\r\n[2020-01-02]");
  EXPECT_EQ(m.OnListSelect(0), 1u);
  EXPECT_EQ(m.OnListSelect(1), 0u);
  EXPECT_EQ(m.OnListSelect(2), 2u);
  EXPECT_FALSE(m.OnListSelect(3).has_value());
  m.OpenList();
  EXPECT_EQ(m.view(), PickerView::kList);
  m.CloseList();
  EXPECT_EQ(m.view(), PickerView::kButtons);
}

}  // namespace
}  // namespace velor::stockroom
