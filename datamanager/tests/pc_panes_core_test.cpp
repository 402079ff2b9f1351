// The PC panes' decisions on temporary trees: what a fill lists, the
// filters, the sort and its shared toggle, the status line, the drive view
// from a VELOR_VOLUMES manifest, the tree's children with the hidden card
// root, renames; and the change watching's dispatch.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/platform/text.h"
#include "datamanager/frame/DeviceWatch.h"
#include "datamanager/panes/PcFolder.h"
#include "tests/support/hostile_tree.h"
#include "tests/support/temp_dir.h"

namespace velor::datadeck {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Names(const PcListModel& m) {
  std::vector<std::string> out;
  for (const PcRow& r : m.rows()) out.push_back(r.name);
  return out;
}

class PcPanesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f : {"x.txt", "x.desktop", ".hidden.txt", "photo.jpeg", "PHOTO.Jpg", "song.mp3", "b.png"})
      dir_.Write(std::string("pc/") + f, "data");
    dir_.Write("pc/game/Info.tgc", "g");
    dir_.Write("pc/maps/readme.txt", "m");
    fs::create_directories(dir_ / "pc/.cache");
  }
  testing::TempDir dir_;
};

TEST_F(PcPanesTest, FillListsByFilterWithoutHiddenItemsOrLaunchers) {
  struct Case {
    int filter;
    std::vector<std::string> names;  // folders first, then by name
  };
  const Case cases[] = {
      {kFilterAll, {"game", "maps", "b.png", "photo.jpeg", "PHOTO.Jpg", "song.mp3", "x.txt"}},
      {kFilterPictures, {"game", "maps", "b.png", "PHOTO.Jpg"}},
      {kFilterMusic, {"game", "maps", "song.mp3"}},
      {kFilterGames, {"game"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    PcListModel m;
    m.filter = c.filter;
    ASSERT_TRUE(m.Fill(FolderRef((dir_ / "pc").string())));
    EXPECT_EQ(Names(m), c.names);
  }
}

TEST_F(PcPanesTest, AttributesKeepCommandsOffRootsAndSystemRows) {
  PcListModel m;
  ASSERT_TRUE(m.Fill(FolderRef((dir_ / "pc").string())));
  const PcRow& file = m.rows()[static_cast<size_t>(m.FindByPath((dir_ / "pc/x.txt").string()))];
  EXPECT_EQ(file.attributes & (SFGAO_CANCOPY | SFGAO_CANMOVE | SFGAO_CANRENAME | SFGAO_CANDELETE),
            SFGAO_CANCOPY | SFGAO_CANMOVE | SFGAO_CANRENAME | SFGAO_CANDELETE);
  EXPECT_EQ(file.is_file, 1);
  EXPECT_FALSE(file.type_name.empty());
  for (const PcFolderRef& root : {DesktopRef(), MyComputerRef()})
    EXPECT_EQ(AttributesOf(root) & (SFGAO_CANMOVE | SFGAO_CANRENAME | SFGAO_CANDELETE), 0u);
}

TEST_F(PcPanesTest, SortToggleIsSharedByTheColumnsAndEveryFillStartsAscending) {
  dir_.Write("s/a.txt", std::string(300, 'a'));
  dir_.Write("s/b.txt", std::string(100, 'b'));
  dir_.Write("s/c.txt", std::string(200, 'c'));
  PcListModel m;
  ASSERT_TRUE(m.Fill(FolderRef((dir_ / "s").string())));
  EXPECT_TRUE(m.ColumnClick(1));  // size, ascending
  EXPECT_EQ(Names(m), (std::vector<std::string>{"b.txt", "c.txt", "a.txt"}));
  EXPECT_FALSE(m.ColumnClick(0));  // the next column goes descending
  EXPECT_EQ(Names(m), (std::vector<std::string>{"c.txt", "b.txt", "a.txt"}));
  m.Sort(1, true);  // a sort command leaves the toggle
  EXPECT_EQ(m.sort_toggle(), 1);
  EXPECT_TRUE(m.ColumnClick(0));
  EXPECT_FALSE(m.ColumnClick(0));
  ASSERT_TRUE(m.Fill(m.folder()));
  EXPECT_EQ(m.sort_toggle(), 1);
  EXPECT_EQ(Names(m), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
}

TEST_F(PcPanesTest, StatusLineSumsLargeSelectionsIn64Bits) {
  constexpr uint64_t k3G = 3ull << 30;
  for (const char* f : {"big1.bin", "big2.bin", "big3.bin"}) {
    const fs::path p = dir_ / "big" / f;
    fs::create_directories(p.parent_path());
    std::ofstream(p).close();
    ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(k3G)), 0);  // sparse
  }
  dir_.Write("big/small.txt", std::string(2048, 's'));
  PcListModel m;
  ASSERT_TRUE(m.Fill(FolderRef((dir_ / "big").string())));
  ASSERT_EQ(m.rows().size(), 4u);
  const auto status = [&](int row, std::vector<int> sel) {
    std::string s = *m.StatusText(row, sel);
    // The free space between the slashes depends on the disk.
    const size_t a = s.find(" / 디스크"), b = s.find(" / 선택");
    return s.substr(0, a) + s.substr(b);
  };
  EXPECT_EQ(status(0, {0, 1, 2}), "총 4개 파일 / 선택파일 크기  9.00GB");
  EXPECT_EQ(status(3, {}), "총 4개 파일 / 선택파일 크기  2.00KB");
  EXPECT_EQ(status(-1, {}), "총 4개 파일 / 선택파일 크기  0바이트");
}

TEST(PcFormat, ModificationTimeWithKoreanHalfDays) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(FormatModTime(1700000000), "2023-11-14 오후 10:13");
  EXPECT_EQ(FormatModTime(1699920000), "2023-11-14 오전 12:00");
}

TEST_F(PcPanesTest, VanishedFolderLeavesAnEmptyList) {
  PcListModel m;
  ASSERT_TRUE(m.Fill(FolderRef((dir_ / "pc").string())));
  fs::remove_all(dir_ / "pc");
  EXPECT_FALSE(m.Fill(m.folder()));
  EXPECT_TRUE(m.rows().empty());
  EXPECT_EQ(m.StatusText(0, {}), std::string());
}

TEST_F(PcPanesTest, DriveViewAndTreeFromTheVolumeListHideTheCardRoot) {
  const fs::path card = dir_ / "card", disk = dir_ / "disk";
  fs::create_directories(card / "DCIM");
  fs::create_directories(disk);
  dir_.Write("volumes.ini", text::Format("[volume]\nroot=%s/\nkind=fixed\nlabel=SYS\ntotal=100G\nfree=40G\n"
                                         "[volume]\nroot=%s/\nkind=removable\nlabel=CARD\ntotal=4G\nfree=1G\n",
                                         disk.c_str(), card.c_str()));
  ::setenv("VELOR_VOLUMES", (dir_ / "volumes.ini").c_str(), 1);
  PcListModel m;
  ASSERT_TRUE(m.Fill(MyComputerRef()));
  EXPECT_TRUE(m.drive_view());
  ASSERT_EQ(m.rows().size(), 2u);
  for (const PcRow& r : m.rows()) {
    EXPECT_EQ(r.system_flag, 1) << r.name;  // no key copies a whole disk
    EXPECT_EQ(r.attributes & (SFGAO_CANCOPY | SFGAO_CANMOVE | SFGAO_CANRENAME | SFGAO_CANDELETE), 0u);
  }
  const int c = m.FindByPath(card.string() + "/");
  ASSERT_GE(c, 0);
  EXPECT_EQ(m.rows()[static_cast<size_t>(c)].name, "CARD (" + card.string() + "/)");
  EXPECT_EQ(CellText(m.rows()[static_cast<size_t>(c)], 2, true), "4.00GB");
  EXPECT_EQ(*m.StatusText(c, {c}), "총 2개 파일 / 선택 디스크 여유공간  1.00GB ");
  EXPECT_EQ(m.StatusText(-1, {}), std::nullopt);  // a click on empty space sends nothing

  auto names = [](const std::vector<PcNode>& nodes) {
    std::vector<std::string> out;
    for (const PcNode& n : nodes) out.push_back(n.name);
    return out;
  };
  EXPECT_EQ(names(*EnumerateSubfolders(MyComputerRef(), "-1")),
            (std::vector<std::string>{"SYS (" + disk.string() + "/)", "CARD (" + card.string() + "/)"}));
  EXPECT_EQ(names(*EnumerateSubfolders(MyComputerRef(), card.string() + "/")),
            std::vector<std::string>{"SYS (" + disk.string() + "/)"});
  // The comparison is exact: another spelling stays listed.
  EXPECT_EQ(EnumerateSubfolders(MyComputerRef(), text::ToUpperAscii(card.string()) + "/")->size(), 2u);
  // The card's own tree: only folders, no dot names.
  fs::create_directories(card / ".Trash-0");
  dir_.Write("card/file.txt", "f");
  EXPECT_EQ(names(*EnumerateSubfolders({PcItemKind::kDrive, card.string() + "/"}, "-1")),
            std::vector<std::string>{"DCIM"});
  ::unsetenv("VELOR_VOLUMES");
}

// A link is never listed, on a card or on the PC, to a folder or to a file,
// nor offered in the tree: the copies never follow one, so its row could only
// fail. A path through a card's link that leads off the card is not entered.
TEST_F(PcPanesTest, LinksAreNotListedAndACardsLinkLeadingOffItIsNotEntered) {
  const fs::path card = dir_ / "card", decoy = dir_ / "outside";
  dir_.Write("outside/sub/secret.txt", "the decoy's own");
  fs::create_directories(card / "DCIM");
  fs::create_directory_symlink(decoy, card / "lnk");
  fs::create_directory_symlink("../outside", card / "DCIM/up");
  fs::create_directory_symlink(card / "DCIM", card / "inlink");
  fs::create_directory_symlink(decoy, dir_ / "pc/pclink");
  fs::create_symlink(dir_ / "pc/x.txt", dir_ / "pc/filelink.txt");
  fs::create_symlink(dir_ / "gone", dir_ / "pc/dangling");
  dir_.Write("volumes.ini", text::Format("[volume]\nroot=%s/\nkind=removable\nlabel=CARD\ntotal=4G\nfree=1G\n",
                                         card.c_str()));
  ::setenv("VELOR_VOLUMES", (dir_ / "volumes.ini").c_str(), 1);
  // The PC's own link to the card: the card through it is the same card.
  fs::create_directory_symlink(card, dir_ / "alias");
  PcListModel m;
  ASSERT_TRUE(m.Fill({PcItemKind::kDrive, card.string() + "/"}));
  EXPECT_EQ(Names(m), std::vector<std::string>{"DCIM"});
  for (const fs::path& road : {card, dir_ / "alias"})
    for (const fs::path& p : {road / "lnk", road / "lnk/sub", road / "DCIM/up", road / "DCIM/../lnk/sub"}) {
      SCOPED_TRACE(p.string());
      EXPECT_FALSE(m.Fill(FolderRef(p.string())));
      EXPECT_TRUE(m.rows().empty());
      EXPECT_EQ(EnumerateSubfolders(FolderRef(p.string()), "-1"), std::nullopt);
    }
  ASSERT_TRUE(m.Fill(FolderRef((card / "DCIM").string())));
  EXPECT_TRUE(m.rows().empty());
  ASSERT_TRUE(m.Fill(FolderRef((dir_ / "alias").string())));
  EXPECT_EQ(Names(m), std::vector<std::string>{"DCIM"});
  const auto nodes = EnumerateSubfolders({PcItemKind::kDrive, card.string() + "/"}, "-1");
  ASSERT_TRUE(nodes.has_value());
  std::vector<std::string> tree;
  for (const PcNode& n : *nodes) tree.push_back(n.name);
  EXPECT_EQ(tree, std::vector<std::string>{"DCIM"});
  ASSERT_TRUE(m.Fill(FolderRef((dir_ / "pc").string())));
  for (const char* link : {"pclink", "filelink.txt", "dangling"})
    EXPECT_EQ(m.FindByPath((dir_ / "pc" / link).string()), -1) << link;
  EXPECT_GE(m.FindByPath((dir_ / "pc/x.txt").string()), 0);
  ::unsetenv("VELOR_VOLUMES");
}

// A card folder listed or a file in it renamed while a card folder above it
// is swapped for a link to a PC folder and back, the card named by its own
// path or through a link of the PC to it: no row of the PC folder is
// shown and none of its files is renamed; a rename either renamed the card's
// file or failed.
TEST_F(PcPanesTest, ListingAndRenamingInACardFolderWhoseParentIsSwappedStayOnTheCard) {
  const fs::path card = dir_ / "card", outside = dir_ / "outside";
  const velor::testing::ScopedCardVolume listed(card, dir_ / "volumes.ini");
  constexpr int kFiles = 20, kRounds = 100;
  auto name_of = [](int i) { return text::Format("f%02d.jpg", i); };
  // The folder as the operations name it: through the card's own path, or
  // through a link of the PC to the card (set for each road below).
  fs::path target;
  fs::create_directory_symlink(card, dir_ / "alias");
  std::vector<int> renamed(kFiles);  // each rename's answer
  struct Case {
    const char* what;
    // Runs while the folder is swapped; true when the PC folder showed through.
    std::function<bool()> run;
    // Checks the card once the swaps have stopped.
    std::function<void()> check;
  };
  const Case cases[] = {
      {"listed",
       [&] {
         PcListModel m;
         m.Fill(FolderRef(target.string()));
         for (const PcRow& r : m.rows())
           if (r.name == "pc-only.txt") return true;
         const auto nodes = EnumerateSubfolders(FolderRef(target.string()), "-1");
         if (nodes)
           for (const PcNode& n : *nodes)
             if (n.name == "pc-only") return true;
         return false;
       },
       [] {}},
      {"renamed",
       [&] {
         for (int i = 0; i < kFiles; ++i) {
           const auto to = RenameTarget(target / name_of(i), "g" + std::to_string(i));
           renamed[static_cast<size_t>(i)] = to ? RenameNoReplace(target / name_of(i), *to) : EINVAL;
         }
         return false;
       },
       [&] {
         for (int i = 0; i < kFiles; ++i) {
           const bool done = renamed[static_cast<size_t>(i)] == 0;
           EXPECT_EQ(fs::exists(target / ("g" + std::to_string(i) + ".jpg")), done) << name_of(i);
           EXPECT_EQ(fs::exists(target / name_of(i)), !done) << name_of(i);
         }
       }},
  };
  for (const Case& c : cases) for (const fs::path& road : {card, dir_ / "alias"}) {
    int escapes = 0;
    target = road / "a/dst";
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(std::string(c.what) + " through " + road.string() + ", round " + std::to_string(round));
      for (const fs::path& p : {card, outside}) fs::remove_all(p);
      for (int i = 0; i < kFiles; ++i) {
        dir_.Write(fs::relative(card / "a/dst" / name_of(i), dir_.path()).string(), "the card's");
        dir_.Write((fs::path("outside/dst") / name_of(i)).string(), "the PC's own");
      }
      dir_.Write("outside/dst/pc-only.txt", "the PC's own");
      fs::create_directories(outside / "dst/pc-only");
      const std::string before = velor::testing::TreeSnapshot(outside);
      velor::testing::FolderSwapper swapper(card / "a", outside);
      const bool shown = c.run();
      swapper.Stop();
      escapes += shown || velor::testing::TreeSnapshot(outside) != before;
      c.check();
    }
    EXPECT_EQ(escapes, 0) << c.what << " through " << road.filename()
                          << ": rounds that reached the PC folder behind the link, of " << kRounds;
    std::printf("%s through %s: %d escapes in %d rounds\n", c.what, road.filename().c_str(), escapes, kRounds);
  }
}

TEST_F(PcPanesTest, DesktopHoldsMyComputerMyDocumentsAndDesktopFolders) {
  const char* old_home = std::getenv("HOME");
  const std::string saved = old_home ? old_home : "";
  ::setenv("HOME", (dir_ / "home").c_str(), 1);
  fs::create_directories(dir_ / "home/Desktop/Projects");
  dir_.Write("home/Desktop/app.desktop", "[Desktop Entry]\n");
  dir_.Write("home/Desktop/note.txt", "n");
  PcListModel m;
  ASSERT_TRUE(m.Fill(DesktopRef()));
  const std::vector<std::string> listed = Names(m);
  const std::set<std::string> got(listed.begin(), listed.end());
  EXPECT_EQ(got, (std::set<std::string>{kNameMyComputer, kNameMyDocuments, "Projects", "note.txt"}));
  std::vector<std::string> tree;
  const auto nodes = EnumerateSubfolders(DesktopRef(), "-1");
  ASSERT_TRUE(nodes.has_value());
  for (const PcNode& n : *nodes) tree.push_back(n.name);
  EXPECT_EQ(tree, (std::vector<std::string>{kNameMyComputer, kNameMyDocuments, "Projects"}));
  ::setenv("HOME", saved.c_str(), 1);
}

// The desktop's status line gives the free space of the file system that
// holds the desktop folder, or the home folder where there is none yet.
TEST_F(PcPanesTest, TheDesktopsStatusLineGivesTheFreeSpaceOfItsFileSystem) {
  const char* old_home = std::getenv("HOME");
  const std::string saved = old_home ? old_home : "";
  ::setenv("HOME", (dir_ / "home").c_str(), 1);
  fs::create_directories(dir_ / "home");
  dir_.Write("volumes.ini", text::Format("[volume]\nroot=%s/\nkind=fixed\nlabel=HOME\ntotal=100G\nfree=7G\n",
                                         (dir_ / "home").c_str()));
  ::setenv("VELOR_VOLUMES", (dir_ / "volumes.ini").c_str(), 1);
  for (const bool desktop_folder : {false, true}) {
    SCOPED_TRACE(desktop_folder);
    if (desktop_folder) dir_.Write("home/Desktop/note.txt", "n");
    PcListModel m;
    ASSERT_TRUE(m.Fill(DesktopRef()));
    EXPECT_EQ(*m.StatusText(-1, {}), text::Format("총 %zu개 파일 / 디스크 여유공간  7.00GB / 선택파일 크기  0바이트",
                                                  m.rows().size()));
  }
  ::unsetenv("VELOR_VOLUMES");
  ::setenv("HOME", saved.c_str(), 1);
}

TEST_F(PcPanesTest, RenameTakesOneNameKeepsTheExtensionAndNeverReplaces) {
  const fs::path a = dir_.Write("r/a.txt", "a");
  const struct {
    const char* typed;
    const char* result;  // nullptr: refused
  } cases[] = {
      {"b", "b.txt"}, {"b.doc", "b.doc"}, {"", nullptr}, {".", nullptr}, {"..", nullptr}, {"x/b", nullptr},
      {"../b", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const auto t = RenameTarget(a, c.typed);
    if (!c.result) {
      EXPECT_FALSE(t.has_value());
    } else {
      ASSERT_TRUE(t.has_value());
      EXPECT_EQ(*t, dir_ / "r" / c.result);
    }
  }
  dir_.Write("r/b.txt", "b");
  EXPECT_EQ(RenameNoReplace(a, dir_ / "r/b.txt"), EEXIST);
  EXPECT_TRUE(fs::exists(a));
  EXPECT_EQ(RenameNoReplace(a, dir_ / "r/c.txt"), 0);
  EXPECT_TRUE(fs::exists(dir_ / "r/c.txt"));
}

TEST(ShellDispatch, WatchChangesBecomeEventCodesAndActions) {
  const struct {
    FsChange change;
    bool dir;
    uint32_t code;
    ShellAction action;
  } cases[] = {
      {FsChange::kCreate, false, SHCNE_CREATE, ShellAction::kItemChanged},
      {FsChange::kCreate, true, SHCNE_MKDIR, ShellAction::kItemChanged},
      {FsChange::kDelete, false, SHCNE_DELETE, ShellAction::kItemChanged},
      {FsChange::kDelete, true, SHCNE_RMDIR, ShellAction::kItemChanged},
      {FsChange::kRename, false, SHCNE_RENAMEITEM, ShellAction::kItemChanged},
      {FsChange::kRename, true, SHCNE_RENAMEFOLDER, ShellAction::kItemChanged},
      {FsChange::kModify, false, SHCNE_UPDATEITEM, ShellAction::kItemChanged},
      {FsChange::kModify, true, SHCNE_UPDATEDIR, ShellAction::kItemChanged},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShellEventFor(c.change, c.dir), c.code);
    EXPECT_EQ(ShellActionFor(c.code), c.action);
    EXPECT_NE(c.code & kShellEventMask, 0u);
  }
  EXPECT_EQ(ShellActionFor(SHCNE_DRIVEADD), ShellAction::kDriveAdded);
  EXPECT_EQ(ShellActionFor(SHCNE_MEDIAINSERTED), ShellAction::kDriveAdded);
  EXPECT_EQ(ShellActionFor(SHCNE_DRIVEREMOVED), ShellAction::kDriveRemoved);
  EXPECT_EQ(ShellActionFor(SHCNE_MEDIAREMOVED), ShellAction::kDriveRemoved);
  EXPECT_EQ(ShellActionFor(0x4000), ShellAction::kNone);
}

// A stream of notices refreshes once it goes quiet, and at the latest a
// second after its first notice however long it lasts. Quiet is measured by
// the stream's own pace: a bulk copy's notices, a millisecond or less apart,
// are shown soon after the last one; slower ones wait up to the full quiet
// time.
TEST(ShellDispatch, MergedNoticesAreDueWhenQuietOrOnceTheLongestWaitIsOver) {
  constexpr uint64_t kQuiet = NoticeMerge::kQuietMs, kShortest = NoticeMerge::kShortestQuietMs;
  struct Notice {
    uint64_t at;
    uint64_t due_in;
  };
  const std::vector<std::vector<Notice>> streams = {
      {{1000, kQuiet}, {1100, kQuiet}, {1900, 100}, {2000, 0}, {2300, 0}},
      {{1000, kQuiet}, {1000, kShortest}, {1001, kShortest}, {1021, 80}, {1041, 80}, {1400, kQuiet}, {1950, 50}},
  };
  for (const auto& stream : streams) {
    NoticeMerge merge;
    for (const Notice& n : stream) EXPECT_EQ(merge.Noted(n.at), n.due_in) << n.at;
    merge.Flushed();
    EXPECT_EQ(merge.Noted(2400), kQuiet) << "a new stream after the flush";
  }
}

// The device steps on a recording host whose scan finds the handheld when one is plugged in.
class DeviceHost : public IDeviceChangeHost {
 public:
  bool handheld_plugged = false;
  int flag = 0;
  std::vector<std::string> calls;
  void ScanDrives(int plain) override {
    calls.push_back("scan " + std::to_string(plain));
    flag = handheld_plugged ? 1 : 0;
  }
  int ActiveSyncFlag() const override { return flag; }
  void SetActiveSyncFlag(int f) override { flag = f; }
  void Disconnect() override { calls.push_back("disconnect"); }
  void ShowHandheldPair() override { calls.push_back("handheld pair"); }
  void ShowCardPair() override { calls.push_back("card pair"); }
};

TEST(DeviceChange, ArmThenRescanBeforeTheLowerPairIsSwapped) {
  enum Ev { kHandheldArrives, kReaderArrives, kNodesChanged, kCardRemoved, kHandheldRemoved };
  const struct {
    const char* what;
    std::vector<Ev> events;
    std::vector<std::string> calls;
    int flag;
  } cases[] = {
      {"a handheld: arm, then the rescan swaps", {kHandheldArrives, kNodesChanged}, {"scan 1", "handheld pair"}, 1},
      {"a reader arriving in between disarms", {kHandheldArrives, kReaderArrives, kNodesChanged}, {}, 0},
      {"a second nodes-changed does nothing", {kHandheldArrives, kNodesChanged, kNodesChanged},
       {"scan 1", "handheld pair"}, 1},
      {"nodes-changed without an arrival does nothing", {kNodesChanged}, {}, 0},
      {"a card pulled keeps the handheld", {kHandheldArrives, kNodesChanged, kCardRemoved},
       {"scan 1", "handheld pair"}, 1},
      {"the handheld's removal ends its link and the flag follows",
       {kHandheldArrives, kNodesChanged, kHandheldRemoved}, {"scan 1", "handheld pair", "disconnect", "card pair"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceHost host;
    DeviceChangeSteps steps(&host);
    for (Ev e : c.events) {
      switch (e) {
        case kHandheldArrives: host.handheld_plugged = true; steps.OnArrival(true); break;
        case kReaderArrives: steps.OnArrival(false); break;
        case kNodesChanged: steps.OnDevNodesChanged(); break;
        case kCardRemoved: steps.OnRemoveComplete(false); break;
        case kHandheldRemoved: host.handheld_plugged = false; steps.OnRemoveComplete(true); break;
      }
    }
    EXPECT_EQ(host.calls, c.calls);
    EXPECT_EQ(host.flag, c.flag);
  }
}

}  // namespace
}  // namespace velor::datadeck
