// The run's item list: building, merging with an earlier run, the item files
// on the PC and the card.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/device/SetupInfo.h"
#include "common/device/tests/run_fixture.h"
#include "common/platform/text.h"

namespace velor::testing {
namespace {

namespace fs = std::filesystem;

// The sizes 1000 and 2000 enter the totals the tests expect, so changing them here changes those
// sums too.
_MAPDOWNLOADINFO MapItem(const std::string& name, const std::string& version, int32_t chosen = 1,
                         int32_t selectable = 0) {
  _MAPDOWNLOADINFO r;
  r.DisplayName = name;
  r.DisplaySubName = name + "-sub";
  r.Version = version;
  r.FileName = name + ".zip";
  r.FileSize = "1000";
  r.InstallSize = "2000";
  r.Default = chosen;
  r.UserCheck = selectable;
  r.eDownloadStatus = 1;
  return r;
}

_APPDOWNLOADINFO AppItem(const std::string& version, const std::string& build, int32_t chosen = 1) {
  _APPDOWNLOADINFO a;
  a.DisplayName = "Velor3D";
  a.Version = version;
  a.Build = build;
  a.FileName = "app.zip";
  a.FileSize = "300";
  a.InstallSize = "400";
  a.Default = chosen;
  return a;
}

// An old item with install entries under the extract folder.
_SETUPINFO_DN OldItem(const std::string& name, const std::string& version, const std::string& extract,
                      std::vector<std::string> files) {
  _SETUPINFO_DN e;
  CSetupInfo::CopyFromMapItem(MapItem(name, version), e);
  // Status 7 marks an entry of the earlier run. Records from MapItem carry 1, and the merge tests
  // use the difference to tell a kept entry from one taken from the server.
  e.eDownloadStatus = 7;
  for (const std::string& f : files) {
    _SETUPINFO_INST inst;
    inst.SrcName = extract + "/" + f;
    // The same as MakeFile's default size, so files the merge tests create agree with their
    // entries.
    inst.Size = 4;
    inst.Inst = 1;
    inst.Extract = 1;
    e.install.push_back(inst);
  }
  // InstCnt is stored apart from the vector, so whoever adds an entry has to bring it up to date.
  e.InstCnt = static_cast<int32_t>(e.install.size());
  return e;
}

class SetupInfoTest : public RunTest {};

// ---- new lists ----

struct BuildCase {
  const char* name;
  int32_t selected_count;  // the parser's count of chosen map-data items
  int chosen_maps;         // chosen records in the map-data list (plus one unchosen)
  int chosen_apps;
  size_t expected_data;
  bool expected_app;
};

// The list takes chosen records in order up to the parser's count, then the first chosen
// application. With a count of 1 and three chosen maps it holds m0 and the application; with a
// count of 6 and two chosen maps it holds both and the application. A count of -1 gives an empty
// list and leaves out even the chosen application.
TEST_F(SetupInfoTest, NewListHoldsTheChosenItemsAndNoMore) {
  const BuildCase cases[] = {
      {"count matches", 3, 3, 1, 3, true},
      {"count below the chosen records", 1, 3, 1, 1, true},
      {"count above the chosen records", 6, 2, 1, 2, true},
      {"two chosen applications", 2, 2, 2, 2, true},
      {"no application chosen", 2, 2, 0, 2, false},
      {"nothing chosen", 0, 0, 0, 0, false},
      {"negative count", -1, 3, 1, 0, false},
  };
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.name);
    CVelorParser& p = parser();
    // The parser keeps its lists from one case to the next, so each case starts by emptying them.
    p.ClearDownloadList();
    p.ClearAppDownloadList();
    // The unchosen record stands first, so code that simply took the first records of the list
    // would fail the name check below.
    p.DownloadList.push_back(MapItem("unchosen", "1", 0));
    for (int i = 0; i < c.chosen_maps; ++i) p.DownloadList.push_back(MapItem("m" + std::to_string(i), "1"));
    for (int i = 0; i < c.chosen_apps; ++i) p.AppDownloadList.push_back(AppItem("7.1." + std::to_string(i), "B1"));
    p.SelectedCount = c.selected_count;
    ASSERT_EQ(info().PrepareUpgrade(0), 1);
    const _SETUPINFO& s = info().current_setup;
    const size_t expected = c.expected_data + (c.expected_app ? 1 : 0);
    ASSERT_EQ(s.download.size(), expected);
    EXPECT_EQ(s.MapDnCnt, static_cast<int32_t>(expected));
    for (size_t i = 0; i < c.expected_data; ++i) {
      EXPECT_EQ(s.download[i].DisplayName, "m" + std::to_string(i));
      // This field tells the entries apart: 0 for map data, 1 for the application.
      EXPECT_EQ(s.download[i].enMemSize, 0);
    }
    if (c.expected_app) {
      EXPECT_EQ(s.download.back().enMemSize, 1);
      EXPECT_EQ(s.download.back().Version, "7.1.0");  // the first chosen application
      EXPECT_EQ(s.download.back().DisplaySubName, "");
    }
    EXPECT_EQ(s.BinVersion, "1.7");
    EXPECT_EQ(s.InstallType, 0);
    EXPECT_EQ(s.DownloadPath, download_);
    EXPECT_EQ(s.ExtractFolder, extract_);
    EXPECT_EQ(s.MemType, CapacityClassFromMB(8192));
  }
}

TEST_F(SetupInfoTest, InstallTypeStoredForEachRunType) {
  // The stored number is not the run type: 4, 6 and 7 become 2, 3 and 4. Types 1 and 5 share the 0
  // of a new list, so the type cannot be worked out from the stored value.
  const std::pair<int32_t, int32_t> cases[] = {{0, 0}, {4, 2}, {6, 3}, {7, 4}, {1, 0}, {5, 0}};
  for (auto [type, stored] : cases) {
    SCOPED_TRACE(type);
    ASSERT_EQ(info().PrepareUpgrade(type), 1);
    EXPECT_EQ(info().current_setup.InstallType, stored);
  }
}

TEST_F(SetupInfoTest, AerialItemsFollowTheApplicationItem) {
  state().chosen_product.AEROType = 1;
  CVelorParser& p = parser();
  p.DownloadList.push_back(MapItem("map", "1"));
  p.AppDownloadList.push_back(AppItem("7.1.0", "B1"));
  p.SelectedCount = 1;
  // Status 6 sets Inst on the file's install entry and status 5 leaves it 0, while Extract is 1 in
  // both cases.
  for (int status : {6, 5}) {
    SCOPED_TRACE(status);
    // PrepareUpgrade empties FileItemList, so each pass has to fill it again. The map and
    // application lists survive the call and are set only once.
    p.ClearFileItemList();
    _MAPDOWNLOADINFO first = MapItem("항공사진", "1", 0);
    _MAPDOWNLOADINFO second = MapItem("항공사진", "2");
    second.FilePath = "\\aero\\16GB";
    second.FileName = "seoul.dat";
    // Larger than 32 bits can hold, so the size has to stay 64 bits wide on its way into the
    // install entry.
    second.InstallSize = "6000000000";
    second.eDownloadStatus = status;
    p.FileItemList = {first, second};
    ASSERT_EQ(info().PrepareUpgrade(0), 1);
    const _SETUPINFO& s = info().current_setup;
    // One map item, the application and both aerial records make 4, because the unchosen aerial
    // record still takes up a place.
    ASSERT_EQ(s.MapDnCnt, 4);
    ASSERT_EQ(s.download.size(), 4u);
    EXPECT_EQ(s.download[1].enMemSize, 1);
    EXPECT_EQ(s.download[2].DisplayName, "");  // the unchosen record leaves its entry empty
    EXPECT_TRUE(s.download[2].install.empty());
    const _SETUPINFO_DN& aerial = s.download[3];
    ASSERT_EQ(aerial.InstCnt, 1);
    ASSERT_EQ(aerial.install.size(), 1u);
    EXPECT_EQ(aerial.install[0].Inst, status == 6 ? 1 : 0);
    EXPECT_EQ(aerial.install[0].Extract, 1);
    EXPECT_EQ(aerial.install[0].Size, 6000000000ull);
    // What follows \aero in FilePath is kept below VelorM_Aero, so \aero\16GB leads to
    // VelorM_Aero/16GB.
    EXPECT_EQ(aerial.install[0].SrcName, download_ + "/VelorM_Aero/16GB/seoul.dat");
    EXPECT_TRUE(p.FileItemList.empty());
  }
}

TEST_F(SetupInfoTest, ResumedDownloadKeepsItsRecordedItems) {
  _SETUPINFO_DN recorded = OldItem("road", "1", extract_, {"v/road.dat"});
  info().current_setup.download = {recorded};
  info().current_setup.MapDnCnt = 1;
  info().current_setup.BackupFolder = "/backup/run";
  parser().DownloadList = {MapItem("other", "2")};
  parser().SelectedCount = 1;
  user().resumed_download_answer = 1;
  ASSERT_EQ(info().PrepareUpgrade(0), 1);
  const _SETUPINFO& s = info().current_setup;
  ASSERT_EQ(s.download.size(), 1u);
  EXPECT_EQ(s.MapDnCnt, 1);
  EXPECT_EQ(s.download[0].DisplayName, "road");
  EXPECT_EQ(s.download[0].eDownloadStatus, 7);
  EXPECT_EQ(s.download[0].install.size(), 1u);
  EXPECT_EQ(s.BackupFolder, "/backup/run");
  // The total is summed from the recorded item's FileSize of 1000, as nothing had set it before
  // the call.
  EXPECT_EQ(s.DnTotalSize, 1000u);
  // Without the resume the list is built from the server's lists.
  user().resumed_download_answer = 0;
  ASSERT_EQ(info().PrepareUpgrade(0), 1);
  EXPECT_EQ(info().current_setup.download.at(0).DisplayName, "other");
  EXPECT_EQ(info().current_setup.BackupFolder, "");
}

TEST_F(SetupInfoTest, SizesAddUpPast4GiB) {
  CVelorParser& p = parser();
  _MAPDOWNLOADINFO big = MapItem("big", "1");
  big.FileSize = "5000000000";
  // The fraction is cut off, which leaves 7000000000. The texts "abc" and "-5" of the next record
  // count as 0, so with 2000 from the small item the install total is 7000002000.
  big.InstallSize = "7000000000.9";
  _MAPDOWNLOADINFO odd = MapItem("odd", "1");
  odd.FileSize = "abc";
  odd.InstallSize = "-5";
  p.DownloadList = {big, odd, MapItem("small", "1")};
  p.SelectedCount = 3;
  ASSERT_EQ(info().PrepareUpgrade(0), 1);
  const _SETUPINFO& s = info().current_setup;
  EXPECT_EQ(s.DnTotalSize, 5000001000ull);
  EXPECT_EQ(s.InstallSize, 7000002000ull);
  EXPECT_EQ(s.download[0].InstTotalSize, 7000000000ull);
  // The parser's own totals have to show the same sums as the setup record.
  EXPECT_EQ(p.DownloadTotal, 5000001000);
  EXPECT_EQ(p.InstallTotal, 7000002000);
}

// ---- merges ----

class MergeTest : public SetupInfoTest {
 protected:
  void SetUp() override {
    SetupInfoTest::SetUp();
    Prepare();
  }
  // The earlier run: three data items and the application, their files on
  // the PC and the card.
  void Prepare() {
    // Tests that loop over run types call this again, because a merge replaces the list and
    // deletes files. Both records are therefore cleared first.
    info().ClearCurrentSetup();
    info().ClearCardSetup();
    _SETUPINFO& s = info().current_setup;
    // The same build as the fixture's RecentAppBuild, as for an application that has not changed.
    s.AppBuild = "B100";
    s.download = {OldItem("road", "1", extract_, {"v/road.dat"}), OldItem("poi", "1", extract_, {"v/poi.dat"}),
                  OldItem("월별안전운행", "5", extract_, {"v/month.dat"})};
    _SETUPINFO_DN app = OldItem("Velor3D", "7.1.0", extract_, {"v/app.bin"});
    // Marks the entry as the application; it stands after the data items, as in a newly built
    // list.
    app.enMemSize = 1;
    s.download.push_back(app);
    s.MapDnCnt = 4;
    // The backup table, its count and its folder are filled so that a test can see the merge drop
    // them.
    s.backup.resize(2);
    s.TotBackupCnt = 2;
    s.BackupFolder = "/some/backup";
    for (const char* f : {"v/road.dat", "v/poi.dat", "v/month.dat", "v/app.bin"}) {
      MakeFile(fs::path(extract_) / f);
      // The card copy has the same relative path as the PC file, because a file's card path is the
      // part of its source path behind the extract folder.
      MakeFile(fs::path(card_) / f);
    }
  }
  // Gives null if no item has the name. The pointer leads into the current list, so look the item
  // up again after another PrepareUpgrade.
  const _SETUPINFO_DN* Find(const std::string& name) {
    for (const _SETUPINFO_DN& e : info().current_setup.download)
      if (e.DisplayName == name) return &e;
    return nullptr;
  }
};

TEST_F(MergeTest, UnchangedItemIsTakenOverWithItsFiles) {
  for (int32_t type : {6, 7}) {
    SCOPED_TRACE(type);
    Prepare();
    // The monthly item is missing from the server's list, so it is the old item without a
    // counterpart. Two data items and the application leave 3 entries.
    parser().DownloadList = {MapItem("road", "1"), MapItem("poi", "1")};
    parser().AppDownloadList = {AppItem("7.1.0", "B100")};
    ASSERT_EQ(info().PrepareUpgrade(type), 1);
    const _SETUPINFO& s = info().current_setup;
    ASSERT_EQ(s.download.size(), 3u);
    EXPECT_EQ(s.MapDnCnt, 3);
    const _SETUPINFO_DN* road = Find("road");
    ASSERT_NE(road, nullptr);
    // The status of the old entry; one built from the server record would have 1.
    EXPECT_EQ(road->eDownloadStatus, 7);
    ASSERT_EQ(road->install.size(), 1u);
    EXPECT_EQ(road->InstCnt, 1);
    // The old entry had Inst 1. Type 7 sets it back to 0, while type 6 ends with 1.
    EXPECT_EQ(road->install[0].Inst, type == 7 ? 0 : 1);
    EXPECT_EQ(s.download.back().enMemSize, 1);
    EXPECT_EQ(s.download.back().install.size(), 1u);
    EXPECT_EQ(s.InstallType, type == 6 ? 3 : 4);
    // The merged record carries no backup table.
    EXPECT_TRUE(s.backup.empty());
    EXPECT_EQ(s.TotBackupCnt, 0u);
    EXPECT_EQ(s.BackupFolder, "");
    EXPECT_EQ(s.UseBackup, 0);
    // The dropped monthly item loses its files on the PC, and on the card unless type 7.
    EXPECT_FALSE(fs::exists(fs::path(extract_) / "v/month.dat"));
    EXPECT_EQ(fs::exists(fs::path(card_) / "v/month.dat"), type == 7);
    EXPECT_TRUE(fs::exists(fs::path(extract_) / "v/road.dat"));
  }
}

TEST_F(MergeTest, MonthlyItemAndNewVersionsComeFromTheServer) {
  // The version equals that of the old entry, so a version change cannot be the reason why the
  // server's status 2 wins. An ordinary item with an equal version keeps its old status 7.
  _MAPDOWNLOADINFO month = MapItem("월별안전운행", "5");
  month.eDownloadStatus = 2;
  parser().DownloadList = {MapItem("road", "2"), month};
  parser().AppDownloadList = {AppItem("7.1.0", "B100")};
  ASSERT_EQ(info().PrepareUpgrade(6), 1);
  const _SETUPINFO_DN* m = Find("월별안전운행");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->eDownloadStatus, 2);  // the server record's
  ASSERT_EQ(m->install.size(), 1u);  // the old entry's files
  const _SETUPINFO_DN* road = Find("road");
  ASSERT_NE(road, nullptr);
  EXPECT_EQ(road->Version, "2");
  EXPECT_EQ(road->eDownloadStatus, 1);
  // The entry for version 2 still takes over the old install list, even though the PC file it
  // names is deleted, as checked below.
  EXPECT_EQ(road->install.size(), 1u);
  // road's old version is not in the merged list: its files go.
  EXPECT_FALSE(fs::exists(fs::path(extract_) / "v/road.dat"));
}

TEST_F(MergeTest, SelectableItemWithoutCounterpartIsAddedOnlyForType7) {
  for (int32_t type : {6, 7}) {
    SCOPED_TRACE(type);
    Prepare();
    // The record "extra" is chosen and selectable, "skipped" is neither, and no old entry matches
    // them. Type 6 leaves "extra" out although it is chosen.
    parser().DownloadList = {MapItem("road", "1"), MapItem("extra", "1", 1, 1), MapItem("skipped", "1", 0, 0)};
    parser().AppDownloadList = {AppItem("7.1.0", "B100")};
    ASSERT_EQ(info().PrepareUpgrade(type), 1);
    EXPECT_EQ(Find("extra") != nullptr, type == 7);
    EXPECT_EQ(Find("skipped"), nullptr);
    EXPECT_EQ(info().current_setup.MapDnCnt, static_cast<int32_t>(info().current_setup.download.size()));
  }
}

TEST_F(MergeTest, KeptCountLargerThanTheTableStaysWithinIt) {
  // An earlier record that claims more items than it holds, and merges whose
  // results are smaller or larger than the old table.
  info().current_setup.MapDnCnt = 50;
  std::list<_MAPDOWNLOADINFO> many;
  // Twenty new items and the application make 21 entries. The old table holds 4 and claims 50, so
  // neither number may limit the result.
  for (int i = 0; i < 20; ++i) many.push_back(MapItem("new" + std::to_string(i), "1"));
  parser().DownloadList = many;
  parser().AppDownloadList = {AppItem("7.2.0", "B200")};
  // The server's application item and the parser both name B200, so the B100 in the old record has
  // to give way.
  parser().RecentAppBuild = "B200";
  ASSERT_EQ(info().PrepareUpgrade(7), 1);
  const _SETUPINFO& s = info().current_setup;
  EXPECT_EQ(s.download.size(), 21u);
  EXPECT_EQ(s.MapDnCnt, 21);
  EXPECT_EQ(s.download.back().enMemSize, 1);
  EXPECT_EQ(s.AppBuild, "B200");
  // The new application version replaces the old one: its PC file goes.
  EXPECT_FALSE(fs::exists(fs::path(extract_) / "v/app.bin"));
}

TEST_F(MergeTest, EmptyOldTableHasNoApplicationItem) {
  info().ClearCurrentSetup();
  info().current_setup.MapDnCnt = 3;  // a count without a table
  parser().DownloadList = {MapItem("road", "1")};
  parser().AppDownloadList = {AppItem("7.1.0", "B100")};
  ASSERT_EQ(info().PrepareUpgrade(7), 1);
  const _SETUPINFO& s = info().current_setup;
  ASSERT_EQ(s.download.size(), 2u);
  EXPECT_EQ(s.download[0].DisplayName, "road");
  // With no old entries to search, the application entry is made from the server's record.
  EXPECT_EQ(s.download[1].enMemSize, 1);
  EXPECT_EQ(s.download[1].Version, "7.1.0");
}

TEST_F(MergeTest, EmptyApplicationListDropsTheOldApplication) {
  // All three data items are unchanged, so a list of 3 shows that the application alone was
  // dropped.
  parser().DownloadList = {MapItem("road", "1"), MapItem("poi", "1"), MapItem("월별안전운행", "5")};
  parser().AppDownloadList.clear();
  ASSERT_EQ(info().PrepareUpgrade(6), 1);
  const _SETUPINFO& s = info().current_setup;
  EXPECT_EQ(s.download.size(), 3u);
  for (const _SETUPINFO_DN& e : s.download) EXPECT_EQ(e.enMemSize, 0);
  EXPECT_FALSE(fs::exists(fs::path(extract_) / "v/app.bin"));
  EXPECT_FALSE(fs::exists(fs::path(card_) / "v/app.bin"));
}

TEST_F(MergeTest, MapTypeOneItemKeepsItsFiles) {
  // Like poi, this item is missing from the server's list, but map type 1 exempts its files from
  // deletion. The missing poi file at the end shows that the cleanup did run.
  info().current_setup.download[2].dwMapType = 1;  // the monthly item
  parser().DownloadList = {MapItem("road", "1")};
  parser().AppDownloadList = {AppItem("7.1.0", "B100")};
  ASSERT_EQ(info().PrepareUpgrade(6), 1);
  EXPECT_TRUE(fs::exists(fs::path(extract_) / "v/month.dat"));
  EXPECT_TRUE(fs::exists(fs::path(card_) / "v/month.dat"));
  EXPECT_FALSE(fs::exists(fs::path(extract_) / "v/poi.dat"));
}

TEST_F(MergeTest, CardStateNeverNamesAPcFile) {
  // The card's state copy lists an item whose source names a PC file in the
  // extract folder and one outside it: only the card's file goes.
  const std::string outside = MakeFile(dir_ / "precious/keep.doc");
  MakeFile(fs::path(extract_) / "v/old.dat");
  MakeFile(fs::path(card_) / "v/old.dat");
  _SETUPINFO_DN card_item = OldItem("old", "1", extract_, {"v/old.dat"});
  _SETUPINFO_INST evil;
  evil.SrcName = outside;
  card_item.install.push_back(evil);
  // OldItem counted only its own file, so the count is raised to cover the entry added by hand.
  card_item.InstCnt = 2;
  info().card_setup.download = {card_item};
  info().card_setup.MapDnCnt = 1;
  parser().DownloadList = {MapItem("road", "1")};
  parser().AppDownloadList = {AppItem("7.1.0", "B100")};
  ASSERT_EQ(info().PrepareUpgrade(6), 1);
  EXPECT_TRUE(fs::exists(fs::path(extract_) / "v/old.dat"));
  EXPECT_FALSE(fs::exists(fs::path(card_) / "v/old.dat"));
  EXPECT_TRUE(fs::exists(outside));
}

// ---- item files ----

TEST_F(SetupInfoTest, DeleteItemFilesStaysInsideTheRunsFolders) {
  const std::string outside = MakeFile(dir_ / "precious/keep.doc");
  // The path contains 8192MB, the ending of the extract folder's name, to show that finding this
  // marker in a path is not enough to allow a deletion.
  const std::string secret = MakeFile(dir_ / "secret/8192MB/etc.cfg");
  fs::create_directories(dir_ / "elsewhere");
  fs::create_directories(extract_);
  // Judged by its text alone, link/victim.dat lies inside the extract folder; only a check that
  // follows the link can tell that it leads outside.
  fs::create_directory_symlink(dir_ / "elsewhere", fs::path(extract_) / "link");
  const std::string behind_link = MakeFile(dir_ / "elsewhere/victim.dat");
  const std::string own = MakeFile(fs::path(extract_) / "Mapdata/own.dat");
  const std::string on_card = MakeFile(fs::path(card_) / "Mapdata/own.dat");
  _SETUPINFO_DN item;
  // Only "own" really lies in the extract folder. The other sources are an absolute path
  // elsewhere, two that climb out with "..", one through the link and a relative one. "own" comes
  // after three of them, so a refusal must not end the loop.
  for (const std::string& src :
       {outside, extract_ + "/../precious/keep.doc", extract_ + "/link/victim.dat", own,
        extract_ + "/8192MB/../../../../secret/8192MB/etc.cfg", std::string("relative/8192MB/x")}) {
    _SETUPINFO_INST inst;
    inst.SrcName = src;
    item.install.push_back(inst);
  }
  item.InstCnt = static_cast<int32_t>(item.install.size());
  // The extract folder's own name carries the marker: the card path is the
  // part after it.
  EXPECT_EQ(info().DeleteItemFiles(item, 7), 1);
  EXPECT_FALSE(fs::exists(own));
  EXPECT_TRUE(fs::exists(on_card));  // type 7 leaves the card alone
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(behind_link));
  EXPECT_TRUE(fs::exists(secret));
  // The first call removed the PC file, so it is made again for the second call. That one runs as
  // type 0, which takes the card's copy as well.
  MakeFile(own);
  EXPECT_EQ(info().DeleteItemFiles(item, 0), 1);
  EXPECT_FALSE(fs::exists(own));
  EXPECT_FALSE(fs::exists(on_card));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(behind_link));
  EXPECT_TRUE(fs::exists(secret));
  // Refused paths are logged and passed over, and both calls still answer 1.
  EXPECT_GE(LogCount("로컬 파일 삭제 거부"), 4u);
}

TEST_F(SetupInfoTest, CheckItemFilesNeedsEveryFileWithItsSize) {
  const std::string a = MakeFile(dir_ / "x/a", 10);
  const std::string b = MakeFile(dir_ / "x/b", 20);
  const std::string c = MakeFile(dir_ / "x/c", 30);
  fs::create_directories(dir_ / "x/folder");
  auto item_of = [](std::vector<std::pair<std::string, uint64_t>> files) {
    _SETUPINFO_DN e;
    e.eDownloadStatus = 1;
    // The sum of the sizes of a, b and c.
    e.InstallSize = "60";
    for (auto& [p, size] : files) {
      _SETUPINFO_INST inst;
      inst.SrcName = p;
      inst.Size = size;
      e.install.push_back(inst);
    }
    e.InstCnt = static_cast<int32_t>(e.install.size());
    return e;
  };
  const std::string folder = (dir_ / "x/folder").string();
  struct Case {
    const char* name;
    _SETUPINFO_DN item;
    int expected;
  } cases[] = {
      {"complete", item_of({{a, 10}, {b, 20}, {c, 30}, {folder, 0}, {"", 0}}), 3},
      {"second has the wrong size", item_of({{a, 10}, {b, 21}, {c, 30}}), 0},
      {"first missing", item_of({{(dir_ / "x/none").string(), 10}, {b, 20}}), 0},
      {"no install entries", item_of({}), 3},
      {"backslashes of an older file", item_of({{text::ReplaceAll(a, "/", "\\\\"), 10}}), 3},
  };
  // The answer is 3 for a complete item and 0 otherwise, and one byte too many in the recorded
  // size is enough for 0. A folder or an empty path with size 0 does not spoil the result, and an
  // item without install entries counts as complete.
  for (const Case& c0 : cases) {
    SCOPED_TRACE(c0.name);
    // The package folder is a made-up path, so with status 1 the answer has to come from the
    // install entries alone.
    EXPECT_EQ(info().CheckItemFiles(c0.item, "/nowhere"), c0.expected);
  }
}

TEST_F(SetupInfoTest, CheckItemFilesReadsThePackageSizeIn64Bits) {
  const fs::path temp = fs::path(download_) / "Temp";
  MakeFile(temp / "big.zip", 5000000000ull);
  MakeFile(temp / "small.zip", 1000);
  _SETUPINFO_DN e;
  // With status 5 the package file in the given folder decides. The item has no install entries,
  // which with status 1 would already count as complete.
  e.eDownloadStatus = 5;
  struct Case {
    const char* file;
    const char* size;
    int expected;
  } cases[] = {{"big.zip", "5000000000", 3}, {"big.zip", "705032704", 0},  // 5e9 cut to 32 bits
               {"small.zip", "1000", 3},     {"small.zip", "999", 0},
               {"none.zip", "0", 0},         {"../Temp/small.zip", "1000", 0}};
  // The size 705032704 is 5000000000 less 4294967296, so a 32-bit comparison would wrongly accept
  // it. A missing file does not pass as one of size 0. The last name leads to an existing file of
  // the right size and still gives 0, because it contains folders.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.size);
    e.FileName = c.file;
    e.FileSize = c.size;
    EXPECT_EQ(info().CheckItemFiles(e, temp.string()), c.expected);
  }
}

TEST_F(SetupInfoTest, ResetItemMakesTheItemReadyForANewDownload) {
  _SETUPINFO_DN e = OldItem("road", "1", extract_, {"a", "b"});
  // These fields are set away from their reset values so that the reset can be seen. The status
  // goes from 7 back to 1, while the display name has to stay.
  e.enMemSize = 1;
  e.Download = 1;
  info().ResetItem(e);
  EXPECT_TRUE(e.install.empty());
  EXPECT_EQ(e.InstCnt, 0);
  EXPECT_EQ(e.enMemSize, 0);
  EXPECT_EQ(e.eDownloadStatus, 1);
  EXPECT_EQ(e.Download, 0);
  EXPECT_EQ(e.DisplayName, "road");
}

TEST_F(SetupInfoTest, UserInformationOwnsTheSetupInformation) {
  CSetupInfo* a = GetSetupInfo();
  ASSERT_NE(a, nullptr);
  // Both forms have to lead to the one object the user information holds; a second one would carry
  // its own current and card records.
  EXPECT_EQ(a, GetSetupInfo(user()));
  EXPECT_EQ(a, user().setup_info.get());
}

}  // namespace
}  // namespace velor::testing
