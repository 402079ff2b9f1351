// The finished-run check: the map-version comparison with edition tags, the
// version order of monthly data, the item checks and the install type
// proposed for an earlier run that finished.
#include "common/device/MapDataFinishedRun.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/device/SetupInfo.h"
#include "common/device/tests/map_data_fixture.h"
#include "common/service/VelorParser.h"

namespace velor::testing {
namespace {

// Result codes: 1 for the same version, 2 when the offered one is newer, 3 when it is older, 4
// when edition or leading parts differ, and 0 when the two cannot be compared.
struct CompareCase {
  const char* recorded;
  const char* offered;
  int32_t expected;
};

class CompareMapVersionsTest : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareMapVersionsTest, Result) {
  const CompareCase& c = GetParam();
  EXPECT_EQ(MapDataCompareMapVersions(c.recorded, c.offered), c.expected) << c.recorded << " / " << c.offered;
}

// In edition form only the end of the third part counts: "2.3D.1507" and "2.3D.2407" both end in
// 07 and give 1, although the texts differ. In ".3D.3L.1507" the third part is "3L", because the
// text before the first dot is empty; it is equal on both sides, so the longer ending does not
// matter.
INSTANTIATE_TEST_SUITE_P(
    Table, CompareMapVersionsTest,
    ::testing::Values(
        CompareCase{"5.12.0034", "5.12.0034", 1},
        CompareCase{"5.12.0034", "5.12.0035", 2},
        CompareCase{"5.12.0035", "5.12.0034", 3},
        // Lengths differ and no edition tag: no comparison.
        CompareCase{"5.12.0034", "5.12.00035", 0},
        CompareCase{"5.12.0034", "5.13.0035", 4},
        CompareCase{"6.12.0034", "5.12.0034", 4},
        // A "%20" compares as the blank it stands for.
        CompareCase{"5.12%200034", "5.12 0034", 1},
        CompareCase{"5 .12.0034", "5%20.12.0035", 2},
        // Edition form: the last two characters of the third parts.
        CompareCase{"2.3D.1507", "2.3D.1508", 2},
        CompareCase{"2.3D.1508", "2.3D.1507", 3},
        CompareCase{"2.3D.1507", "2.3D.2407", 1},
        CompareCase{"2.3D.1507", "2.3L.1508", 4},
        CompareCase{"2.3D.1507", "2.4D.1508", 4},
        CompareCase{"2.3D.1507", "3.3D.1508", 4},
        CompareCase{"2.3D.1507", "2.3D.01508", 4},
        // Lengths may differ in edition form.
        CompareCase{"2.SE.1507", "2.SE.1508x", 4},
        // A tag at position 0 does not count; the later tags are still tried.
        CompareCase{".3D.1507", ".3D.15080", 0},
        CompareCase{".3D.3L.1507", ".3D.3L.15080", 1},
        // The ".se36"/".se40" pair: a change of edition, not of version.
        CompareCase{"2.3D.07.se36", "2.3D.08.se40", 4},
        CompareCase{"2.3D.08.se40", "2.3D.07.se36", 4},
        CompareCase{"2.3D.07.se36", "2.3D.08.se36", 2}));

// Here expected is true when the offered data is the same as the recorded data or later.
struct NotOlderCase {
  const char* recorded;
  const char* offered;
  bool expected;
};

class VersionNotOlderTest : public ::testing::TestWithParam<NotOlderCase> {};

TEST_P(VersionNotOlderTest, Result) {
  const NotOlderCase& c = GetParam();
  EXPECT_EQ(MapDataIsVersionNotOlder(c.recorded, c.offered), c.expected) << c.recorded << " / " << c.offered;
}

// The first number decides before the second: 4.99 against 5.01 is true and 6.01 against 5.99 is
// false. When the first numbers are equal but written differently, as in "05" and "5", the answer
// is false.
INSTANTIATE_TEST_SUITE_P(Table, VersionNotOlderTest,
                         ::testing::Values(NotOlderCase{"5.11", "5.12", true}, NotOlderCase{"5.12", "5.12", true},
                                           NotOlderCase{"5.13", "5.12", false}, NotOlderCase{"4.99", "5.01", true},
                                           NotOlderCase{"6.01", "5.99", false},
                                           // Equal numbers, different texts.
                                           NotOlderCase{"05.11", "5.12", false},
                                           // "SE" after the start: the edition letter is dropped.
                                           NotOlderCase{"2.12SE", "2.115", false},
                                           NotOlderCase{"2.125", "2.115", false},
                                           NotOlderCase{"2.11SE", "2.12SE", true},
                                           NotOlderCase{"2.1%20", "2.1 ", true}));

// A pair takes one tag of each kind, in either order and either letter case. The same tag twice is
// no pair, and a tag at the very start is not seen.
TEST(EditionPair, BothOrdersAndPositions) {
  EXPECT_TRUE(MapDataIsEditionPair("1.3D.SE36", "1.3d.se40"));
  EXPECT_TRUE(MapDataIsEditionPair("1.se40", "1.SE36"));
  EXPECT_FALSE(MapDataIsEditionPair("1.se36", "1.se36"));
  EXPECT_FALSE(MapDataIsEditionPair(".se36", "1.se40"));  // at position 0
  EXPECT_FALSE(MapDataIsEditionForm(".3D"));
  EXPECT_TRUE(MapDataIsEditionForm("2.3d.1"));
}

// What a case of the check arranges: the run's setups, the application
// state and the parser.
struct FinishedRunParts {
  // current is what the earlier run recorded and card is what was read from the card. The two
  // pointers stay null until the fixture's SetUp fills them, so AddService may only be called
  // after that.
  _SETUPINFO current;
  _SETUPINFO card;
  CAppState* state = nullptr;
  CVelorParser* parser = nullptr;

  void AddItem(const std::string& name, const std::string& version) {
    _SETUPINFO_DN& dn = current.download.emplace_back();
    dn.DisplayName = name;
    dn.Version = version;
    // The checks go by MapDnCnt and not by the size of the list, so an item added without this
    // line would not be seen.
    current.MapDnCnt = static_cast<int32_t>(current.download.size());
  }
  // The default device matches the product chosen in SetUp. Another name makes a service that the
  // check has to ignore.
  void AddService(const std::string& name, const std::string& version, const std::string& pda = "QN 700") {
    parser->VboxList.push_back({name, version, pda});
  }
};

// A finished run of today's data on the product and memory class chosen.
class FinishedRunTest : public MapDataTest {
 protected:
  // Sets up a run that agrees with everything on offer, for which the check proposes nothing. A
  // case then changes only what it is about, and any other result comes from that change.
  void SetUp() override {
    MapDataTest::SetUp();
    t_.state = &State();
    t_.parser = &Parser();
    State().chosen_product.Name = "QN 700";
    State().chosen_product.OilType = "0";
    // The size on offer and the recorded MemType have to name the same class, or the check ends
    // with 0 before it compares any versions.
    State().chosen_version.Memory = "4096";  // class 7
    State().chosen_version.MapVer = "5.12.0035";
    State().chosen_version.AppVer = "7.1";
    State().chosen_version.AppBuild = "B2";
    t_.current.eUpgradeStep = kStepFinished;
    t_.current.MemType = 7;
    t_.current.PDAName = "QN 700";
    t_.current.MapVer = "5.12.0035";
    t_.current.VelorVer = "7.1";
    t_.current.AppBuild = "B2";
    t_.card.MapVer = "5.12.0035";
    Parser().GuidePointName = "안내점";
    Parser().GuidePointVersion = "G7";
    Parser().MonthlyName = "월간";
    Parser().MonthlyVersion = "5.12";
    // Fuel prices are on offer but not recorded in the run. That has no effect while the product's
    // OilType is "0".
    Parser().FuelPriceName = "유가";
    Parser().FuelPriceVersion = "O3";
    t_.AddItem("안내점", "G7");
    t_.AddItem("월간", "5.12");
  }

  FinishedRunParts t_;
};

using Run = FinishedRunParts;

// Expected is the proposed install type: 0 for none, 6 when versions or data have changed within
// the edition, 7 when the edition differs or the card's state is missing.
struct FinishedCase {
  const char* name;
  std::function<void(FinishedRunParts&)> arrange;
  int32_t expected;
};

// FinishedRunTest already derives from the gtest base class, so the parameter comes in through
// WithParamInterface. TestWithParam would bring in that base a second time.
class FinishedRunCaseTest : public FinishedRunTest, public ::testing::WithParamInterface<FinishedCase> {};

TEST_P(FinishedRunCaseTest, ProposedInstallType) {
  // Runs after SetUp, on its matching run. The setups are passed as arguments, while the chosen
  // product, version and services are read from the shared application state and parser.
  GetParam().arrange(t_);
  EXPECT_EQ(MapDataCheckFinishedRun(t_.current, t_.card), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FinishedRunCaseTest,
    ::testing::Values(
        FinishedCase{"NothingNewOffered", [](Run&) {}, 0},
        FinishedCase{"RunNotFinished", [](Run& r) { r.current.eUpgradeStep = kStepUpgrade; r.current.MapVer = "1"; },
                     0},
        FinishedCase{"OtherMemoryClass",
                     [](Run& r) { r.state->chosen_version.Memory = "2048"; r.current.MapVer = "1"; }, 0},
        FinishedCase{"OtherProduct", [](Run& r) { r.current.PDAName = "QN 800"; r.current.MapVer = "1"; }, 0},
        // The setup keeps the product name cut to its field.
        FinishedCase{"LongProductName",
                     [](Run& r) {
                       // Forty letters are chosen and 31 are recorded, and the two must still
                       // count as the same product. The older map version then gives 6, whereas a
                       // failed match would give 0.
                       r.state->chosen_product.Name = std::string(40, 'Q');
                       r.current.PDAName = std::string(31, 'Q');
                       r.current.MapVer = "5.12.0034";
                     },
                     6},
        FinishedCase{"NewerMapVersion", [](Run& r) { r.current.MapVer = "5.12.0034"; }, 6},
        FinishedCase{"OlderMapVersion", [](Run& r) { r.current.MapVer = "5.12.0036"; }, 6},
        FinishedCase{"LengthsDiffer", [](Run& r) { r.state->chosen_version.MapVer = "5.12.00035"; }, 0},
        FinishedCase{"OtherEdition",
                     [](Run& r) {
                       // The tags 3D and 3L make the version comparison return 4, and the check
                       // turns that into type 7.
                       r.current.MapVer = "2.3D.1507";
                       r.state->chosen_version.MapVer = "2.3L.1508";
                     },
                     7},
        // Same map version.
        FinishedCase{"CardStateMissing", [](Run& r) { r.card.MapVer.clear(); }, 7},
        FinishedCase{"CardStateMissingBeatsItemChecks",
                     [](Run& r) {
                       // New guide points alone would give 6. The 7 shows that the missing card
                       // state is looked at before the items.
                       r.card.MapVer.clear();
                       r.parser->GuidePointVersion = "G8";
                     },
                     7},
        FinishedCase{"SameSoftwareOtherBuild", [](Run& r) { r.state->chosen_version.AppBuild = "B3"; }, 6},
        FinishedCase{"OtherSoftwareNoDataDiffers",
                     [](Run& r) {
                       // The build matters only within the same software version: B3 alone gives 6
                       // in the case above, but together with 7.2 it is passed over and the
                       // unchanged items leave the result at 0.
                       r.state->chosen_version.AppVer = "7.2";
                       r.state->chosen_version.AppBuild = "B3";
                     },
                     0},
        FinishedCase{"NewGuidePoints", [](Run& r) { r.parser->GuidePointVersion = "G8"; }, 6},
        FinishedCase{"NoItemsRecorded",
                     [](Run& r) {
                       // List and count are cleared together. With nothing recorded, the guide
                       // points on offer are missing from the run, which calls for type 6.
                       r.current.download.clear();
                       r.current.MapDnCnt = 0;
                     },
                     6},
        FinishedCase{"MonthlyDataNewer", [](Run& r) { r.parser->MonthlyVersion = "5.13"; }, 6},
        FinishedCase{"MonthlyDataOlder", [](Run& r) { r.parser->MonthlyVersion = "5.11"; }, 0},
        FinishedCase{"FuelPricesIgnoredWithoutOilType", [](Run& r) { r.AddItem("유가", "O2"); }, 0},
        FinishedCase{"FuelPricesChanged",
                     [](Run& r) {
                       // OilType "1" switches the fuel price check on. The recorded O2 then
                       // differs from the offered O3, while the same item with OilType "0" changes
                       // nothing.
                       r.state->chosen_product.OilType = "1";
                       r.AddItem("유가", "O2");
                     },
                     6},
        FinishedCase{"FuelPricesSame",
                     [](Run& r) {
                       r.state->chosen_product.OilType = "1";
                       r.AddItem("유가", "O3");
                     },
                     0},
        FinishedCase{"ContentsServiceNew", [](Run& r) { r.AddService("카메라", "1"); }, 6},
        FinishedCase{"ContentsServiceSame",
                     [](Run& r) {
                       // A service counts as installed when the run has an item of the same name
                       // and version. Without that item the case above gives 6.
                       r.AddService("카메라", "1");
                       r.AddItem("카메라", "1");
                     },
                     0},
        FinishedCase{"ContentsServiceOfAnotherDevice", [](Run& r) { r.AddService("카메라", "1", "QN 800"); }, 0},
        // A CARDLIFT service counts only from class 7 on.
        FinishedCase{"CardliftOnClass7", [](Run& r) { r.AddService("X_CARDLIFT", "1"); }, 6},
        FinishedCase{"CardliftIgnoredOnClass6",
                     [](Run& r) {
                       // Both sides go down to class 6 together. If only one changed, the class
                       // mismatch would already give 0 and the rule for the service would not be
                       // reached.
                       r.state->chosen_version.Memory = "2048";
                       r.current.MemType = 6;
                       r.AddService("X_CARDLIFT", "1");
                     },
                     0}),
    [](const auto& p) { return std::string(p.param.name); });

// Expected is 0 when there is nothing to do, 1 when the recorded item is older than the offer, and
// 2 when no item is recorded although the offer fits the run's map.
struct MonthlyCase {
  const char* name;
  const char* recorded;  // nullptr: no monthly item
  const char* offered;
  const char* run_map_version;
  int32_t expected;
};

class MonthlyItemTest : public FinishedRunTest, public ::testing::WithParamInterface<MonthlyCase> {};

TEST_P(MonthlyItemTest, Result) {
  const MonthlyCase& c = GetParam();
  // SetUp has already recorded a monthly item 5.12, which would be found besides the one of the
  // case or in place of none.
  t_.current.download.clear();
  t_.current.MapDnCnt = 0;
  if (c.recorded) t_.AddItem("월간", c.recorded);
  t_.current.MapVer = c.run_map_version;
  Parser().MonthlyVersion = c.offered;
  EXPECT_EQ(MapDataCheckMonthlyItem(t_.current), c.expected);
}

// Without a recorded item the offer is measured against the run's map: 5.12 fits map 5.12.1 and
// gives 2, while 5.11 is older than that map and gives 0.
INSTANTIATE_TEST_SUITE_P(Table, MonthlyItemTest,
                         ::testing::Values(MonthlyCase{"Same", "5.12", "5.12", "5.12.1", 0},
                                           MonthlyCase{"OfferedNewer", "5.11", "5.12", "5.12.1", 1},
                                           MonthlyCase{"OfferedOlder", "5.13", "5.12", "5.12.1", 0},
                                           MonthlyCase{"NoneFitsTheMap", nullptr, "5.12", "5.12.1", 2},
                                           MonthlyCase{"NoneForANewerMap", nullptr, "5.11", "5.12.1", 0}),
                         [](const auto& p) { return std::string(p.param.name); });

// The item checks share their codes: 0 for the same version, 1 for another one and 2 when no item
// of that name is recorded.
TEST_F(FinishedRunTest, GuidePointAndFuelPriceItems) {
  EXPECT_EQ(MapDataCheckGuidePointItem(t_.current), 0);
  Parser().GuidePointVersion = "G8";
  EXPECT_EQ(MapDataCheckGuidePointItem(t_.current), 1);
  Parser().GuidePointName = "";
  EXPECT_EQ(MapDataCheckGuidePointItem(t_.current), 2);  // an empty name finds no item
  EXPECT_EQ(MapDataCheckFuelPriceItem(t_.current), 2);
  // Only MapDnCnt items count.
  t_.AddItem("유가", "O3");
  // AddItem has just raised the count to 3. Setting it back to 2 afterwards hides the fuel price
  // item, which is still in the list, and the check reports it as missing.
  t_.current.MapDnCnt = 2;
  EXPECT_EQ(MapDataCheckFuelPriceItem(t_.current), 2);
}

// The form without arguments takes both setups from the shared CSetupInfo and must reach the same
// result: map 0034 against the offered 0035 gives 6.
TEST_F(FinishedRunTest, TheRunsSetupInformationIsRead) {
  CSetupInfo* setup = GetSetupInfo();
  ASSERT_NE(setup, nullptr);
  t_.current.MapVer = "5.12.0034";
  setup->current_setup = t_.current;
  setup->card_setup = t_.card;
  EXPECT_EQ(MapDataCheckFinishedRun(), 6);
  // A run that finished with an error does not count as finished, so the same older map version
  // now proposes nothing.
  setup->current_setup.eUpgradeStep = kStepFinishedWithError;
  EXPECT_EQ(MapDataCheckFinishedRun(), 0);
}

}  // namespace
}  // namespace velor::testing
