// The map-data choice's rules without the dialog: grouping, totals, the fit
// against the card, and what clicks on the boxes do.
#include <gtest/gtest.h>

#include <list>

#include "upgrader/dialogs/MapDataChoiceModel.h"

namespace velor::upgrader {
namespace {

// Builds one catalogue row. The size goes in as decimal text, since InstallSize is a string the
// model has to parse. optional = 0 makes a required item, which the model leaves out of its groups
// and totals. An empty sub repeats the name, so rows with equal names then also share their
// sub-name.
_MAPDOWNLOADINFO Item(const std::string& name, int64_t size, int selected, int optional = 1,
                      const std::string& sub = "") {
  _MAPDOWNLOADINFO i;
  i.DisplayName = name;
  i.DisplaySubName = sub.empty() ? name : sub;
  i.InstallSize = std::to_string(size);
  i.Default = selected;
  i.UserCheck = optional;
  return i;
}

// Reads the selection through the group's pointers, which lead to the rows of the test's own list,
// so it shows what the model wrote there and not a copy.
std::vector<int> Flags(const CCategoryGroup& g) {
  std::vector<int> v;
  for (const _MAPDOWNLOADINFO* i : g.items) v.push_back(i->Default);
  return v;
}

TEST(MapDataChoice, OptionalItemsFormGroupsByNameAndTheTotalsCountTheSelected) {
  // The rows are interleaved on purpose: members of one group are not neighbours, so grouping
  // cannot rely on adjacent rows.
  std::list<_MAPDOWNLOADINFO> items = {
      Item("기본음성 여성 고음", 10 * kMiB, 1), Item("도로 지도", 900 * kMiB, 1, 0),  // required: not listed
      Item("기본음성 남성 저음", 20 * kMiB, 0), Item("방면정보 수도권", 30 * kMiB, 1),
      Item("기본음성 여성 기본", 40 * kMiB, 0), Item("3D 건물", 50 * kMiB, 1),
      Item("3d 건물", 60 * kMiB, 0),  // the same group, whatever the case
  };
  CategoryGroups list;
  CMapDataChoiceModel model(list);
  ASSERT_EQ(model.BuildGroups(&items), 1);
  ASSERT_EQ(model.group_count(), 3u);
  // Groups stand in the order their first item appears. The voice and direction rows are gathered
  // under their leading word, while other rows need the whole name to match apart from case, and
  // the first spelling seen names the group.
  EXPECT_EQ(model.group(0).name, "기본음성");
  EXPECT_EQ(model.group(1).name, "방면정보");
  EXPECT_EQ(model.group(2).name, "3D 건물");
  EXPECT_EQ(model.group(0).items.size(), 3u);
  EXPECT_EQ(model.group(2).items.size(), 2u);
  EXPECT_FALSE(model.HasGroupBox(0));
  EXPECT_FALSE(model.HasGroupBox(1));
  EXPECT_TRUE(model.HasGroupBox(2));
  EXPECT_EQ(list.size(), 3u);
  // 10 + 30 + 50 MiB from three selected optional rows; the required 900 MiB row is selected too
  // but stays out of the sum.
  EXPECT_EQ(model.selected_size(), 90 * kMiB);
  EXPECT_EQ(model.selected_count(), 3);
  // Built again, the totals start from zero.
  ASSERT_EQ(model.BuildGroups(&items), 1);
  // Totals added onto the former ones would give 180 MiB here.
  EXPECT_EQ(model.selected_size(), 90 * kMiB);
  EXPECT_EQ(list.size(), 3u);
  // A null list answers 0 and also empties the groups of the build before, so no pointers to old
  // rows remain.
  EXPECT_EQ(model.BuildGroups(nullptr), 0);
  EXPECT_TRUE(list.empty());
}

TEST(MapDataChoice, SizesBeyondTwoGigabytesAddUp) {
  std::list<_MAPDOWNLOADINFO> items = {Item("위성 지도", 3 * kGiB, 1), Item("항공 사진", 5 * kGiB, 1)};
  CategoryGroups list;
  CMapDataChoiceModel model(list);
  // The braces hold the card's free space, then the space the required data takes: 10 - 1 leaves 9
  // GiB for a selection of 8.
  EXPECT_EQ(model.Prepare(&items, {10 * kGiB, 1 * kGiB}), 1);
  EXPECT_EQ(model.selected_size(), 8 * kGiB);
  // The remaining amount is free less required, 9.0GB; the selection is shown beside it and not
  // subtracted.
  EXPECT_EQ(model.SizeText(), "선택 : 8.0GB / 잔여량 : 9.0GB");
  // Now 8 - 1 leaves 7 GiB, less than the 8 selected, so the answer is -1.
  EXPECT_EQ(model.Prepare(&items, {8 * kGiB, 1 * kGiB}), -1);
}

TEST(MapDataChoice, PrepareAnswersByTheFitAndTheSpareSpaceFollowsTheSelection) {
  struct Case {
    int64_t free_mib, required_mib, selected_mib;
    int prepared;
    bool spare;
  };
  // Each case leaves 100 MiB after the required data. The cases put the limit for spare space
  // above 50 MiB left over and at or below 90.
  const Case cases[] = {
      {1500, 1400, 50, 1, false},  // 50 MiB stay free: fits, no spare space
      {1500, 1400, 10, 1, true},   // 90 MiB stay free
      {1500, 1400, 100, 1, false},  // exactly fits
      {1500, 1400, 101, -1, false},
  };
  for (const Case& c : cases) {
    std::list<_MAPDOWNLOADINFO> items = {Item("안전운행", c.selected_mib * kMiB, 1)};
    CategoryGroups list;
    CMapDataChoiceModel model(list);
    EXPECT_EQ(model.Prepare(&items, {c.free_mib * kMiB, c.required_mib * kMiB}), c.prepared) << c.selected_mib;
    EXPECT_EQ(model.Fits(), c.prepared == 1);
    EXPECT_EQ(model.SpareSpace(), c.spare) << c.selected_mib;
  }
  std::list<_MAPDOWNLOADINFO> required_only = {Item("도로 지도", kMiB, 1, 0)};
  CategoryGroups list;
  CMapDataChoiceModel model(list);
  // -2 tells a list with no optional row, where there is nothing to choose, from 0 for no list at
  // all.
  EXPECT_EQ(model.Prepare(&required_only, {kGiB, 0}), -2);
  EXPECT_EQ(model.Prepare(nullptr, {kGiB, 0}), 0);
}

TEST(MapDataChoice, DirectionGroupKeepsExactlyOneItem) {
  std::list<_MAPDOWNLOADINFO> items = {Item("방면정보 A", 10 * kMiB, 1), Item("방면정보 B", 30 * kMiB, 0),
                                       Item("방면정보 C", 70 * kMiB, 0)};
  CategoryGroups list;
  CMapDataChoiceModel model(list);
  model.Prepare(&items, {kGiB, 0});
  // Clicking the selected one unchecks its box in the strip: nothing changes.
  std::vector<bool> boxes = {false, false, false};
  // The strip has already flipped the clicked box when the model is called; the model then
  // corrects the vector in place, here checking box 0 again.
  model.OnItemToggled(0, 0, boxes);
  EXPECT_EQ(boxes, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(model.selected_size(), 10 * kMiB);
  // Another one: the selection moves, the total by the difference.
  boxes = {true, false, true};
  model.OnItemToggled(0, 2, boxes);
  EXPECT_EQ(boxes, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(Flags(model.group(0)), (std::vector<int>{0, 0, 1}));
  // 10 - 10 + 70 MiB: the old item leaves the total as the new one enters.
  EXPECT_EQ(model.selected_size(), 70 * kMiB);
  EXPECT_EQ(model.selected_count(), 1);
}

TEST(MapDataChoice, VoiceGroupIsAFreeChoiceAndItsRowBoxFollows) {
  std::list<_MAPDOWNLOADINFO> items = {Item("기본음성 고음", 10 * kMiB, 1), Item("기본음성 고음", 11 * kMiB, 1),
                                       Item("기본음성 저음", 20 * kMiB, 0)};
  CategoryGroups list;
  CMapDataChoiceModel model(list);
  model.Prepare(&items, {kGiB, 0});
  // The strip shows a name once: two rows, the first for both "고음" items.
  std::vector<bool> boxes = {false, false};
  // The result is the state for the group's row box: false here with nothing left selected, true
  // once everything is, and nullopt when the row box is to stay as it is.
  EXPECT_EQ(model.OnItemToggled(0, 0, boxes), std::optional<bool>(false));
  EXPECT_EQ(Flags(model.group(0)), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(model.selected_size(), 0);
  boxes = {true, false};
  EXPECT_EQ(model.OnItemToggled(0, 0, boxes), std::nullopt);  // not all selected yet
  boxes = {true, true};
  EXPECT_EQ(model.OnItemToggled(0, 1, boxes), std::optional<bool>(true));
  // One click on the shared row counts both of its items: 10 + 11, then 20 for the other row.
  EXPECT_EQ(model.selected_size(), 41 * kMiB);
  EXPECT_EQ(model.selected_count(), 3);
}

TEST(MapDataChoice, OrdinaryGroupChoosesOneSetOfThree) {
  std::list<_MAPDOWNLOADINFO> items;
  // The differing sub-names give seven strip rows. Sets go by position: box 0 stands for items 0
  // to 2, box 1 for 3 to 5, box 2 for item 6 alone. The first set starts selected, 1 + 2 + 3 = 6
  // MiB.
  for (int i = 0; i < 7; ++i) items.push_back(Item("안전운행", (i + 1) * kMiB, i < 3 ? 1 : 0, 1, std::to_string(i)));
  CategoryGroups list;
  CMapDataChoiceModel model(list);
  model.Prepare(&items, {kGiB, 0});
  ASSERT_EQ(model.selected_size(), 6 * kMiB);
  struct Step {
    size_t box;
    std::vector<bool> before, after;
    std::vector<int> flags;
    int64_t size_mib;
  };
  const std::vector<bool> none(7, false);
  // The steps share one model, so each starts from the selection the step before left; their order
  // matters.
  const Step steps[] = {
      // The second set: three sizes out, three in.
      {1, {true, true, false, false, false, false, false}, {false, true, false, false, false, false, false},
       {0, 0, 0, 1, 1, 1, 0}, 4 + 5 + 6},
      // The current set clicked again: its box stays checked, nothing changes.
      {1, none, {false, true, false, false, false, false, false}, {0, 0, 0, 1, 1, 1, 0}, 15},
      // The short last set (one item).
      {2, {false, true, true, false, false, false, false}, {false, false, true, false, false, false, false},
       {0, 0, 0, 0, 0, 0, 1}, 7},
      // A box past the last set stands for nothing.
      {5, {false, false, true, false, false, true, false}, {false, false, true, false, false, false, false},
       {0, 0, 0, 0, 0, 0, 1}, 7},
  };
  for (const Step& s : steps) {
    std::vector<bool> boxes = s.before;
    model.OnItemToggled(0, s.box, boxes);
    EXPECT_EQ(boxes, s.after) << "box " << s.box;
    EXPECT_EQ(Flags(model.group(0)), s.flags) << "box " << s.box;
    EXPECT_EQ(model.selected_size(), s.size_mib * kMiB) << "box " << s.box;
  }
}

TEST(MapDataChoice, GroupBoxSelectsOrClearsItsItemsOnce) {
  std::list<_MAPDOWNLOADINFO> items = {Item("안전운행", 5 * kMiB, 1), Item("안전운행", 7 * kMiB, 0),
                                       Item("주유소", 9 * kMiB, 1)};
  CategoryGroups list;
  CMapDataChoiceModel model(list);
  model.Prepare(&items, {kGiB, 0});
  model.ApplyGroup(0, true);
  // A total that added the group's 12 MiB blindly would grow with each call; only rows whose state
  // changes may count. 5 + 7 + 9 gives 21.
  model.ApplyGroup(0, true);  // again: counted once
  EXPECT_EQ(model.selected_size(), 21 * kMiB);
  EXPECT_EQ(model.selected_count(), 3);
  model.ApplyGroup(0, false);
  EXPECT_EQ(model.selected_size(), 9 * kMiB);
  EXPECT_EQ(model.selected_count(), 1);
  model.ApplyGroup(7, true);  // no such row
  EXPECT_EQ(model.selected_size(), 9 * kMiB);
  std::vector<bool> boxes = {true};
  // A row past the last group is ignored for item clicks as well, with no change for any row box.
  EXPECT_EQ(model.OnItemToggled(9, 0, boxes), std::nullopt);
  EXPECT_EQ(model.selected_size(), 9 * kMiB);
}

TEST(MapDataChoice, ManyGroupsAreAllKept) {
  std::list<_MAPDOWNLOADINFO> items;
  for (int i = 0; i < 12; ++i) items.push_back(Item("데이터 " + std::to_string(i), kMiB, 0));
  // Declared outside the model's scope so that it can still be looked at after the model is
  // destroyed.
  CategoryGroups list;
  {
    CMapDataChoiceModel model(list);
    model.Prepare(&items, {kGiB, 0});
    EXPECT_EQ(model.group_count(), 12u);
    model.ApplyGroup(11, true);
    // Group 11 holds the last row, so the choice is seen in the caller's own list.
    EXPECT_EQ(items.back().Default, 1);
  }
  EXPECT_TRUE(list.empty()) << "the groups go with the model";
}

}  // namespace
}  // namespace velor::upgrader
