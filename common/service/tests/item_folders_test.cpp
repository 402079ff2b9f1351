/*
 * Checks how a map item's paths become a folder on the card or below the PC's download folder, and
 * how the file there is judged against its stated size and the recorded version. The first tests
 * feed plain strings to the two naming functions. The others build a Tree, whose places point at
 * its own pc and card records, so a record changed between two calls changes the next answer, and
 * some calls write to the records themselves.
 */
#include "common/service/ItemFolders.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/service/LogManager.h"
#include "tests/support/temp_dir.h"

namespace velor {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The display name, not the path, picks the rule: "aeromodel\Seoul" under another name gives 16GB.
// For aerial photos the last folder that is a whole capacity wins, upper-cased, so 32GB\64Gx stays
// 32GB; a path without one falls back to 16GB, an empty path to nothing. For aerial models the
// part from "aeromodel" on is kept, with runs of backslashes turned into one slash and the
// trailing ones dropped.
TEST(AerialFolders, CapacityNameFollowsTheItemKindAndPath) {
  struct Case {
    const char* path;
    const char* name;
    const char* want;
  } cases[] = {
      {"\\aero\\64gb\\seoul", "항공사진", "64GB"},
      {"\\aero\\32GB\\64Gx", "항공사진", "32GB"},
      {"\\aero\\32GB\\64GB", "항공사진", "64GB"},
      {"\\aero\\busan", "항공사진", "16GB"},
      {"", "항공사진", ""},
      {"aeromodel\\Seoul\\", "항공모델링", "aeromodel/Seoul"},
      {"\\x\\aeromodel\\\\Busan\\\\", "항공모델링", "aeromodel/Busan"},
      {"model\\Seoul\\", "항공모델링", ""},
      {"aeromodel\\Seoul", "지도", "16GB"},
  };
  for (const Case& c : cases) EXPECT_EQ(GetAerialCapacityName(c.path, c.name), c.want) << c.path << " " << c.name;
}

TEST(AerialFolders, DataFolderLiesBelowTheDownloadFolderOrIsRefused) {
  const std::string dl = "/home/u/Download";
  EXPECT_EQ(GetAerialDataFolder(dl, "\\aero\\64gb", "항공사진"), "/home/u/Download/VelorM_Aero/64GB");
  EXPECT_EQ(GetAerialDataFolder(dl + "/", "aeromodel\\Seoul\\", "항공모델링"),
            "/home/u/Download/VelorM_Aero/aeromodel/Seoul");
  // Without "aeromodel" in the path the capacity name is empty, which leaves the base folder
  // itself and is no refusal.
  EXPECT_EQ(GetAerialDataFolder(dl, "city\\Seoul", "항공모델링"), "/home/u/Download/VelorM_Aero");
  // A last folder of ".." would leave VelorM_Aero.
  EXPECT_EQ(GetAerialDataFolder(dl, "aeromodel\\..\\..\\", "항공모델링"), std::nullopt);
}

// A card with its application root, a download folder and an outside folder
// that nothing may touch.
struct Tree {
  TempDir dir;
  ItemPlaces places;
  _SETUPINFO pc, card;
  LogManager log;

  // The log is installed for the whole application so that tests can read the errors of the calls;
  // two Trees alive at once would take it from each other.
  Tree() {
    fs::create_directories(dir / "card/VELOR3D/MapData");
    fs::create_directories(dir / "pc/Download");
    fs::create_directories(dir / "outside");
    places.download_folder = (dir / "pc/Download").string();
    places.card_app_root = (dir / "card/VELOR3D").string();
    places.drive_root = (dir / "card").string();
    places.pc_setup = &pc;
    places.card_setup = &card;
    SetAppLog(&log);
  }
  // The log is a member and dies right after this body, so the global pointer has to be cleared
  // first.
  ~Tree() { SetAppLog(nullptr); }
};

// On the card the extract path decides the folder; on the PC it is FilePath, here always ending in
// 32GB.
_MAPDOWNLOADINFO Item(std::string extract, std::string file, std::string size = "5") {
  _MAPDOWNLOADINFO item;
  item.DisplayName = "항공사진";
  item.FilePath = "\\aero\\32GB";
  item.ExtractPath = std::move(extract);
  item.FileName = std::move(file);
  item.FileSize = std::move(size);
  item.Version = "1.2";
  item.VersionPath = "\\1309";
  return item;
}

// The version comes separately so that a test can record an older one than the item's 1.2.
_SETUPINFO_DN Recorded(const _MAPDOWNLOADINFO& item, std::string version) {
  _SETUPINFO_DN e;
  e.DisplayName = item.DisplayName;
  e.FileName = item.FileName;
  e.VersionPath = item.VersionPath;
  e.Version = std::move(version);
  e.dwMapType = 1;
  return e;
}

TEST(CheckItemFolder, CreatesTheFolderAndTellsWhetherTheFileIsThere) {
  Tree t;
  // On the card: found without regard to case, then created below it.
  EXPECT_EQ(CheckItemFolder(Item("\\mapdata\\sub", "a.dat"), 1, t.places), kItemFileMissing);
  EXPECT_TRUE(fs::is_directory(t.dir / "card/VELOR3D/MapData/sub"));
  t.dir.Write("card/VELOR3D/MapData/sub/a.dat", "12345");
  EXPECT_EQ(CheckItemFolder(Item("\\MAPDATA\\SUB", "A.DAT"), 1, t.places), kItemFilePresent);
  // On the PC: the aerial folder of the item's capacity.
  EXPECT_EQ(CheckItemFolder(Item("\\x", "b.dat"), 0, t.places), kItemFileMissing);
  EXPECT_TRUE(fs::is_directory(t.dir / "pc/Download/VelorM_Aero/32GB"));
  t.dir.Write("pc/Download/VelorM_Aero/32GB/b.dat", "x");
  EXPECT_EQ(CheckItemFolder(Item("\\x", "b.dat"), 0, t.places), kItemFilePresent);
  EXPECT_EQ(t.log.ErrorHistory(), "");
}

TEST(CheckItemFolder, GivesAReadOnlyFolderWriteAccessAgain) {
  Tree t;
  fs::permissions(t.dir / "card/VELOR3D/MapData", fs::perms::owner_write, fs::perm_options::remove);
  EXPECT_EQ(CheckItemFolder(Item("\\MapData", "a.dat"), 1, t.places), kItemFileMissing);
  // Reads the permission bit instead of trying a write, which a privileged user could do even
  // without it.
  EXPECT_NE(fs::status(t.dir / "card/VELOR3D/MapData").permissions() & fs::perms::owner_write, fs::perms::none);
}

TEST(CheckItemFolder, RefusesPathsThatLeaveTheirRoot) {
  Tree t;
  // A link inside the root that leads out of it: "\link\deeper" holds no "..", so looking at the
  // text alone would let it pass.
  fs::create_directory_symlink(t.dir / "outside", t.dir / "card/VELOR3D/link");
  struct Case {
    const char* extract;
    const char* file;
    int32_t on_card;
  } cases[] = {
      {"\\..\\..\\outside", "a.dat", 1},
      {"\\mapdata\\..\\..", "a.dat", 1},
      {"C:\\Windows", "a.dat", 1},
      {"\\link\\deeper", "a.dat", 1},
      {"\\mapdata", "..\\..\\outside\\a.dat", 1},
      {"\\mapdata", "", 1},
      {"\\x", "..\\..\\..\\outside\\b.dat", 0},
  };
  for (const Case& c : cases) {
    // Cleared each round, so the message found below belongs to this case and not to an earlier
    // one.
    t.log.SetErrorHistory("");
    EXPECT_EQ(CheckItemFolder(Item(c.extract, c.file), c.on_card, t.places), kItemFolderFailed) << c.extract;
    EXPECT_NE(t.log.ErrorHistory().find("폴더생성"), std::string::npos) << c.extract;
  }
  // A refusal has to come before any folder is created, or "deeper" would appear here through the
  // link.
  EXPECT_TRUE(fs::is_empty(t.dir / "outside"));
  EXPECT_FALSE(fs::exists(t.dir / "card/VELOR3D/link/deeper"));
}

// The answers are -1 for no file or a refused path, 0 for a file that does not match, and 1 for
// one whose size and recorded version both fit.
TEST(FindItemFiles, APresentFileCountsOnlyWithItsSizeAndRecordedVersion) {
  Tree t;
  const _MAPDOWNLOADINFO item = Item("\\MapData", "a.dat", "5");
  EXPECT_EQ(FindItemFiles(item, 1, t.places), -1);
  t.dir.Write("card/VELOR3D/MapData/a.dat", "12345");
  t.dir.Write("pc/Download/VelorM_Aero/32GB/a.dat", "12345");
  // The state records nothing yet: never taken as the right file.
  EXPECT_EQ(FindItemFiles(item, 1, t.places), 0);
  EXPECT_EQ(FindItemFiles(item, 0, t.places), 0);

  t.card.download.push_back(Recorded(item, "1.2"));
  t.card.MapDnCnt = 1;
  EXPECT_EQ(FindItemFiles(item, 1, t.places), 1);
  EXPECT_EQ(FindItemFiles(Item("\\MAPDATA", "a.dat", "6"), 1, t.places), 0);         // size differs
  EXPECT_EQ(FindItemFiles(Item("\\MAPDATA", "a.dat", "-1"), 1, t.places), 0);        // no size at all
  EXPECT_EQ(FindItemFiles(Item("\\..\\..\\outside", "a.dat"), 1, t.places), -1);     // refused
  t.card.download[0].Version = "1.1";
  EXPECT_EQ(FindItemFiles(item, 1, t.places), 0);  // an older version is recorded
  // The PC record is another one.
  EXPECT_EQ(FindItemFiles(item, 0, t.places), 0);
  t.pc.download.push_back(Recorded(item, "1.2"));
  t.pc.MapDnCnt = 1;
  EXPECT_EQ(FindItemFiles(item, 0, t.places), 1);
}

TEST(FindItemFiles, ItemsOfTheAlwaysCurrentPathTakeTheNewVersion) {
  Tree t;
  _MAPDOWNLOADINFO item = Item("\\MapData", "a.dat", "5");
  item.VersionPath = "\\1401";
  t.dir.Write("card/VELOR3D/MapData/a.dat", "12345");
  _SETUPINFO_DN old = Recorded(item, "0.9");
  // The matching entry is second, so taking the first one in the list would fail.
  t.card.download = {Recorded(Item("\\MapData", "other.dat"), "0.1"), old};
  t.card.MapDnCnt = 2;
  EXPECT_EQ(FindItemFiles(item, 1, t.places), 1);
  // The call itself raised the recorded 0.9 to 1.2; under "\1309" a differing version gives 0
  // instead.
  EXPECT_EQ(t.card.download[1].Version, "1.2");
  // Entries that are not of the file list (dwMapType 0) are not looked at.
  t.card.download[1].dwMapType = 0;
  EXPECT_EQ(FindRecordedVersion(item, t.card), "");
}

// The files lie below the drive root, not the application root. Only a.dat has the stated 5 bytes;
// b.dat has 4.
TEST(FindAerialData, MarksTheSelectedAerialEntriesFoundOnTheCard) {
  Tree t;
  t.dir.Write("card/Aero/32GB/a.dat", "12345");
  t.dir.Write("card/Aero/32GB/b.dat", "1234");
  auto entry = [](std::string file, int32_t status, int32_t selected, uint32_t map_type) {
    _SETUPINFO_DN e;
    e.ExtractPath = "\\aero\\32gb";
    e.FileName = std::move(file);
    e.FileSize = "5";
    e.eDownloadStatus = status;
    e.SelectDownload = selected;
    e.dwMapType = map_type;
    // A start value that neither outcome writes (1 or 0), so an untouched entry can be told from a
    // reset one.
    e.Download = 7;
    return e;
  };
  t.pc.download = {entry("a.dat", 5, 1, 1), entry("b.dat", 6, 1, 1), entry("a.dat", 3, 1, 1),
                   entry("a.dat", 5, 0, 1), entry("a.dat", 5, 1, 0), entry("a.dat", 5, 1, 1)};
  t.pc.MapDnCnt = 5;  // the sixth entry is past the count
  EXPECT_EQ(FindAerialData(t.places), 1);
  // The first entry is marked. The second has the wrong size, and the third starts from status 3
  // although its file fits; both go back to 1 and 0. The last three are unselected, of map type 0
  // and past the count, and keep 5 and 7.
  const std::pair<int32_t, int32_t> want[] = {{6, 1}, {1, 0}, {1, 0}, {5, 7}, {5, 7}, {5, 7}};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(t.pc.download[i].eDownloadStatus, want[i].first) << i;
    EXPECT_EQ(t.pc.download[i].Download, want[i].second) << i;
  }
}

}  // namespace
}  // namespace velor
