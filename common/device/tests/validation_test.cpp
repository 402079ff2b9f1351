// Validation of a confirmed data set against the local service on a fake
// card: the result codes, the requests in order, the check files that decide
// between an update and a full install, the linked and aerial sets, the
// present-item marking and the dashcam model choice.
#include "common/device/MapDataValidation.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/device/MapDataDialogs.h"
#include "common/device/ServerIFManger.h"
#include "common/device/SetupInfo.h"
#include "common/device/tests/map_data_catalogue.h"
#include "common/device/tests/map_data_fixture.h"
#include "common/platform/text.h"
#include "common/service/VelorParser.h"
#include "tests/support/wait_scale.h"

namespace velor::testing {
namespace {

namespace fs = std::filesystem;
namespace cat = catalogue;

// Answers the dashcam question from values a test sets beforehand. Each call appends the names it
// was given to offered, so the size of offered is also the number of dialogs shown.
class ScriptedDashcamChoice : public IDashcamChoiceDialog {
 public:
  int DoModal(const std::vector<std::string>& names, std::string& chosen) override {
    offered.push_back(names);
    chosen = answer;
    return result;
  }
  std::vector<std::vector<std::string>> offered;
  std::string answer;
  // Here 1 accepts the text in answer and 0 cancels; the Cancelled case expects a valid answer to
  // be ignored when this is 0.
  int result = 1;
};

// Starts a test from a card whose files match the served check list, with install type 0, so a
// plain Validate(0) succeeds as an update. A test then changes the one thing it is about before it
// validates.
class ValidationTest : public MapDataTest {
 protected:
  void SetUp() override {
    MapDataTest::SetUp();
    UseCard(7800);
    cat::WriteCard(dir_, "card");
    cat::Serve(service_);
    State().chosen_product = cat::Product();
    // Target 0 makes the map version be read from the V3DS folder, which is where the card's
    // mapdatainfo.bin lies.
    Parser().InstallTarget = 0;
    entry_ = cat::Entry();
    Run().run_install_type = 0;
    // The dialog is handed over by address and dashcam_ belongs to this fixture, so TearDown has
    // to take it back before the fixture is destroyed.
    SetDashcamChoiceDialog(&dashcam_);
  }
  void TearDown() override {
    SetDashcamChoiceDialog(nullptr);
    MapDataTest::TearDown();
  }
  CSetupInfo& Run() { return *GetSetupInfo(); }
  // Stores the type in the run as well as passing it on, so tests can check afterwards whether
  // validation changed the run's own type. entry_ and list_ are not reset here: a second call in
  // the same test starts from what the first one left.
  int32_t Validate(int32_t type) {
    Run().run_install_type = type;
    return MapDataValidateSet(type, entry_, list_);
  }
  std::string CardPath(const std::string& rel) const { return (dir_ / "card" / rel).string(); }
  std::vector<std::string> Kept() const { return {list_.kept_paths.begin(), list_.kept_paths.end()}; }
  const _MAPDOWNLOADINFO* Item(const RecordList<_MAPDOWNLOADINFO>& list, const std::string& file) {
    for (const _MAPDOWNLOADINFO& i : list)
      if (i.FileName == file) return &i;
    return nullptr;
  }

  _VERSIONINFO entry_;
  CList_BACKUPEXINFO list_;
  ScriptedDashcamChoice dashcam_;
};

// The reference run: the other tests in this file change one condition of it, and their expected
// counts are best read against the values here.
TEST_F(ValidationTest, UpdateOfAMatchingCardInOrder) {
  ASSERT_EQ(Validate(0), kValidateOk);
  // The whole list is compared, so an extra, missing or reordered request fails. The aerial list
  // appears three times: for the entry's linked set, for verifying the card's files, and last for
  // filling the card setup.
  EXPECT_EQ(RequestPaths(),
            (std::vector<std::string>{cat::kMapList, cat::kContentsPage, kDashcamAppPage, cat::kAerialList,
                                      cat::kModelList, cat::kDataSetPage, cat::kCardDataSetList, cat::kCheckList,
                                      cat::kAerialList, cat::kAerialList, cat::kAppList}));
  // The data set is asked for with the card's map version, without its text mark.
  const auto data_set = service_.JournalFor(cat::kDataSetPage);
  // Must stop the test when it fails, because the lines below index the first entry.
  ASSERT_EQ(data_set.size(), 1u);
  EXPECT_EQ(data_set[0].Field("MapVer"), "5.12.0030");
  EXPECT_EQ(data_set[0].Field("ModelCode"), "QN700");
  EXPECT_EQ(data_set[0].decoded.at("Type"), "V_SUITE");
  const auto contents = service_.JournalFor(cat::kContentsPage);
  ASSERT_EQ(contents.size(), 1u);
  EXPECT_EQ(contents[0].decoded.at("UserID"), "kim");
  EXPECT_EQ(contents[0].decoded.at("ProductCode"), "QN-700");
  EXPECT_EQ(contents[0].Field("ClientCD"), "MGR");
  EXPECT_EQ(service_.JournalFor(kDashcamAppPage)[0].decoded.at("Model_CD"), "QN700");

  // The entry's linked sets.
  EXPECT_EQ(entry_.AeroSetName, "AERO_NEW");
  // The aerial folders are expected without a leading separator and the check set's folder with
  // one. CheckSetFolderWithoutSeparator covers a check folder that comes without it.
  EXPECT_EQ(entry_.AeroSetFolder, "1101");
  EXPECT_EQ(entry_.AeroModelSetName, "AMODEL");
  EXPECT_EQ(entry_.AeroModelSetFolder, "1101");
  EXPECT_EQ(entry_.CheckSetName, "QN_CHK");
  EXPECT_EQ(entry_.CheckSetFolder, "\\1001");

  // Every check file is complete; the device's own USER.DB may be missing.
  EXPECT_EQ(Kept(), (std::vector<std::string>{CardPath("V3DS/Mapdata/map.dat"), CardPath("V3DS/Mapdata/oildata.dat"),
                                              CardPath("V3DS/Aero/aero1.zip"), CardPath("V3DS/Aero/aero2.zip")}));
  // Full install is a separate flag beside the install type; both have to stay 0 for a plain
  // update.
  EXPECT_EQ(Run().full_install, 0);
  EXPECT_EQ(Run().run_install_type, 0);

  // The card's aerial set is the card setup's item list, every selected item.
  ASSERT_EQ(Run().card_setup.MapDnCnt, 2);
  EXPECT_EQ(Run().card_setup.download[1].FileName, "aero2.zip");
  EXPECT_EQ(Run().card_setup.download[1].Version, "1.0");

  // The aerial items on the card are present; the modelling set is not. The
  // current setup carries their states.
  auto status = [&](const std::string& file) {
    for (const _SETUPINFO_DN& dn : Run().current_setup.download)
      if (dn.FileName == file) return std::make_pair(dn.eDownloadStatus, dn.Download);
    return std::make_pair(-1, -1);
  };
  // State 6 with Download 1 is an item found on the card; state 1 with Download 0 is one that
  // still has to be fetched.
  EXPECT_EQ(status("aero1.zip"), std::make_pair(6, 1));
  EXPECT_EQ(status("aero2.zip"), std::make_pair(6, 1));
  EXPECT_EQ(status("model.zip"), std::make_pair(1, 0));

  // One dashcam application is taken without asking.
  EXPECT_TRUE(dashcam_.offered.empty());
  EXPECT_EQ(State().dashcam_chosen, 1);
  EXPECT_EQ(State().dashcam_app.BlackBoxName, "BB-1");
  // The application list is selected whole.
  ASSERT_EQ(Parser().AppDownloadList.size(), 1u);
  EXPECT_EQ(Parser().AppDownloadList.front().Default, 1);

  // The current setup was prepared from the lists.
  EXPECT_EQ(status("map.zip").first, 1);
  EXPECT_EQ(status("app.zip").first, 1);
  EXPECT_EQ(Run().current_setup.PDAName, "QN700");
}

// One way for validation to end. arrange runs after SetUp and before Validate, so it can spoil the
// entry, the service or the fixture without touching the other cases.
struct CodeCase {
  const char* name;
  int32_t type;
  std::function<void(_VERSIONINFO&, LocalService&, MapDataTest&)> arrange;
  int32_t code;
  // Separates refusals made from the entry and type alone from failures that need an answer of the
  // service: both kinds return an error code, but the first must leave the journal empty.
  bool asks;  // whether any request goes out
};

class ValidationCodeTest : public ValidationTest, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(ValidationCodeTest, Code) {
  const CodeCase& c = GetParam();
  c.arrange(entry_, service_, *this);
  EXPECT_EQ(Validate(c.type), c.code);
  EXPECT_EQ(!service_.Journal().empty(), c.asks);
}

void Nothing(_VERSIONINFO&, LocalService&, MapDataTest&) {}
// Makes one path answer 404 while the others keep working, so the resulting code can be traced to
// that one list.
void Missing(LocalService& s, const char* path) { s.InjectFault(path, Fault::Status(404)); }

// Types 0, 6 and 7 are validated; 4 and 1 are turned away before a request goes out, as is an
// entry without service version or data set. Once requests have begun, the failures listed here
// share kValidateListsFailed.
INSTANTIATE_TEST_SUITE_P(
    Codes, ValidationCodeTest,
    ::testing::Values(
        CodeCase{"Update", 0, Nothing, kValidateOk, true},
        CodeCase{"Merge", 6, Nothing, kValidateOk, true},
        CodeCase{"MergeAndReinstall", 7, Nothing, kValidateOk, true},
        CodeCase{"OtherInstallType", 4, Nothing, kValidateInstallType, false},
        CodeCase{"ResumeIsNotValidated", 1, Nothing, kValidateInstallType, false},
        CodeCase{"NoServiceVersion", 0, [](_VERSIONINFO& e, LocalService&, MapDataTest&) { e.ServiceVersion.clear(); },
                 kValidateNoServiceVersion, false},
        CodeCase{"NoDataSet", 0, [](_VERSIONINFO& e, LocalService&, MapDataTest&) { e.DataSet.clear(); },
                 kValidateNoDataSet, false},
        CodeCase{"MapListMissing", 0, [](_VERSIONINFO&, LocalService& s, MapDataTest&) { Missing(s, cat::kMapList); },
                 kValidateListsFailed, true},
        CodeCase{"DashcamAppAnswerMissing", 0,
                 [](_VERSIONINFO&, LocalService& s, MapDataTest&) { Missing(s, kDashcamAppPage); },
                 kValidateListsFailed, true},
        CodeCase{"AppListMissing", 0, [](_VERSIONINFO&, LocalService& s, MapDataTest&) { Missing(s, cat::kAppList); },
                 kValidateListsFailed, true},
        // The contents answer is not needed.
        CodeCase{"ContentsAnswerMissing", 0,
                 [](_VERSIONINFO&, LocalService& s, MapDataTest&) { Missing(s, cat::kContentsPage); }, kValidateOk,
                 true},
        // The card's aerial list, fetched last, cannot be read.
        CodeCase{"CardAerialListMissing", 0,
                 [](_VERSIONINFO&, LocalService& s, MapDataTest&) {
                   // The check set stays QN_CHK and the aerial link alone moves to AERO_OLD in
                   // folder 1001. The entry's own linked set is still served, so the failure comes
                   // from the set that belongs to the card.
                   s.Page(cat::kCardDataSetList,
                          "<L><Link LinkSetType=\"CheckDataSet\" SetName=\"QN_CHK\" VersionPath=\"\\1001\"/>"
                          "<Link LinkSetType=\"AeroDataSet\" SetName=\"AERO_OLD\" VersionPath=\"1001\"/></L>",
                          "text/xml");
                 },
                 kValidateListsFailed, true}),
    [](const auto& p) { return std::string(p.param.name); });

// The server type is chosen from the service version: 0903 forces type 6, while 1101 leaves the
// product's own type as it is.
TEST_F(ValidationTest, OldServiceVersionsUseServerSix) {
  entry_.ServiceVersion = "0903";
  // The list is served below 0903 because the request path contains the service version. It is
  // empty, so validation stops right after the map list, yet the server type has already been
  // changed by then.
  service_.Page("/_Menu/Datadeck/_Vomel/0903/MAP/QN_DS.xml", "<L/>", "text/xml");
  EXPECT_EQ(Validate(0), kValidateListsFailed);  // an empty map list
  EXPECT_EQ(State().chosen_product.ServerType, "6");
  entry_.ServiceVersion = "1101";
  // The first call overwrote the type with 6. It is set to 2 again so that the second call can
  // show it is left alone.
  State().chosen_product.ServerType = "2";
  ASSERT_EQ(Validate(0), kValidateOk);
  EXPECT_EQ(State().chosen_product.ServerType, "2");
}

// What the card holds decides between an update and a full install.
struct CardCase {
  const char* name;
  std::function<void(const TempDir&, LocalService&)> arrange;
  bool full_install;
  // Number of paths expected in kept_paths. It is 0 for a full install even when some files on the
  // card did match, for nothing is kept then.
  size_t kept;
};

class CardMatchTest : public ValidationTest, public ::testing::WithParamInterface<CardCase> {};

TEST_P(CardMatchTest, InstallScope) {
  const CardCase& c = GetParam();
  // Gives the card setup a value that can be lost; with an empty MapVer the check for a dropped
  // setup would pass without proving anything.
  Run().card_setup.MapVer = "5.12.0030";
  c.arrange(dir_, service_);
  ASSERT_EQ(Validate(0), kValidateOk);
  EXPECT_EQ(Run().full_install, c.full_install ? 1 : 0);
  // A card that does not match changes full_install alone. The run's type stays 0, so code that
  // needs the scope has to look at both fields.
  EXPECT_EQ(Run().run_install_type, 0);
  EXPECT_EQ(list_.kept_paths.size(), c.kept);
  if (c.full_install) {
    // The card setup is dropped, and not filled again from the card's aerial list.
    EXPECT_EQ(Run().card_setup.MapVer, "");
    EXPECT_EQ(Run().card_setup.MapDnCnt, 0);
  }
}

void Rewrite(const TempDir& d, const char* rel, const char* bytes) { d.Write(std::string("card/") + rel, bytes); }

// A sparse check file of the size on the card; the list wants 5 GiB + 1.
void LargeCheckFile(const TempDir& d, LocalService& s, uintmax_t size) {
  // The file is created empty first because resize_file needs an existing file; growing it that
  // way avoids writing 5 GiB of data.
  const fs::path big = d.Write("card/V3DS/Mapdata/big.dat", "");
  fs::resize_file(big, size);
  // This list replaces the normal one and names a single file, so a match keeps 3 paths: big.dat
  // and the two aerial files.
  s.Page(cat::kCheckList, "<L><file FileName=\"big.dat\" ExtractPath=\"\\v3ds\\Mapdata\" InstallSize=\"5368709121\"/></L>",
         "text/xml");
}

// The complete card keeps 4 paths: map.dat, oildata.dat and two aerial files. Adding user.db makes
// 5, because a device file that exists is kept whatever its size, while its absence does no harm.
// One mismatch among the other files is enough for a full install, and so is a missing
// mapdatainfo.bin, since the card's map version then cannot be read.
INSTANTIATE_TEST_SUITE_P(
    CheckFiles, CardMatchTest,
    ::testing::Values(
        CardCase{"Complete", [](const TempDir&, LocalService&) {}, false, 4},
        CardCase{"CheckFileOfAnotherSize",
                 [](const TempDir& d, LocalService&) { Rewrite(d, "V3DS/Mapdata/map.dat", "1234"); }, true, 0},
        CardCase{"CheckFileMissing",
                 [](const TempDir& d, LocalService&) { fs::remove(d / "card/V3DS/Mapdata/map.dat"); }, true, 0},
        // The device's own files may have any size.
        CardCase{"DeviceFileOfAnySize",
                 [](const TempDir& d, LocalService&) { Rewrite(d, "V3DS/Mapdata/user.db", "whatever"); }, false, 5},
        CardCase{"AerialFileOfAnotherSize",
                 [](const TempDir& d, LocalService&) { Rewrite(d, "V3DS/Aero/aero2.zip", "12"); }, true, 0},
        CardCase{"NoMapInfoOnTheCard",
                 [](const TempDir& d, LocalService&) { fs::remove(d / "card/V3DS/Mapdata/mapdatainfo.bin"); }, true,
                 0},
        // A check file named outside the card is never looked at.
        CardCase{"CheckFileOutsideTheCard",
                 [](const TempDir& d, LocalService& s) {
                   // The file lies beside the card folder and has exactly the 5 bytes the list
                   // asks for, so its place is the one reason left to reject it.
                   d.Write("outside.dat", "12345");
                   s.Page(cat::kCheckList, "<L><file FileName=\"outside.dat\" ExtractPath=\"\\..\" InstallSize=\"5\"/></L>",
                          "text/xml");
                 },
                 true, 0},
        // A check-set folder written without its leading separator is still
        // the folder below the list base.
        CardCase{"CheckSetFolderWithoutSeparator",
                 [](const TempDir&, LocalService& s) {
                   // Same links as a matching card, but with 1001 in place of \1001. The result
                   // has to equal the Complete case: an update with 4 kept paths.
                   s.Page(cat::kCardDataSetList,
                          "<L><Link LinkSetType=\"CheckDataSet\" SetName=\"QN_CHK\" VersionPath=\"1001\"/>"
                          "<Link LinkSetType=\"AeroDataSet\" SetName=\"AERO_NEW\" VersionPath=\"1101\"/></L>",
                          "text/xml");
                 },
                 false, 4},
        // Sizes beyond 4 GiB compare whole.
        CardCase{"LargeCheckFile", [](const TempDir& d, LocalService& s) { LargeCheckFile(d, s, 5368709121); },
                 false, 3},
        CardCase{"LargeCheckFileOneByteShort",
                 [](const TempDir& d, LocalService& s) { LargeCheckFile(d, s, 5368709120); }, true, 0},
        // An empty check list proves nothing.
        CardCase{"EmptyCheckList",
                 [](const TempDir&, LocalService& s) { s.Page(cat::kCheckList, "<L/>", "text/xml"); }, true, 0}),
    [](const auto& p) { return std::string(p.param.name); });

// An answer without links means the service does not know the card's data set, so there is no
// check set to compare with. That is not a mismatch: the run stays an update and the card setup
// survives, unlike an empty check list, which leads to a full install.
TEST_F(ValidationTest, UnknownCardDataSetLeavesTheRunAsItIs) {
  service_.Page(cat::kDataSetPage, "<L/>", "text/xml");
  Run().card_setup.MapVer = "5.12.0030";
  ASSERT_EQ(Validate(0), kValidateOk);
  EXPECT_EQ(Run().full_install, 0);
  EXPECT_EQ(Run().card_setup.MapVer, "5.12.0030");
  EXPECT_TRUE(service_.JournalFor(cat::kCheckList).empty());
  EXPECT_EQ(entry_.CheckSetName, "");
}

// Type 7 on a card setup that already has items. The name old.zip is not in the served aerial
// list, so finding it afterwards proves the setup was not refilled.
TEST_F(ValidationTest, ReinstallKeepsTheCardSetupItHas) {
  _SETUPINFO_DN& dn = Run().card_setup.download.emplace_back();
  dn.FileName = "old.zip";
  // The count is a field of its own beside the vector, so a test that adds an item has to raise it
  // too.
  Run().card_setup.MapDnCnt = 1;
  ASSERT_EQ(Validate(7), kValidateOk);
  ASSERT_EQ(Run().card_setup.MapDnCnt, 1);
  EXPECT_EQ(Run().card_setup.download[0].FileName, "old.zip");
  EXPECT_EQ(service_.JournalFor(cat::kAerialList).size(), 2u);  // linked and verified, not fetched for the card
}

// With AEROType 0 the linked sets and the comparison with the card are skipped, which leaves four
// requests.
TEST_F(ValidationTest, ProductWithoutAerialData) {
  State().chosen_product.AEROType = 0;
  // With aerial data this missing file leads to a full install, as NoMapInfoOnTheCard shows. Here
  // it must have no effect, which proves the card is not examined.
  fs::remove(dir_ / "card/V3DS/Mapdata/mapdatainfo.bin");
  ASSERT_EQ(Validate(0), kValidateOk);
  EXPECT_EQ(RequestPaths(),
            (std::vector<std::string>{cat::kMapList, cat::kContentsPage, kDashcamAppPage, cat::kAppList}));
  EXPECT_EQ(Run().full_install, 0);
  EXPECT_EQ(entry_.AeroSetName, "");
  EXPECT_TRUE(Parser().FileItemList.empty());
}

// Calls the loader directly with a link list set by hand, so the requests seen are those for the
// item lists alone.
TEST_F(ValidationTest, LinkedSetsAddUpInTheAerialList) {
  Parser().LinkedSetList = {{"AeroDataSet", "AERO_NEW", "1101", ""},
                            {"CheckDataSet", "QN_CHK", "1001", ""},
                            {"AeromodelSet", "AMODEL", "1101", ""}};
  // An entry left from an earlier load. It has to be gone once the first set has been read, or
  // items of another data set would stay in the list.
  Parser().FileItemList.emplace_back().FileName = "stale.zip";
  // A product without aerial data reads none of them.
  State().chosen_product.AEROType = 0;
  // Having nothing to load counts as success: the result is 1 although no request was made.
  EXPECT_EQ(MapDataLoadLinkedSets(entry_), 1);
  EXPECT_TRUE(service_.Journal().empty());
  State().chosen_product.AEROType = 1;
  EXPECT_EQ(MapDataLoadLinkedSets(entry_), 1);
  EXPECT_EQ(RequestPaths(), (std::vector<std::string>{cat::kAerialList, cat::kModelList}));
  // The first set replaces what the list held, the second adds to it.
  std::vector<std::string> files;
  for (const _MAPDOWNLOADINFO& i : Parser().FileItemList) files.push_back(i.FileName);
  // The order follows the links: two items of AERO_NEW, then model.zip of AMODEL. The check set
  // between them adds no items.
  EXPECT_EQ(files, (std::vector<std::string>{"aero1.zip", "aero2.zip", "model.zip"}));
  EXPECT_EQ(entry_.AeroSetName, "AERO_NEW");
  EXPECT_EQ(entry_.AeroModelSetName, "AMODEL");
  // The loader leaves the check set's name empty although the list has such a link; in a full
  // validation the name is set from the card's own data set.
  EXPECT_EQ(entry_.CheckSetName, "");
}

// Dashcam applications: one is taken, several are offered for a choice.
struct DashcamCase {
  const char* name;
  std::vector<std::string> apps;
  int dialog_result;
  const char* answer;
  size_t dialogs;
  const char* taken;  // nullptr: none
};

class DashcamChoiceTest : public ValidationTest, public ::testing::WithParamInterface<DashcamCase> {};

TEST_P(DashcamChoiceTest, Taken) {
  const DashcamCase& c = GetParam();
  service_.Page(kDashcamAppPage, cat::DashcamApps(c.apps), "text/xml");
  dashcam_.result = c.dialog_result;
  dashcam_.answer = c.answer;
  // Cleared beforehand so that the cases that take no application can tell an untouched 0 from a
  // value left earlier.
  State().dashcam_chosen = 0;
  ASSERT_EQ(Validate(0), kValidateOk);
  ASSERT_EQ(dashcam_.offered.size(), c.dialogs);
  if (c.dialogs) {
    EXPECT_EQ(dashcam_.offered[0], c.apps);
  }
  bool listed = false;
  // The application's item is named after it, so BB-2 is looked for as BB-2.zip. The null test has
  // to come first, because a std::string must not be built from a null pointer.
  for (const _MAPDOWNLOADINFO& i : Parser().DownloadList) listed |= c.taken && i.FileName == std::string(c.taken) + ".zip";
  if (c.taken) {
    EXPECT_EQ(State().dashcam_chosen, 1);
    EXPECT_EQ(State().dashcam_app.BlackBoxName, c.taken);
    EXPECT_TRUE(listed);
  } else {
    EXPECT_EQ(State().dashcam_chosen, 0);
  }
}

// A resumed run takes its list from the recorded items: the dashcam
// application it installs is known again from its item, so that a run that
// ends well reports the application too (ContentsType 601).
TEST_F(ValidationTest, AResumedRunThatInstallsTheDashcamApplicationReportsIt) {
  // The expected code is written URL-encoded, with %5e for the caret between its three parts. For
  // BB-2 the last two are the device name QN700 and the recorded version 2.5. The first part is
  // known from the service's list alone, so it is empty when that list fails.
  const struct {
    const char* name;
    bool recorded;    // the run's items hold the dashcam application
    bool list_fails;  // the service's list cannot be had
    const char* product_code;  // form 2's ProductCode; nullptr: no form 2
  } cases[] = {
      {"the service names the application", true, false, "MBB-2%5eQN700%5e2.5"},
      {"the list cannot be had: the recorded item alone", true, true, "%5eQN700%5e2.5"},
      {"a run without the application", false, false, nullptr},
  };
  service_.Page(kStatisticsPage, "OK", "text/html");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one service and one state. Without these resets an earlier case's forms
    // would be counted again and its injected fault would still be active.
    service_.ClearJournal();
    service_.ClearFaults();
    // BB-2 is second in the list, so recovery has to find it by the recorded item; taking the
    // first application would report BB-1.
    service_.Page(kDashcamAppPage, cat::DashcamApps({"BB-1", "BB-2"}), "text/xml");
    if (c.list_fails) service_.InjectFault(kDashcamAppPage, Fault::Status(500));
    State().dashcam_chosen = 0;
    State().dashcam_app = {};
    _SETUPINFO run;
    run.PDAName = "QN700";
    run.download.emplace_back().FileName = "map.zip";
    if (c.recorded) {
      _SETUPINFO_DN& app = run.download.emplace_back();
      app.DisplayName = "BB-2";
      app.DisplaySubName = CVelorParser::kDashcamAppSubName;
      app.FileName = "BB-2.zip";
      app.Version = "2.5";
    }
    // Has to run before the statistics are posted. The fields built below hold just the device
    // name, so what the second form says about the application comes from the state that recovery
    // fills.
    MapDataRecoverDashcamApp(run);
    EXPECT_EQ(State().dashcam_chosen, c.product_code ? 1 : 0);

    auto owner = std::make_shared<platform::RecordingTarget>();
    StatisticsSetup fields;
    fields.PDAName = run.PDAName;
    const StatisticsPosts posts = PostUsageStatistics(fields, StatisticsRun{owner, 0, ""});
    ASSERT_TRUE(posts.run);
    // Form 1 is sent in every case; form 2 is added when an application is known.
    const size_t expected = c.product_code ? 2 : 1;
    // The forms are sent in the background, so the test waits twice: until the service has
    // received them, and until the owner has been told of their end. A form still under way would
    // otherwise land in the next case's journal.
    ASSERT_TRUE(service_.WaitForRequests(kStatisticsPage, expected, 20000));
    ASSERT_TRUE(owner->WaitFor([&](const auto& ms) { return ms.size() >= expected; },
                               velor::testing::WaitCeilingMs(20000)));
    std::vector<std::string> dashcam_forms;
    for (const JournalEntry& e : service_.JournalFor(kStatisticsPage))
      if (e.Field("ContentsType") == "601") dashcam_forms.push_back(e.body);
    if (!c.product_code) {
      EXPECT_TRUE(dashcam_forms.empty());
      continue;
    }
    ASSERT_EQ(dashcam_forms.size(), 1u);
    // The search text includes the ampersands around both fields, so a code with extra text before
    // or after it does not match, and the order of the two fields is fixed as well.
    EXPECT_NE(dashcam_forms[0].find(std::string("&ProductCode=") + c.product_code + "&PdaType=BB-2.zip&"),
              std::string::npos)
        << dashcam_forms[0];
    EXPECT_NE(dashcam_forms[0].find("&FirmVersion=2.5"), std::string::npos) << dashcam_forms[0];
  }
}

// Only lists of two names lead to a question. In Cancelled the answer is a valid name, so the
// dialog's result alone prevents the choice; in UnknownText the dialog is accepted but BB-3 was
// not offered, so nothing is taken.
INSTANTIATE_TEST_SUITE_P(Apps, DashcamChoiceTest,
                         ::testing::Values(DashcamCase{"One", {"BB-1"}, 1, "", 0, "BB-1"},
                                           DashcamCase{"ChosenOfTwo", {"BB-1", "BB-2"}, 1, "BB-2", 1, "BB-2"},
                                           DashcamCase{"Cancelled", {"BB-1", "BB-2"}, 0, "BB-2", 1, nullptr},
                                           DashcamCase{"UnknownText", {"BB-1", "BB-2"}, 1, "BB-3", 1, nullptr},
                                           DashcamCase{"NoApplication", {}, 1, "", 0, nullptr}),
                         [](const auto& p) { return std::string(p.param.name); });

// Present-item marking of the aerial list on the card and on the PC.
TEST_F(ValidationTest, PresentItemsOnTheCardAndThePc) {
  auto item = [](const char* file, const char* size, const char* extract, const char* path, int selected) {
    _MAPDOWNLOADINFO i;
    i.DisplayName = "항공사진";
    i.Version = "1.0";
    i.FileName = file;
    i.FileSize = size;
    i.ExtractPath = extract;
    i.FilePath = path;
    i.Default = selected;
    i.dwMapType = 1;
    return i;
  };
  // Adds an item to a setup with a version of the test's choice and keeps MapDnCnt equal to the
  // number of items.
  auto record = [](_SETUPINFO& setup, const _MAPDOWNLOADINFO& i, const char* version) {
    _SETUPINFO_DN& dn = setup.download.emplace_back();
    dn.DisplayName = i.DisplayName;
    dn.FileName = i.FileName;
    dn.Version = version;
    dn.dwMapType = 1;
    setup.MapDnCnt = static_cast<int32_t>(setup.download.size());
  };
  auto& items = Parser().FileItemList;
  items = {item("aero1.zip", "7", "\\v3ds\\Aero", "\\16GB", 1),    // on the card, recorded
           item("aero2.zip", "9", "\\v3ds\\Aero", "\\16GB", 1),    // on the card, older record
           item("pc64.zip", "3", "\\v3ds\\Aero", "\\AERO\\64gb", 1),  // on the PC, recorded
           item("none.zip", "3", "\\v3ds\\Aero", "\\16GB", 1),     // nowhere
           item("skip.zip", "3", "\\v3ds\\Aero", "\\16GB", 0)};    // not selected
  // A state the other items are not expected to get, so an unselected item that was touched after
  // all would be noticed.
  items.back().eDownloadStatus = 9;
  record(Run().card_setup, items.front(), "1.0");
  record(Run().card_setup, *std::next(items.begin()), "0.9");
  record(Run().current_setup, *std::next(items.begin(), 2), "1.0");
  // The file is 3 bytes long, as its item says. The item's path ends in 64gb and the folder is
  // 64GB, so the folder is found regardless of case.
  dir_.Write("program/Download/VelorM_Aero/64GB/pc64.zip", "abc");

  EXPECT_TRUE(MapDataMarkPresentItems());
  std::vector<std::pair<int32_t, int32_t>> states;
  for (const _MAPDOWNLOADINFO& i : items) states.emplace_back(i.eDownloadStatus, i.Download);
  // In list order: aero1 is on the card (6), aero2 must be fetched again because its record says
  // 0.9 and not 1.0, pc64 is on the PC (5), none is nowhere, and skip keeps its 9 because it is
  // not selected.
  EXPECT_EQ(states, (std::vector<std::pair<int32_t, int32_t>>{{6, 1}, {1, 0}, {5, 1}, {1, 0}, {9, 0}}));
}

// One map information file at one place on the card. Targets 0 and 1 look below v3ds, 2 below
// velor3d, and -1 below default_path, or at the card's root when that is empty.
struct MapInfoCase {
  const char* name;
  int32_t target;
  const char* default_path;
  const char* rel;  // where the file lies below the card's root
  std::string bytes;
  bool ok;
  const char* version;
};

// The file's bytes: UTF-16LE.
std::string Info(const std::string& utf8) { return text::Utf8ToUtf16LeBytes(utf8); }

class CardMapVersionTest : public ValidationTest, public ::testing::WithParamInterface<MapInfoCase> {};

TEST_P(CardMapVersionTest, Read) {
  const MapInfoCase& c = GetParam();
  // Removes the file SetUp placed on the card. Otherwise targets 0 and 1 could read that one and a
  // wrong folder would go unnoticed.
  fs::remove_all(dir_ / "card/V3DS");
  Parser().InstallTarget = c.target;
  Parser().DefaultPath = c.default_path;
  dir_.Write(std::string("card/") + c.rel, c.bytes);
  std::string version = "unchanged";
  EXPECT_EQ(MapDataReadCardMapVersion(version), c.ok);
  if (c.ok) {
    EXPECT_EQ(version, c.version);
  }
}

// The version runs from behind the # to a space, a line end or, in 8-bit text, the end of the
// file. In NoEnd the mark, the # and 40 digits take 2 + 2 + 80 = 84 bytes, so the space lies
// beyond the first 64. In DefaultPathLeavesTheCard the file is where NoDefaultPath finds one, so
// the failure shows that a path leading out of the card is refused and not replaced by the root.
INSTANTIATE_TEST_SUITE_P(
    Files, CardMapVersionTest,
    ::testing::Values(
        MapInfoCase{"Device", 0, "", "v3ds/Mapdata/mapdatainfo.bin", Info("\uFEFF#5.12.0030 KR 2025\r\nx"), true,
                    "5.12.0030"},
        MapInfoCase{"LineEndsAfterTheVersion", 1, "", "V3DS/MAPDATA/MapDataInfo.bin", Info("\uFEFF#5.12.0031\r\n"),
                    true, "5.12.0031"},
        MapInfoCase{"Korean", 2, "", "velor3d/Mapdata/mapdatainfo.bin", Info("\uFEFF#5.12.가나 KR"), true,
                    "5.12.가나"},
        MapInfoCase{"DefaultPath", -1, "QN\\Data", "qn/data/Mapdata/mapdatainfo.bin", Info("\uFEFF#5.12.0033 KR"),
                    true, "5.12.0033"},
        MapInfoCase{"NoDefaultPath", -1, "", "Mapdata/mapdatainfo.bin", Info("\uFEFF#5.12.0034 KR"), true,
                    "5.12.0034"},
        MapInfoCase{"OtherFolder", 2, "", "v3ds/Mapdata/mapdatainfo.bin", Info("\uFEFF#5.12.0035 KR"), false, ""},
        MapInfoCase{"EmptyFile", 0, "", "v3ds/Mapdata/mapdatainfo.bin", "", false, ""},
        // Without the UTF-16 mark: 8-bit text, also after UTF-8's own mark.
        MapInfoCase{"EightBitText", 0, "", "v3ds/Mapdata/mapdatainfo.bin", "#5.12.0037 KR 2025\r\n", true,
                    "5.12.0037"},
        MapInfoCase{"EightBitTextEndingWithTheVersion", 0, "", "v3ds/Mapdata/mapdatainfo.bin", "#5.12.0038", true,
                    "5.12.0038"},
        MapInfoCase{"Utf8Text", 0, "", "v3ds/Mapdata/mapdatainfo.bin", "\xEF\xBB\xBF#5.12.0039 \r\nx", true,
                    "5.12.0039"},
        MapInfoCase{"MarkOnly", 0, "", "v3ds/Mapdata/mapdatainfo.bin", "#", false, ""},
        // No end of the version in the first 64 bytes.
        MapInfoCase{"NoEnd", 0, "", "v3ds/Mapdata/mapdatainfo.bin", Info("\uFEFF#" + std::string(40, '1') + " KR"),
                    false, ""},
        MapInfoCase{"DefaultPathLeavesTheCard", -1, "..\\..", "Mapdata/mapdatainfo.bin", Info("\uFEFF#5.12.0036 KR"),
                    false, ""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ValidationTest, CardMapVersionBelowAnInstallFolderOfAnyCase) {
  Parser().RecentInstallPath = "\\QNav\\";
  dir_.Write("card/QNAV/V3DS/MapData/mapdatainfo.bin", Info("\uFEFF#5.12.0040 KR"));
  std::string version;
  ASSERT_TRUE(MapDataReadCardMapVersion(version));
  EXPECT_EQ(version, "5.12.0040");
}

}  // namespace
}  // namespace velor::testing
