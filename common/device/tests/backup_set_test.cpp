// The card backup set on a fake card: what is kept with the automatic backup
// on and off, system files and links, sizes, the check before the upgrade
// and the take-over of an interrupted backup.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>
#include <set>
#include <thread>

#include "common/device/BackupSet.h"
#include "common/device/FileManager.h"
#include "common/device/StateFiles.h"
#include "common/platform/worker_call.h"
#include "common/device/tests/run_fixture.h"

namespace velor::testing {
namespace {

namespace fs = std::filesystem;

class BackupSetTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    // The device's folders, the user's own, and what the card system keeps.
    MakeFile(fs::path(card_) / "VELOR3D/MAPDATA/a.map", 100);
    MakeFile(fs::path(card_) / "velor3d/res/skin.bin", 100);
    MakeFile(fs::path(card_) / "velor3d/app.bin", 100);
    MakeFile(fs::path(card_) / "velor3d/devinfo.bin", 29);
    MakeFile(fs::path(card_) / "velor3d/velordata/fav.dat", 7);
    MakeFile(fs::path(card_) / "Mapdata/x.dat", 100);
    MakeFile(fs::path(card_) / "GPS/gps.dat", 100);
    MakeFile(fs::path(card_) / "LOST.DIR/1", 100);
    MakeFile(fs::path(card_) / "autorun.inf", 100);
    MakeFile(fs::path(card_) / "music/song.mp3", 3000000000ull);
    MakeFile(fs::path(card_) / "music/album/b.mp3", 5);
    MakeFile(fs::path(card_) / "velordata/log.txt", 11);
    MakeFile(fs::path(card_) / "cardiary/day.txt", 13);
    MakeFile(fs::path(card_) / "device.uid", 17);
    MakeFile(fs::path(card_) / "boot.sys", 19);
    MarkSystem("boot.sys");
    fs::create_directories(fs::path(card_) / "empty");
    // Links: a folder link leading off the card and a file link.
    MakeFile(dir_ / "offcard/secret.txt", 23);
    fs::create_directory_symlink(dir_ / "offcard", fs::path(card_) / "music/outside");
    fs::create_symlink(dir_ / "offcard/secret.txt", fs::path(card_) / "link.txt");
  }

  std::set<std::string> Walk() {
    CList_BACKUPEXINFO list;
    EXPECT_EQ(MapDataComputeBackupSize(list), 0);
    std::set<std::string> out;
    for (size_t i = 0; i < list.size(); ++i) {
      const _BACKUPEXINFO e = list.at(i);
      const std::string rel = e.FilePath.substr(card_.size());
      out.insert(e.bFolder ? rel + "/" : rel);
      EXPECT_EQ(e.FileName, fs::path(e.FilePath).filename().string());
      EXPECT_EQ(e.bInstall, 0);
      EXPECT_EQ(e.bBackup, 0);
      EXPECT_EQ(e.BackupPath, "");
    }
    return out;
  }
};

TEST_F(BackupSetTest, WithTheBackupOnTheUsersFilesAreKept) {
  user().use_backup = 1;
  const std::set<std::string> expected = {
      "velor3d/velordata/fav.dat", "music/song.mp3", "music/album/b.mp3", "velordata/log.txt",
      "cardiary/day.txt",          "device.uid",     "empty/",
      // The application folder apart from its map data and resources: the
      // card's identity among it.
      "velor3d/app.bin",           "velor3d/devinfo.bin"};
  EXPECT_EQ(Walk(), expected);
  const _SETUPINFO& s = info().current_setup;
  EXPECT_EQ(s.BackupSize, 7 + 3000000000ull + 5 + 11 + 13 + 17 + 100 + 29);
  EXPECT_EQ(s.TotBackupCnt, 8u);  // files only
  EXPECT_NE(s.BackupFolder.find(backup_ + "/벨로르 X7_8192_"), std::string::npos);
}

TEST_F(BackupSetTest, WithTheBackupOffOnlyUserDataIsKept) {
  user().use_backup = 0;
  // The user data inside the application folder is reached although the
  // application folder itself is not kept.
  const std::set<std::string> expected = {"velor3d/velordata/fav.dat", "velordata/log.txt", "cardiary/day.txt",
                                          "device.uid"};
  EXPECT_EQ(Walk(), expected);
}

TEST_F(BackupSetTest, ClassificationOfCardPaths) {
  struct Case {
    const char* rel;
    int on;   // excluded with the backup on
    int off;  // excluded with the backup off
  } cases[] = {
      {"VELOR3D/MAPDATA/a.map", 1, 1},
      {"velor3d", 0, 1},
      {"velor3d/velordata/fav.dat", 0, 0},
      {"velor3d/res", 1, 1},
      {"velorgame/save", 0, 1},
      {"velorcalltaxi_client/x", 0, 1},
      {"velor/x", 1, 1},
      {"velor_old/x", 0, 1},  // names are matched whole
      {"velor3d/devinfo.bin", 0, 1},  // the card's identity goes through the backup
      {"velor3d/navi.bin", 0, 1},
      {"autorun.inf", 1, 1},
      {"full_quokka-ota-qka.zip", 1, 1},  // a name's start
      {"v3ds/mapdata/x", 0, 1},  // another device's folder: the install target is 2
      {"music", 0, 1},
      {"LOST.DIR", 1, 1},
      {"Android/data/com.cooliris.media/cache/t", 1, 1},
      {"제품 사용 설명서/a.pdf", 1, 1},
      {"vbox/clip.avi", 0, 0},
      {"photos/me.uid", 0, 0},
      {"", 0, 0},  // the root itself
  };
  for (int on : {1, 0}) {
    user().use_backup = on;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.rel) + (on ? " on" : " off"));
      EXPECT_EQ(MapDataIsExcludedFromBackup(card_ + c.rel), on ? c.on : c.off);
    }
  }
  user().use_backup = 1;
  state().chosen_product.TSType = 0;
  EXPECT_EQ(MapDataIsExcludedFromBackup(card_ + "v3ds/mapdata/x"), 1);
}

// The walk keeps what the path test keeps, also where the root's own text
// turns up again inside the card: in a chain of folders, and in one name
// whose backslashes read as separators.
TEST_F(BackupSetTest, TheWalkAgreesWithThePathTestWhereTheRootRecurs) {
  user().use_backup = 1;
  std::string again = card_.substr(1);  // "tmp/.../card/"
  std::transform(again.begin(), again.end(), again.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string as_name = again;
  std::replace(as_name.begin(), as_name.end(), '/', '\\');
  const std::string chain = again + "gps/in.dat";
  const std::string named = as_name + "gps";
  const std::string control = again + "photos/me.jpg";
  for (const std::string& rel : {chain, named, control}) MakeFile(fs::path(card_) / rel, 3);
  ASSERT_EQ(MapDataIsExcludedFromBackup(card_ + chain), 1);
  ASSERT_EQ(MapDataIsExcludedFromBackup(card_ + named), 1);
  ASSERT_EQ(MapDataIsExcludedFromBackup(card_ + control), 0);
  const std::set<std::string> walked = Walk();
  EXPECT_FALSE(walked.count(chain));
  EXPECT_FALSE(walked.count(named));
  EXPECT_TRUE(walked.count(control));
}

TEST_F(BackupSetTest, ApplicationRootBelowTheCardRoot) {
  parser().RecentInstallPath = "\\Navi";
  user().use_backup = 1;
  EXPECT_EQ(MapDataIsExcludedFromBackup(card_ + "Navi/mapdata/x"), 1);
  EXPECT_EQ(MapDataIsExcludedFromBackup(card_ + "mapdata/x"), 0);  // not below the root
}

// A device without a drive root has no application root: the walk refuses
// to classify a card below it (an empty root was "/", below which every
// path lies), and the path test leaves nothing out.
TEST_F(BackupSetTest, NoApplicationRootIsARefusal) {
  user().use_backup = 1;
  const std::string card = card_;
  state().connected_devices[0].szDriveRoot.clear();
  CList_BACKUPEXINFO list;
  EXPECT_NE(MapDataCollectBackupEntries(card, list), 0);
  EXPECT_EQ(list.size(), 0u);
  EXPECT_EQ(MapDataIsExcludedFromBackup(card + "VELOR3D/MAPDATA/a.map"), 0);
}

TEST_F(BackupSetTest, ContentsFoldersAreLeftOutWithTheBackupOn) {
  _VBOXCONTENTSLIST r;
  r.ExtractPath = "\\Music\\Album";
  parser().VboxContentsList.push_back(r);
  _VBOXCONTENTSLIST root_only;
  root_only.ExtractPath = "\\";
  parser().VboxContentsList.push_back(root_only);
  user().use_backup = 1;
  const std::set<std::string> walked = Walk();
  EXPECT_FALSE(walked.count("music/album/b.mp3"));
  EXPECT_TRUE(walked.count("music/song.mp3"));
  EXPECT_EQ(MapDataIsContentsFolder(card_ + "music/album"), 1);
  EXPECT_EQ(MapDataIsContentsFolder(card_ + "music"), 0);
  user().use_backup = 0;
  EXPECT_EQ(MapDataIsContentsFolder(card_ + "music/album"), 0);
}

TEST_F(BackupSetTest, FolderHasEntries) {
  EXPECT_TRUE(MapDataFolderHasEntries(card_ + "music"));
  EXPECT_FALSE(MapDataFolderHasEntries(card_ + "empty"));
  EXPECT_FALSE(MapDataFolderHasEntries(card_ + "device.uid"));
  EXPECT_FALSE(MapDataFolderHasEntries(card_ + "none"));
}

TEST_F(BackupSetTest, ResumedRunTakesTheTableWithoutWalking) {
  _SETUPINFO_BACKUP b;
  b.FilePath = card_ + "gone.txt";
  b.FileSize = 99;
  info().current_setup.backup = {b, b};
  info().current_setup.TotBackupCnt = 2;
  user().resumed_backup_answer = 1;
  CList_BACKUPEXINFO list;
  for (int i = 0; i < 5; ++i) list.push_back(_BACKUPEXINFO{});
  EXPECT_EQ(MapDataComputeBackupSize(list), 0);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list.front().FilePath, card_ + "gone.txt");
}

// A backup taken up again, brought up to the card as it is now. The table
// holds the card's user files, each copied; then a file was skipped by the
// member, one removed from the card, one written again since its copy and
// one added. Before a format the card is the truth; after a format began, a
// file the card lost is still put back and a changed one keeps both.
TEST_F(BackupSetTest, ATakenUpBackupIsBroughtUpToTheCard) {
  user().use_backup = 1;
  const std::string folder = dir_.path().string() + "/pc/run";
  struct Case {
    bool format_began;
    std::vector<std::pair<std::string, int>> table;  // card path below the root, bBackup, in order
    bool left_to_copy;
    std::vector<std::string> kept_both;
  } cases[] = {
      {false,
       {{"cardiary/day.txt", 0}, {"music/album/b.mp3", 1}, {"music/new.mp3", 0}, {"music/song.mp3", 0},
        {"velor3d/app.bin", 1}, {"velor3d/devinfo.bin", 1}, {"velor3d/velordata/fav.dat", 1},
        {"velordata/log.txt", 1}},
       true,
       {}},
      {true,
       {{"cardiary/day.txt", 1}, {"cardiary/day.txt", 0}, {"music/album/b.mp3", 1}, {"music/new.mp3", 0},
        {"music/song.mp3", 0}, {"velor3d/app.bin", 1}, {"velor3d/devinfo.bin", 1}, {"velor3d/velordata/fav.dat", 1},
        {"velordata/log.txt", 1}, {"device.uid", 1}},
       true,
       {"cardiary/day.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format_began);
    // The backup as it ran: every entry of the card's set copied, but the
    // song, which could not be copied and the member skipped.
    CList_BACKUPEXINFO list;
    ASSERT_EQ(MapDataComputeBackupSize(list), 0);
    std::vector<_BACKUPEXINFO> table;
    list.AppendTo(table);
    fs::create_directories(folder);
    for (_BACKUPEXINFO& e : table) {
      e.bBackup = e.FilePath == card_ + "music/song.mp3" ? 0 : 1;
      if (!e.bBackup || e.bFolder) continue;
      e.BackupPath = folder + "/" + e.FileName;
      fs::copy_file(e.FilePath, e.BackupPath, fs::copy_options::overwrite_existing);
      fs::last_write_time(e.BackupPath, fs::last_write_time(e.FilePath));
    }
    // Since: the uid file removed, the diary written again, a song added.
    const std::string uid = card_ + "device.uid";
    fs::remove(uid);
    fs::last_write_time(card_ + "cardiary/day.txt", fs::last_write_time(card_ + "cardiary/day.txt") + std::chrono::seconds(5));
    MakeFile(card_ + "music/new.mp3", 3);

    const BackupRefresh r = MapDataRefreshBackupTable(table, card_, c.format_began, true);
    ASSERT_TRUE(r.walked);
    std::vector<std::pair<std::string, int>> got;
    std::vector<std::string> files;
    for (const _BACKUPEXINFO& e : table) {
      if (e.bFolder) continue;
      files.push_back(e.FilePath.substr(card_.size()));
    }
    for (const _BACKUPEXINFO& e : table)
      if (!e.bFolder) got.emplace_back(e.FilePath.substr(card_.size()), e.bBackup);
    std::sort(got.begin(), got.end());
    auto expected = c.table;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(r.left_to_copy, c.left_to_copy);
    std::vector<std::string> both;
    for (const std::string& p : r.kept_both) both.push_back(p.substr(card_.size()));
    EXPECT_EQ(both, c.kept_both);
    // The song stays skipped, and the card's version of a file comes back after its old copy.
    ASSERT_EQ(r.still_skipped.size(), 1u);
    EXPECT_EQ(table[r.still_skipped[0]].FilePath, card_ + "music/song.mp3");
    if (c.format_began) {
      const auto first = std::find(files.begin(), files.end(), "cardiary/day.txt");
      ASSERT_NE(first, files.end());
      EXPECT_EQ(table[static_cast<size_t>(std::distance(files.begin(), first))].bBackup, 1);
    }
    MakeFile(uid, 17);
    fs::remove(card_ + "music/new.mp3");
  }
  // A card that cannot be read leaves the table as it is.
  std::vector<_BACKUPEXINFO> table(1);
  table[0].FilePath = card_ + "device.uid";
  EXPECT_FALSE(MapDataRefreshBackupTable(table, dir_.path().string() + "/no-card/", true, false).walked);
  EXPECT_EQ(table.size(), 1u);
}

TEST_F(BackupSetTest, FormatOnlyDevicesAreNotWalked) {
  state().chosen_product.MemoryType = "2";
  CList_BACKUPEXINFO list;
  EXPECT_EQ(MapDataComputeBackupSize(list), 0);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(info().current_setup.Format, 1);
}

TEST_F(BackupSetTest, CheckBeforeUpgradeStoresTheTable) {
  user().use_backup = 1;
  CList_BACKUPEXINFO list;
  // Card large enough, PC folders on the same (host) file system.
  state().connected_devices[0].nTotalMB = 8000000;
  info().current_setup.ExtractFolder = extract_;
  EXPECT_EQ(MapDataCheckBeforeUpgrade(0, list), 1);
  EXPECT_EQ(info().current_setup.backup.size(), 9u);
  EXPECT_EQ(info().current_setup.TotBackupCnt, 9u);
  EXPECT_TRUE(pages_.pages.empty());
}

// The check before the upgrade leaves its decision on the room for a
// firmware image in the current setup, whatever the device kind.
TEST_F(BackupSetTest, CheckBeforeUpgradeKeepsTheFirmwareDecision) {
  struct Case {
    int32_t kind;
    uint32_t total_mb;
    int32_t before;
    int32_t firmware;
  } cases[] = {
      {1, 4000, 0, 1},   // 4,000 MB left: room for an image
      {1, 40, 1, 0},     // 40 MB: the card passes, but no image fits beside the run
      {256, 4000, 0, 1},
      {16, 4000, 0, 1},
  };
  user().use_backup = 0;
  info().current_setup.InstallType = 2;  // nothing to download
  info().current_setup.ExtractFolder = extract_;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.total_mb));
    state().connected_devices[0].nKind = c.kind;
    state().connected_devices[0].nTotalMB = c.total_mb;
    state().connected_devices[0].nFreeMB = c.total_mb;
    info().current_setup.FirmWareInstall = c.before;
    CList_BACKUPEXINFO list;
    EXPECT_EQ(MapDataCheckBeforeUpgrade(0, list), 1);
    EXPECT_EQ(info().current_setup.FirmWareInstall, c.firmware);
  }
}

TEST_F(BackupSetTest, FailedSpaceCheckReturnsToDeviceSelection) {
  user().use_backup = 1;
  state().connected_devices[0].nTotalMB = 100;  // the 3 GB song does not fit
  info().current_setup.eUpgradeStep = kStepUpgrade;
  CList_BACKUPEXINFO list;
  EXPECT_EQ(MapDataCheckBeforeUpgrade(0, list), 0);
  EXPECT_EQ(info().current_setup.eUpgradeStep, kStepSelection);
  ASSERT_EQ(pages_.pages.size(), 1u);
  EXPECT_EQ(pages_.pages[0], std::make_pair(0, kPageDeviceSelection));
  EXPECT_TRUE(info().current_setup.backup.empty());
}

// A walk that failed (or was cut) before the check, its result given to the
// check, sends the member back as a failed walk inside the check does.
TEST_F(BackupSetTest, ACountThatFailedBeforeTheCheckSendsTheMemberBack) {
  user().use_backup = 1;
  state().connected_devices[0].nTotalMB = 8000000;
  info().current_setup.ExtractFolder = extract_;
  ASSERT_TRUE(MapDataCheckRecounts());
  CList_BACKUPEXINFO list;
  ASSERT_EQ(MapDataComputeBackupSize(list), 0);
  EXPECT_EQ(MapDataCheckCountedBeforeUpgrade(0, list, 5), 0);
  EXPECT_EQ(info().current_setup.eUpgradeStep, kStepSelection);
  EXPECT_EQ(pages_.pages.size(), 1u);
  EXPECT_TRUE(info().current_setup.backup.empty());
  EXPECT_EQ(MapDataCheckCountedBeforeUpgrade(0, list, 0), 1);
  EXPECT_EQ(info().current_setup.backup.size(), 9u);
}

// A window that goes stops the worker its walk of the card or its emptying
// of the extract folder runs on: the work ends at its next entry instead of
// going through a big card, and leaves what it has not reached.
TEST_F(BackupSetTest, AStoppedWorkerCutsTheWalkAndTheFolderEmptying) {
  const fs::path folder = fs::path(extract_) / "old";
  MakeFile(folder / "a.bin");
  MakeFile(folder / "sub/b.bin");
  int walked = 0, emptied = 0;
  size_t entries = 0;
  platform::WorkerCall call;
  ASSERT_TRUE(call.Start(nullptr, 0, [&] {
    while (!platform::WorkerCall::StopAsked()) std::this_thread::yield();
    CList_BACKUPEXINFO list;
    walked = MapDataComputeBackupSize(list);
    entries = list.size();
    emptied = DeleteFolderContents(folder.string());
    return int64_t{0};
  }));
  call.Stop();
  EXPECT_NE(walked, 0);
  EXPECT_EQ(entries, 0u);
  EXPECT_EQ(emptied, 1);
  EXPECT_TRUE(fs::exists(folder / "a.bin"));
  EXPECT_TRUE(fs::exists(folder / "sub/b.bin"));
  // Anywhere else the same work goes through.
  EXPECT_FALSE(platform::WorkerCall::StopAsked());
  EXPECT_FALSE(Walk().empty());
  EXPECT_EQ(DeleteFolderContents(folder.string()), 1);
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(BackupSetTest, ReplacingTheTableSavesTheStateOnPcAndCard) {
  fs::create_directories(fs::path(card_) / "velor3d/Mapdata");
  CList_BACKUPEXINFO list;
  for (int i = 0; i < 3; ++i) list.push_back(_BACKUPEXINFO{});
  info().current_setup.Format = 1;
  EXPECT_EQ(MapDataReplaceBackupTable(list), 1);
  EXPECT_EQ(info().current_setup.TotBackupCnt, 3u);
  EXPECT_EQ(info().current_setup.Format, 0);
  EXPECT_TRUE(fs::exists(UpgradeStatePath()));
  EXPECT_TRUE(fs::exists(fs::path(card_) / "velor3d/Mapdata/Manager.xml"));
  // An empty list leaves a stored table as it is.
  CList_BACKUPEXINFO empty;
  EXPECT_EQ(MapDataStoreBackupTable(empty), 1);
  EXPECT_EQ(info().current_setup.backup.size(), 3u);
}

TEST_F(BackupSetTest, InterruptedBackupIsTakenOverAndVerified) {
  _SETUPINFO s;
  s.BackupFolder = backup_ + "/run";
  s.Format = 1;
  s.BackupInstallDone = 1;
  for (const char* rel : {"music/song.mp3", "velordata/log.txt", "empty"}) {
    _SETUPINFO_BACKUP b;
    b.FilePath = card_ + rel;
    b.FileSize = std::string(rel) == "music/song.mp3" ? 3000000000ull : 11;
    b.bInstall = 1;
    b.bFolder = std::string(rel) == "empty";
    s.backup.push_back(b);
  }
  s.TotBackupCnt = 3;
  ASSERT_TRUE(CVelorParser::WriteBackupInfoList(StateFileName(), "m", "X7", "8192", s, 1, "u"));
  ASSERT_TRUE(LoadBackupState());
  EXPECT_EQ(MapDataTakeOverBackupState(), 1);
  EXPECT_EQ(pages_.backup_done, 1);
  const _SETUPINFO& c = info().current_setup;
  EXPECT_EQ(c.Format, 1);
  EXPECT_EQ(c.BackupInstallDone, 1);
  EXPECT_EQ(c.BackupFolder, backup_ + "/run");
  ASSERT_EQ(c.backup.size(), 3u);
  EXPECT_EQ(c.TotBackupCnt, 3u);
  EXPECT_EQ(c.backup[0].FileSize, 3000000000ull);
  EXPECT_EQ(MapDataVerifyBackupFiles(), 1);
  // A restored file of another size fails the check.
  fs::resize_file(fs::path(card_) / "velordata/log.txt", 12);
  EXPECT_EQ(MapDataVerifyBackupFiles(), 0);
  // Entries not yet put back are not looked at.
  for (auto& b : parser().BackupStateList) b.bInstall = b.FilePath.find("log.txt") == std::string::npos;
  EXPECT_EQ(MapDataVerifyBackupFiles(), 1);
  // A restored file that the card reaches only through a link to a PC
  // folder holding one of its name and size is not on the card.
  fs::resize_file(fs::path(card_) / "velordata/log.txt", 11);
  for (auto& b : parser().BackupStateList) b.bInstall = 1;
  EXPECT_EQ(MapDataVerifyBackupFiles(), 1);
  fs::rename(fs::path(card_) / "velordata", dir_ / "pc_velordata");
  fs::create_directory_symlink(dir_ / "pc_velordata", fs::path(card_) / "velordata");
  EXPECT_EQ(MapDataVerifyBackupFiles(), 0);
}

// The list keeps walked entries compact (a folder's path once, names in one
// buffer) and records taken over whole as they are: every entry comes back
// as the setup's table holds it, in the order added, also through a copy
// whose source is gone.
TEST(BackupListTest, EntriesComeBackWholeAndInOrder) {
  auto list = std::make_unique<CList_BACKUPEXINFO>();
  _BACKUPEXINFO whole;
  whole.FileSize = 77;
  whole.FileName = "kept.txt";
  whole.FilePath = "/card/old/kept.txt";
  whole.BackupPath = "/pc/Backup/run/old/kept.txt";
  whole.bInstall = 1;
  whole.bBackup = 1;
  list->push_back(whole);
  const uint32_t music = list->AddFolder("/card/music/");
  const uint32_t root = list->AddFolder("/card/");
  for (int i = 0; i < 20000; ++i)
    list->AddFile(i % 2 ? music : root, std::to_string(i) + std::string(40, 'x'), static_cast<uint64_t>(i));
  list->AddEmptyFolder(root, "empty");
  const std::string huge(70000, 'n');  // longer than any name a folder holds
  list->AddFile(music, huge, 5);
  list->push_back(whole);

  CList_BACKUPEXINFO copy(*list);
  list->RemoveAllEntries();
  EXPECT_TRUE(list->empty());
  list->AddFile(list->AddFolder("/other/"), "after", 1);
  list.reset();

  ASSERT_EQ(copy.size(), 20004u);
  std::vector<_BACKUPEXINFO> table;
  copy.AppendTo(table);
  ASSERT_EQ(table.size(), copy.size());
  for (const _BACKUPEXINFO& e : {table.front(), table.back(), copy.front()}) {
    EXPECT_EQ(e.FilePath, whole.FilePath);
    EXPECT_EQ(e.BackupPath, whole.BackupPath);
    EXPECT_EQ(e.bInstall, 1);
    EXPECT_EQ(e.bBackup, 1);
    EXPECT_EQ(e.FileSize, 77u);
  }
  EXPECT_EQ(table[1].FilePath, "/card/0" + std::string(40, 'x'));
  EXPECT_EQ(table[2].FilePath, "/card/music/1" + std::string(40, 'x'));
  EXPECT_EQ(table[20000].FilePath, "/card/music/19999" + std::string(40, 'x'));
  EXPECT_EQ(table[20000].FileName, "19999" + std::string(40, 'x'));
  EXPECT_EQ(table[20000].FileSize, 19999u);
  EXPECT_EQ(table[20000].bFolder, 0);
  EXPECT_EQ(table[20001].FilePath, "/card/empty");
  EXPECT_EQ(table[20001].bFolder, 1);
  EXPECT_EQ(table[20002].FilePath, "/card/music/" + huge);
  EXPECT_EQ(table[20002].FileSize, 5u);
  for (size_t i : {size_t{0}, size_t{1}, size_t{777}, size_t{20001}, size_t{20002}})
    EXPECT_EQ(copy.at(i).FilePath, table[i].FilePath) << i;
}

}  // namespace
}  // namespace velor::testing
