// The data-set choice against the local service: the version-list query on
// the wire, the page's WM_DATASET_CHECK verdicts by card size, the labels,
// capacity and build texts of the choices, and the data-server lists the
// current entries load.
#include "common/device/DataSetChoice.h"

#include <gtest/gtest.h>

#include "common/device/tests/map_data_fixture.h"
#include "common/service/VelorParser.h"

namespace velor::testing {
namespace {

using CheckList = std::vector<std::pair<uint64_t, int64_t>>;

// A Version element of the list.
std::string Entry(const std::string& map_ver, const std::string& memory, const std::string& charge = "1",
                  int recent = 0, const std::string& extra = "") {
  return "<Version RecentData=\"" + std::to_string(recent) + "\" ServiceVersion=\"0999\" MapVer=\"" + map_ver +
         "\" DataSet=\"DS" + map_ver + "\" Memory=\"" + memory + "\" ChargeSet=\"" + charge +
         "\" AppVer=\"7.1\" AppBuild=\"B" + memory + "\" " + extra + "/>";
}
std::string VerList(const std::string& entries, const std::string& recent_infos = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><VerList>" + entries + recent_infos + "</VerList>";
}

class DataSetChoiceTest : public MapDataTest {
 protected:
  void SetUp() override {
    MapDataTest::SetUp();
    row_.Name = "QN 700";
    row_.ProductCode = "QN-700";
    row_.TSType = 2;
    row_.DefaultPath = "QN";
    Parser().ProductCode = "QN-700";
  }
  DataSetChoices& Choices() { return State().data_set_choices; }
  int Fit() { return MapDataFitSetsToCard(Choices()); }

  _NAVILIST row_;
};

TEST_F(DataSetChoiceTest, PickedRowIsTakenOverAndReported) {
  EXPECT_EQ(MapDataFillSetFromServer(nullptr, Choices()), 0);
  EXPECT_TRUE(Checks().empty());
  Parser().InstallTarget = 0;
  ASSERT_EQ(MapDataFillSetFromServer(&row_, Choices()), 1);
  EXPECT_EQ(Checks(), (CheckList{{1, 0}}));
  EXPECT_EQ(Choices().chosen_product.Name, "QN 700");
  EXPECT_EQ(State().chosen_product.ProductCode, "QN-700");
  EXPECT_EQ(Parser().InstallTarget, 2);
  EXPECT_EQ(Parser().DefaultPath, "QN");
  // A TSType outside -1..2 leaves the install target as it was.
  row_.TSType = 7;
  row_.DefaultPath = "";
  ASSERT_EQ(MapDataFillSetFromServer(&row_, Choices()), 1);
  EXPECT_EQ(Parser().InstallTarget, 2);
  EXPECT_EQ(Parser().DefaultPath, "");
}

TEST_F(DataSetChoiceTest, VersionListQueryOnTheWire) {
  UseCard(7800);
  // A card application folder of the product gives the application version
  // and build; plain values that could add a field are percent-encoded.
  _CONNECTED_DEVICE_INFO other = State().connected_devices[0];
  other.nSource = 10;
  other.strIdentity[3] = "QN-999";
  other.strIdentity[6] = "9.9";
  _CONNECTED_DEVICE_INFO mine = other;
  mine.strIdentity[3] = "QN-700";
  mine.strIdentity[6] = "7.1.0";
  mine.strIdentity[7] = "B1234";
  State().connected_devices = {other, mine};
  CUserInfo::GetInstance()->user_id = "kim&Type=x";
  CUserInfo::GetInstance()->agent_flag = 1;
  row_.Name = "QN 700/A&B";
  MapDataFillSetFromServer(&row_, Choices());
  Answer(kVersionListPage, VerList(Entry("5.12.0035", "4096")));
  ASSERT_EQ(Fit(), 1);

  const auto hits = service_.JournalFor(kVersionListPage);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].query, "Type=" + Coded("V_SUITE") + "&UserID=kim%26Type=x&ProductCode=" + Coded("QN-700") +
                               "&ModelCode=QN%20700/A%26B&AgentFlag=1&MemberCode=" + Coded("M01") +
                               "&AppVersion=" + Coded("7.1.0") + "&AppBuildVersion=" + Coded("B1234"));
  EXPECT_EQ(hits[0].Field("UserID"), "kim&Type=x");
  EXPECT_EQ(hits[0].Field("ModelCode"), "QN 700/A&B");
  EXPECT_EQ(hits[0].decoded.at("Type"), "V_SUITE");
  EXPECT_EQ(hits[0].decoded.at("AppVersion"), "7.1.0");
}

TEST_F(DataSetChoiceTest, WithoutTheProductsApplicationFolderTheVersionsGoEmpty) {
  UseCard(7800);
  State().connected_devices[0].nSource = 0;  // a bare drive
  State().connected_devices[0].strIdentity[3] = "QN-700";
  State().connected_devices[0].strIdentity[6] = "7.1.0";
  MapDataFillSetFromServer(&row_, Choices());
  Answer(kVersionListPage, VerList(Entry("5.12.0035", "4096")));
  ASSERT_EQ(Fit(), 1);
  const auto hits = service_.JournalFor(kVersionListPage);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].Field("AppVersion"), "");
  EXPECT_EQ(hits[0].Field("AppBuildVersion"), "");
}

TEST_F(DataSetChoiceTest, MissingEncoderOrAnswerEndsWithoutAMessage) {
  UseCard(7800);
  MapDataFillSetFromServer(&row_, Choices());
  page_->Clear();
  Choices().choices["old"] = SelectionRecord{};
  service_.InjectFault(kVersionListPage, Fault::Status(500));
  EXPECT_EQ(Fit(), 0);
  EXPECT_TRUE(Choices().choices.empty());  // emptied first
  // The direct load and the fetch for the temporary file.
  const size_t asked = service_.JournalFor(kVersionListPage).size();
  EXPECT_GE(asked, 1u);
  service_.ClearFaults();
  RemoveLibrary("libScrambit.so");
  EXPECT_EQ(Fit(), 0);
  EXPECT_EQ(service_.JournalFor(kVersionListPage).size(), asked);  // nothing more sent
  EXPECT_TRUE(Checks().empty());
}

// The page's verdicts by the version list and the card's size.
struct VerdictCase {
  const char* name;
  uint64_t card_mb;
  std::string entries;
  int result;
  CheckList checks;  // after the take-over's (1, 0)
  std::vector<std::string> labels;
};

class VerdictTest : public DataSetChoiceTest, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(VerdictTest, Outcome) {
  const VerdictCase& c = GetParam();
  UseCard(c.card_mb);
  ASSERT_EQ(MapDataFillSetFromServer(&row_, Choices()), 1);
  Answer(kVersionListPage, VerList(c.entries));
  EXPECT_EQ(Fit(), c.result);
  CheckList expected{{1, 0}};
  expected.insert(expected.end(), c.checks.begin(), c.checks.end());
  EXPECT_EQ(Checks(), expected);
  std::vector<std::string> labels;
  for (const auto& [label, record] : Choices().choices) labels.push_back(label);
  EXPECT_EQ(labels, c.labels);
}

INSTANTIATE_TEST_SUITE_P(
    DataSetCheck, VerdictTest,
    ::testing::Values(
        VerdictCase{"EmptyList", 7800, "", 0, {{3, 0}}, {}},
        // A 4096 MB entry on a card of class 4 (512 MB).
        VerdictCase{"TooLargeForA512Card", 500, Entry("5.12.0035", "4096"), 0, {{4, 4096}}, {}},
        // The size reported is the Memory of the last entry looked at.
        VerdictCase{"TooLargeReportsTheLastEntry", 500,
                    Entry("5.12.0035", "4096") + Entry("5.12.0036", "2048", "7"), 0, {{4, 2048}}, {}},
        // Entries that fit, none of them a charge set the page offers.
        VerdictCase{"NoneOffered", 7800, Entry("5.12.0035", "4096", "7") + Entry("5.12.0036", "512", ""), 0,
                    {{2, 0}}, {}},
        // A 7,800 MB card counts as its class's 8192 MB.
        VerdictCase{"ClassBoundFits", 7800, Entry("5.12.0035", "8192") + Entry("5.12.0036", "8193"), 1, {},
                    {"5.12.0035"}},
        // A card above the largest class counts its own size (300 GB and
        // 5 TB cards; sizes beyond 32 bits of bytes).
        VerdictCase{"HugeCardCountsItsOwnSize", 300000,
                    Entry("5.12.0035", "512") + Entry("5.12.0036", "200000") + Entry("5.12.0037", "300001"), 1,
                    {}, {"5.12.0035", "5.12.0036"}},
        VerdictCase{"HugeCardStillTooSmall", 5000000, Entry("5.12.0035", "6000000"), 0, {{4, 6000000}}, {}},
        VerdictCase{"ChoicesInLabelOrder", 16000,
                    Entry("5.12.0036", "8192", "0") + Entry("5.12.0035", "512", "99") +
                        Entry("5.12.0034", "2048"),
                    1, {}, {"5.12.0034", "5.12.0035", "5.12.0036"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(DataSetChoiceTest, RecordTextsAndClasses) {
  UseCard(16000);
  MapDataFillSetFromServer(&row_, Choices());
  Answer(kVersionListPage, VerList(Entry("A", "2048", "1") + Entry("B", "512", "0") + Entry("C", "1024", "99")));
  ASSERT_EQ(Fit(), 1);
  const SelectionRecord& a = Choices().choices.at("A");
  EXPECT_EQ(a.capacity_text, "2GB");
  EXPECT_EQ(a.build_text, "7.1(Bulid B2048)");
  EXPECT_EQ(a.charge_class, 0);
  EXPECT_EQ(a.fit_result, 0);
  EXPECT_EQ(a.capacity_class, 6);
  EXPECT_EQ(a.entry.DataSet, "DSA");
  const SelectionRecord& b = Choices().choices.at("B");
  EXPECT_EQ(b.capacity_text, "512MB");
  EXPECT_EQ(b.build_text, "");  // ChargeSet "0" carries no build text
  EXPECT_EQ(b.charge_class, 1);
  EXPECT_EQ(b.fit_result, -1);
  const SelectionRecord& c = Choices().choices.at("C");
  EXPECT_EQ(c.capacity_text, "1GB");
  EXPECT_EQ(c.build_text, "7.1(Bulid B1024)");
  EXPECT_EQ(c.fit_result, -2);
  // The last entry with a build text is the parser's recent application.
  EXPECT_EQ(Parser().RecentAppBuild, "B1024");
  EXPECT_EQ(MapDataSetCapacityText(nullptr), -1);
  EXPECT_EQ(MapDataSetBuildText(nullptr), 0);
}

TEST_F(DataSetChoiceTest, CapacityTextOfAnEntryTooLargeChangesNothing) {
  UseCard(500);
  SelectionRecord r;
  r.entry.Memory = "1024";
  r.capacity_text = "kept";
  EXPECT_EQ(MapDataSetCapacityText(&r), -2);
  EXPECT_EQ(r.capacity_text, "kept");
  EXPECT_EQ(r.capacity_class, 0);
}

TEST_F(DataSetChoiceTest, LabelsAndTheCurrentEntriesDataLists) {
  UseCard(16000);
  row_.OilType = "1";
  MapDataFillSetFromServer(&row_, Choices());
  const std::string gp = "GPSet=\"GP1\" UserPoiSet=\"UP1\"";
  Answer(kVersionListPage,
         VerList(Entry("5.12.0036", "4096", "1", 2, gp) + Entry("5.12.0035", "2048", "1", 1, "GPSet=\"GPX\"") +
                     Entry("5.12.0034", "1024", "1", 0),
                 "<RecentInfo RecentCode=\"2\" RecentTitle=\"최신\"/><RecentInfo RecentCode=\"1\" "
                 "RecentTitle=\"이전\"/>"));
  service_.Page("/data/GP1.xml",
                "<L><file DisplayName=\"안내점\" Version=\"G7\" FileName=\"gp.zip\" FileSize=\"10\"/></L>",
                "text/xml");
  service_.Page("/_Menu/Datadeck/_Vomel/MONTH/UP1.xml",
                "<L><file DisplayName=\"월간\" Version=\"5.12\" FileName=\"m.zip\" FileSize=\"10\"/></L>", "text/xml");
  service_.Page("/data/oil/oil.xml",
                "<L><file DisplayName=\"유가\" Version=\"O3\" FileName=\"o.zip\" FileSize=\"10\"/></L>", "text/xml");
  ASSERT_EQ(Fit(), 1);

  // The current entry is labelled with its title; the fallback entry after it
  // carries the same label (the first stays in the map); the third has no title.
  std::vector<std::string> labels;
  for (const auto& [label, record] : Choices().choices) labels.push_back(label);
  EXPECT_EQ(labels, (std::vector<std::string>{"5.12.0034", "5.12.0036-최신"}));
  EXPECT_EQ(Choices().choices.at("5.12.0036-최신").entry.Memory, "4096");

  // Only the current entry loaded its lists: the fallback's GPX was never asked for.
  const auto paths = RequestPaths();
  EXPECT_EQ(paths, (std::vector<std::string>{kVersionListPage, "/data/GP1.xml",
                                             "/_Menu/Datadeck/_Vomel/MONTH/UP1.xml", "/data/oil/oil.xml"}));
  EXPECT_EQ(Parser().GuidePointName, "안내점");
  EXPECT_EQ(Parser().GuidePointVersion, "G7");
  EXPECT_EQ(Parser().MonthlyVersion, "5.12");
  EXPECT_EQ(Parser().FuelPriceVersion, "O3");
}

TEST_F(DataSetChoiceTest, FallbackBeforeTheCurrentEntryLoadsAndLabelsOfItsOwn) {
  UseCard(16000);
  MapDataFillSetFromServer(&row_, Choices());
  Parser().GuidePointName = "old";
  Parser().FuelPriceName = "old";
  Answer(kVersionListPage, VerList(Entry("5.12.0035", "2048", "1", 1) + Entry("5.12.0036", "4096", "1", 2),
                                   "<RecentInfo RecentCode=\"1\" RecentTitle=\"이전\"/>"));
  ASSERT_EQ(Fit(), 1);
  std::vector<std::string> labels;
  for (const auto& [label, record] : Choices().choices) labels.push_back(label);
  EXPECT_EQ(labels, (std::vector<std::string>{"5.12.0035-이전", "5.12.0036"}));
  // Neither entry names a guide-point set, and the product takes no fuel
  // prices: the texts of the earlier choice are gone.
  EXPECT_EQ(Parser().GuidePointName, "");
  EXPECT_EQ(Parser().FuelPriceName, "");
  EXPECT_EQ(RequestPaths(), (std::vector<std::string>{kVersionListPage}));
}

}  // namespace
}  // namespace velor::testing
