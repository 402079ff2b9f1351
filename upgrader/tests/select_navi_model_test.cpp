// The device choice page's decisions: lists and their enabled states, the
// data-set item that follows a size, WM_DATASET_CHECK 1 to 4, Next's
// refusals, the optimisation offer, the files named by the product and the
// install scope.
#include <gtest/gtest.h>

#include "upgrader/pages/SelectNaviModel.h"

namespace velor::upgrader {
namespace {

SelectionRecord Record(const std::string& map_ver, const std::string& capacity, int32_t cls, int32_t fit,
                       const std::string& build = "1.0(Bulid 7)") {
  SelectionRecord r;
  r.entry.MapVer = map_ver;
  r.label = map_ver;
  r.capacity_text = capacity;
  r.capacity_class = cls;
  r.fit_result = fit;
  r.build_text = build;
  return r;
}

TEST(SelectNaviLists, DataSetsAreListedInDescendingOrderAndSizesFindTheirRecord) {
  std::map<std::string, SelectionRecord> choices;
  choices["5.11.0001"] = Record("5.11.0001", "4GB", 7, 0);
  choices["5.12.0030-겨울"] = Record("5.12.0030", "8GB", 8, 0);
  choices["5.10.0100"] = Record("5.10.0100", "2GB", 6, -1);
  EXPECT_EQ(DataSetItems(choices), (std::vector<std::string>{"5.12.0030-겨울", "5.11.0001", "5.10.0100"}));
  ASSERT_NE(FindEntry(choices, "5.11.0001", 7), nullptr);
  EXPECT_EQ(FindEntry(choices, "5.11.0001", 7)->capacity_text, "4GB");
  EXPECT_EQ(FindEntry(choices, "5.11.0001", 8), nullptr);
  EXPECT_EQ(FindEntry(choices, "없음", 7), nullptr);
  const SizeLists lists = FillSizeLists(EntriesOf(choices, "5.12.0030-겨울"), true);
  ASSERT_EQ(lists.sizes.size(), 1u);
  EXPECT_EQ(lists.sizes[0].text, "8GB");
  EXPECT_EQ(lists.sizes[0].key, 8);
  EXPECT_EQ(lists.application, "1.0(Bulid 7)");
}

TEST(SelectNaviLists, AvailabilityDecidesWhatCanBeChosen) {
  const struct {
    const char* name;
    std::vector<int32_t> fits;
    std::optional<bool> sizes, next;
  } cases[] = {
      {"one available", {0}, true, true},
      {"all -1: Next stays disabled", {-1, -1}, false, false},
      {"one available among -1", {-1, 0, -1}, true, true},
      {"last -2: size fixed", {-1, -2}, false, std::nullopt},
      {"last -1 after -2", {-2, -1}, false, false},
      {"no entry", {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SelectionRecord> records;
    for (size_t i = 0; i < c.fits.size(); ++i)
      records.push_back(Record("5.12", std::to_string(i + 1) + "GB", static_cast<int32_t>(i + 2), c.fits[i],
                               "app" + std::to_string(i)));
    std::vector<const SelectionRecord*> entries;
    for (const auto& r : records) entries.push_back(&r);
    const SizeLists lists = FillSizeLists(entries, true);
    EXPECT_TRUE(lists.filled);
    EXPECT_EQ(lists.sizes_enabled, c.sizes);
    EXPECT_EQ(lists.next_enabled, c.next);
    // Each size goes in at the top; the first record's application is shown.
    ASSERT_EQ(lists.sizes.size(), records.size());
    if (!records.empty()) {
      EXPECT_EQ(lists.sizes.front().text, records.back().capacity_text);
      EXPECT_EQ(lists.application, "app0");
    }
  }
  EXPECT_FALSE(FillSizeLists({}, false).filled);
}

TEST(SelectNaviLists, ChoosingASizeSelectsTheLastDataSetOfItsVersion) {
  const std::vector<std::string> items = {"5.13.0001", "5.12.0030-겨울", "5.12.0030", "5.11.0001"};
  EXPECT_EQ(FollowSize(items, Record("5.12.0030", "8GB", 8, 0)), 2);
  EXPECT_EQ(FollowSize(items, Record("5.13.0001", "8GB", 8, 0)), 0);
  EXPECT_EQ(FollowSize(items, Record("6.00", "8GB", 8, 0)), -1);
}

// The device on show follows the card: never the software of one product for
// the card of another.
TEST(SelectNaviDevice, TheMembersDeviceThatTheCardIs) {
  struct Case {
    const char* name;
    std::vector<std::string> members;
    int32_t index;
    std::vector<std::string> cards;
    std::optional<size_t> row;
  } cases[] = {
      {"the hand-off's device is the card", {"QN-700", "QX-300"}, 1, {"QX-300"}, 1},
      {"the card is the member's other device", {"QN-700", "QX-300"}, 0, {"QX-300"}, 1},
      {"either order", {"QX-300", "QN-700"}, 0, {"QN-700"}, 1},
      {"the card is none of the member's devices", {"QN-700", "QX-300"}, 0, {"QZ-900"}, std::nullopt},
      {"a card without a product: the hand-off's device", {"QN-700", "QX-300"}, 1, {}, 1},
      {"two cards, one of the hand-off's product", {"QN-700", "QX-300"}, 1, {"QN-700", "QX-300"}, 1},
      {"an index beyond the list", {"QN-700"}, 1, {"QN-700"}, std::nullopt},
      {"a negative index", {"QN-700"}, -1, {}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(MemberRowForCards(c.members, c.index, c.cards), c.row) << c.name;
}

TEST(SelectNaviChecks, EachDataSetCheckHasItsVerdict) {
  const DataSetCheck one = DataSetCheckOf(1, 0);
  EXPECT_TRUE(one.take_row);
  EXPECT_FALSE(one.disable_next || one.disable_sizes || !one.message.empty());

  const DataSetCheck two = DataSetCheckOf(2, 0);
  EXPECT_TRUE(two.disable_next);
  EXPECT_FALSE(two.disable_sizes);
  EXPECT_EQ(two.message, "데이터셋이 잘못되었습니다.\r\n\r\n관리자에게 문의하세요.");

  const DataSetCheck three = DataSetCheckOf(3, 0);
  EXPECT_TRUE(three.disable_next && three.disable_sizes);
  EXPECT_TRUE(three.message.empty());

  const DataSetCheck four = DataSetCheckOf(4, 8000);
  EXPECT_TRUE(four.disable_next && four.disable_sizes);
  EXPECT_EQ(four.message,
            "연결된 SD카드의 전체 용량이 제공되는 지도 데이터(8GB)보다 적습니다.\r\n업그레이드 하실 단말과 "
            "지도데이터 용량을 다시 확인하신 후\r\n'업그레이드 시작' 버튼을 클릭해주세요.");
  // A size that no card has still names a size, never garbage.
  EXPECT_NE(DataSetCheckOf(4, -5).message.find("(16MB)"), std::string::npos);

  const DataSetCheck other = DataSetCheckOf(5, 0);
  EXPECT_FALSE(other.take_row || other.disable_next || other.disable_sizes || !other.message.empty());
}

TEST(SelectNaviNext, RefusalsComeInOrder) {
  NextState ok{.language = 1042, .data_set_selected = true, .size_count = 2, .size_selected = true};
  EXPECT_EQ(NextRefusalBeforeEntry(ok), NextRefusal::kNone);
  NextState s = ok;
  s.language = 1033;
  s.size_count = 0;
  EXPECT_EQ(NextRefusalBeforeEntry(s), NextRefusal::kNotKorean);
  s = ok;
  s.data_set_selected = false;
  EXPECT_EQ(NextRefusalBeforeEntry(s), NextRefusal::kCapacityUnsupported);
  s = ok;
  s.size_count = 0;
  s.size_selected = false;
  EXPECT_EQ(NextRefusalBeforeEntry(s), NextRefusal::kCapacityUnsupported);
  s = ok;
  s.size_selected = false;
  EXPECT_EQ(NextRefusalBeforeEntry(s), NextRefusal::kNoSizeChosen);
  EXPECT_EQ(NextRefusalText(NextRefusal::kCapacityUnsupported, "8G"), "연결된 메모리 용량 8G 를 지원하지 않습니다.");
}

TEST(SelectNaviOffer, OnlyTheThreeModelsOnAnEightGigabyteFastBootCard) {
  EXPECT_TRUE(OffersOptimisation("VELOR_R7A", "8G", 1));
  EXPECT_TRUE(OffersOptimisation("VELOR_NIMBLE_S", "8G", 1));
  EXPECT_TRUE(OffersOptimisation("VELOR_NIMBLE_A", "8G", 1));
  EXPECT_FALSE(OffersOptimisation("VELOR_NIMBLE_A", "16G", 1));
  EXPECT_FALSE(OffersOptimisation("VELOR_NIMBLE_A", "8G", 0));
  EXPECT_FALSE(OffersOptimisation("VELOR_R7", "8G", 1));
}

TEST(SelectNaviFiles, AProductNameNamesAFileOnlyInsideItsFolder) {
  const std::filesystem::path program = "/opt/velor";
  EXPECT_EQ(ProductPicturePath(program, "QN 700"), std::filesystem::path("/opt/velor/ProductImages/QN 700_L.bmp"));
  EXPECT_EQ(InstallStatePath("/d/Download", "QN 700", "8192"), std::filesystem::path("/d/Download/QN 700_8192MB.xml"));
  for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b", "/etc/passwd", "..\\..\\x"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ProductPicturePath(program, bad));
    EXPECT_FALSE(InstallStatePath("/d/Download", bad, "8192"));
  }
  EXPECT_FALSE(InstallStatePath("/d/Download", "QN", "1/../../x"));
  EXPECT_FALSE(InstallStatePath("", "QN", "8192"));
}

TEST(InstallScope, TheScopeSaysTheRoadAndTheFirmware) {
  RecordList<_FIRMWARESET> firmware;
  auto fw = [&](const std::string& model, int yn, int rename) {
    _FIRMWARESET f;
    f.pdatype = model;
    f.yn = yn;
    f.fileNameChangeTarget = rename;
    firmware.push_back(f);
  };
  int fetches = 0;
  auto list = [&]() -> const RecordList<_FIRMWARESET>& {
    ++fetches;
    return firmware;
  };
  const ScopeFacts partial{.have_entry = true, .road = RunRoad::kPartial, .product_name = "QN700"};
  ScopeFacts full = partial;
  full.road = RunRoad::kFull;
  ScopeFacts no_entry = partial;
  no_entry.have_entry = false;
  struct Row {
    const char* name;
    ScopeFacts facts;
    std::vector<std::tuple<std::string, int, int>> entries;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"full install", full, {{"QN700", 0, 0}}, kScopeAll},
      {"no entry", no_entry, {{"QN700", 0, 0}}, kScopeAll},
      {"firmware yn 0", partial, {{"QN700", 0, 0}}, kScopeFirmwareAndData},
      {"firmware renames", partial, {{"QN700", 1, 1}}, kScopeFirmwareAndData},
      {"firmware yn set", partial, {{"QN700", 1, 0}}, kScopeData},
      {"later entry needs firmware", partial, {{"QN700", 1, 0}, {"QN700", 0, 0}}, kScopeFirmwareAndData},
      // A partial update never shows the text of another road.
      {"other model only: the data alone", partial, {{"QN800", 0, 0}}, kScopeData},
      {"no firmware at all: the data alone", partial, {}, kScopeData},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    firmware.clear();
    for (const auto& [m, yn, rn] : r.entries) fw(m, yn, rn);
    EXPECT_EQ(InstallScope(r.facts, list), r.expected);
  }
  // The firmware list is asked for only for a partial update.
  fetches = 0;
  InstallScope(full, list);
  InstallScope(no_entry, list);
  EXPECT_EQ(fetches, 0);
}

}  // namespace
}  // namespace velor::upgrader
