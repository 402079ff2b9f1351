// One navigation upgrade through the service client and the device code, as
// the upgrade manager drives them up to the start of its jobs: the member
// hand-off, the device search on a fake card, the member's device list, the
// version list and the choice on the device-selection page, the start-of-run
// check over the finished earlier run that the PC and the card record, and
// the validation that builds the download lists and prepares the run. The
// local service's journal holds the exact requests, in order.
#include <gtest/gtest.h>

#include "common/device/DataSetChoice.h"
#include "common/device/MapDataFinishedRun.h"
#include "common/device/MapDataValidation.h"
#include "common/device/ServerIFManger.h"
#include "common/device/SetupInfo.h"
#include "common/device/StateFiles.h"
#include "common/device/tests/map_data_catalogue.h"
#include "common/device/tests/map_data_fixture.h"
#include "common/service/VelorParser.h"

namespace velor::testing {
namespace {

namespace cat = catalogue;

constexpr const char* kNaviAnswer =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><NaviList>"
    "<Navi Name=\"QN700\" Code=\"C-01\" ProductCode=\"QN-700\" ServerType=\"2\" TSType=\"0\" AEROType=\"1\" "
    "OilType=\"0\" MemoryType=\"0\" DefaultPath=\"\"/></NaviList>";
constexpr const char* kVersionAnswer =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><VerList>"
    "<Version RecentData=\"2\" ServiceVersion=\"1101\" MapVer=\"5.12.0035\" DataSet=\"QN_DS\" AppSet=\"QN_APP\" "
    "Memory=\"4096\" AppVer=\"7.2\" AppBuild=\"B7\" InstallPath=\"\\\" ChargeSet=\"1\"/>"
    "<Version RecentData=\"0\" ServiceVersion=\"1101\" MapVer=\"5.12.0035\" DataSet=\"QN_DS_8G\" AppSet=\"QN_APP\" "
    "Memory=\"8192\" AppVer=\"7.2\" AppBuild=\"B7\" ChargeSet=\"1\"/>"
    "<RecentInfo RecentCode=\"2\" RecentTitle=\"최신\"/></VerList>";

// The earlier run that finished on this card with the previous map version.
_SETUPINFO FinishedRun() {
  _SETUPINFO s;
  s.BinVersion = "1.7";
  s.PDAName = "QN700";
  s.InstallType = 0;
  s.MemType = 7;
  s.VelorVer = "7.2";
  s.MapVer = "5.12.0034";
  s.AppBuild = "B6";
  s.InstallPath = "\\";
  s.eUpgradeStep = kStepFinished;
  _SETUPINFO_DN& map = s.download.emplace_back();
  map.DisplayName = "지도";
  map.Version = "5.12.0034";
  map.FileName = "map.zip";
  map.FileSize = "900";
  map.InstallSize = "1800";
  map.SelectDownload = 1;
  map.eDownloadStatus = 4;
  s.MapDnCnt = 1;
  return s;
}

class UpgradeScenarioTest : public MapDataTest {};

TEST_F(UpgradeScenarioTest, FromHandOffToAPreparedRun) {
  service_.Page(kUserNaviListPage, kNaviAnswer, "text/xml");
  service_.Page(kVersionListPage, kVersionAnswer, "text/xml");
  cat::Serve(service_);
  CUserInfo* user = CUserInfo::GetInstance();
  user->user_id.clear();
  user->member_code.clear();

  // The launcher's hand-off, as the command line brings it.
  std::string arg = "V_SUITE|1|kim|pw%20x|0|M01|0";
  char program[] = "Mapwright";
  std::vector<char*> argv = {program, arg.data()};
  ParseCommandLine(2, argv.data());
  ASSERT_EQ(user->user_id, "kim");
  ASSERT_EQ(user->member_code, "M01");

  // The device search finds the card with its application folder.
  const std::string card = AddVolume({.name = "card", .label = "NAVI", .total_mb = 4000, .free_mb = 900});
  WriteDevInfo(card, "v3ds", 256, 1, "P8RR", "QN-700");
  cat::WriteCard(dir_, "card", "v3ds");
  auto main_window = std::make_shared<platform::RecordingTarget>();
  ASSERT_EQ(State().finder.SearchCard(main_window), 1);
  State().finder.PublishDevices();
  ASSERT_EQ(State().GetSelectedDrive(), card);

  // The member's devices.
  ASSERT_EQ(GetUserNaviList(""), 1);
  ASSERT_EQ(Parser().NaviList.size(), 1u);

  // The device-selection page: the row of the hand-off's device index; the
  // page takes its product code when the row was taken over.
  page_->SetReply([this](const platform::Message& m) -> platform::LRESULT {
    if (m.msg == WM_DATASET_CHECK && m.wParam == 1)
      Parser().ProductCode = State().data_set_choices.chosen_product.ProductCode;
    return 1;
  });
  const _NAVILIST* row = &*std::next(Parser().NaviList.begin(), user->device_index);
  ASSERT_EQ(MapDataFillSetFromServer(row, State().data_set_choices), 1);
  ASSERT_EQ(MapDataFitSetsToCard(State().data_set_choices), 1);
  EXPECT_EQ(Checks(), (std::vector<std::pair<uint64_t, int64_t>>{{1, 0}}));
  // The 8 GB entry does not fit the 4 GB card.
  ASSERT_EQ(State().data_set_choices.choices.size(), 1u);
  const SelectionRecord& choice = State().data_set_choices.choices.at("5.12.0035-최신");
  EXPECT_EQ(choice.capacity_text, "4GB");
  EXPECT_EQ(choice.build_text, "7.2(Bulid B7)");

  // The user confirms it: the page copies the entry into the application state.
  State().chosen_version = choice.entry;
  State().memory_size_text = choice.entry.Memory;
  Parser().MemoryClass = CapacityClassFromMB(4096);
  Parser().CardClass = CapacityClassFromMB(State().GetSelectedDevice().nTotalMB);

  // The PC and the card record the earlier run, finished with 5.12.0034.
  ASSERT_TRUE(CVelorParser::WriteSetupInfoList(UpgradeStatePath(), FinishedRun()));
  _SETUPINFO card_state = FinishedRun();
  ASSERT_TRUE(CVelorParser::WriteSetupInfoList(dir_ / "card/v3ds/Mapdata/Manager.xml", card_state));

  // The start-of-run check proposes to merge the new lists with the recorded items.
  CSetupInfo* setup = GetSetupInfo();
  const int32_t type = setup->PrepareEnvironment();
  ASSERT_EQ(type, kEnvMergeNew);
  EXPECT_EQ(MapDataCheckFinishedRun(), 6);  // the newer map version, not a repeat of the same run
  EXPECT_EQ(setup->card_setup.MapVer, "5.12.0034");
  setup->run_install_type = type;

  // Validation builds the download lists and prepares the run.
  CList_BACKUPEXINFO backup_set;
  ASSERT_EQ(MapDataValidateSet(type, State().chosen_version, backup_set), kValidateOk);
  EXPECT_EQ(setup->full_install, 0);
  EXPECT_EQ(backup_set.kept_paths.size(), 4u);
  EXPECT_EQ(setup->current_setup.InstallType, StoredInstallType(6));
  bool new_map = false;
  for (const _SETUPINFO_DN& dn : setup->current_setup.download)
    new_map |= dn.FileName == "map.zip" && dn.Version == "5.12.0035";
  EXPECT_TRUE(new_map);

  // Every request, in order.
  EXPECT_EQ(RequestPaths(),
            (std::vector<std::string>{kUserNaviListPage, kVersionListPage, cat::kMapList, cat::kContentsPage,
                                      kDashcamAppPage, cat::kAerialList, cat::kModelList, cat::kDataSetPage,
                                      cat::kCardDataSetList, cat::kCheckList, cat::kAerialList, cat::kAppList}));
  const auto journal = service_.Journal();
  EXPECT_EQ(journal[0].decoded.at("userid"), "kim");
  EXPECT_EQ(journal[0].Field("Pwd"), "pw x");
  const JournalEntry& versions = journal[1];
  EXPECT_EQ(versions.decoded.at("ProductCode"), "QN-700");
  EXPECT_EQ(versions.decoded.at("MemberCode"), "M01");
  EXPECT_EQ(versions.decoded.at("AppVersion"), "7.1.0");  // of the card's devinfo.bin
  EXPECT_EQ(versions.decoded.at("AppBuildVersion"), "B1234");
  EXPECT_EQ(versions.Field("UserID"), "kim");
  EXPECT_EQ(versions.Field("ModelCode"), "QN700");
  EXPECT_EQ(journal[7].Field("MapVer"), "5.12.0030");  // the card's map version
}

}  // namespace
}  // namespace velor::testing
