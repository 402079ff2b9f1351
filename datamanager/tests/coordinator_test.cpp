// The pane coordinator's routing on recording panes: side commands, copy
// buttons, the PC lists' remembered fills, and the change notices.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "datamanager/engine/FileManager.h"
#include "tests/support/temp_dir.h"

namespace velor::datadeck {
namespace {

using Log = std::vector<std::string>;

// Stands in for a PC list. Commands go to the shared log under the list's name, while questions
// such as HasSelection answer from plain fields and leave no entry, so asking a pane more often
// doesn't change an expected log.
struct PcList : IPcListPane {
  PcList(Log* l, std::string n) : log(l), name(std::move(n)) {}
  void SetFilter(int f) override { log->push_back(name + " filter " + std::to_string(f)); }
  void CommandCopy() override { log->push_back(name + " copy"); }
  void CommandPaste() override { log->push_back(name + " paste"); }
  void CommandDelete() override { log->push_back(name + " delete"); }
  void CommandNewFolder() override { log->push_back(name + " new folder"); }
  void CommandRefresh() override { log->push_back(name + " refresh"); }
  bool HasSelection() const override { return selected; }
  int ShowFolder(const PcFolderFill& f) override {
    log->push_back(name + " show " + f.path);
    return 1;
  }
  bool ShowsItemWithPath(const std::string& p) const override { return shown.count(p) > 0; }
  std::string CurrentFolder() const override { return folder; }
  void SortAscending(int c) override { log->push_back(name + " sort " + std::to_string(c)); }
  void SetViewMode(int m) override { log->push_back(name + " view " + std::to_string(m)); }
  Log* log;
  std::string name, folder;
  std::set<std::string> shown;
  bool selected = true;
};

struct PcTree : IPcTreePane {
  PcTree(Log* l, std::string n) : log(l), name(std::move(n)) {}
  void RefreshFromSelection() override { log->push_back(name + " resync selection"); }
  void RefreshForPath(const std::string& p) override { log->push_back(name + " resync " + p); }
  bool IsPathShown(const std::string& p) const override { return nodes.count(p) > 0; }
  int SelectFolder(const std::string& n, int v) override {
    log->push_back(name + " select " + n + " " + std::to_string(v));
    return 7;
  }
  Log* log;
  std::string name;
  std::set<std::string> nodes;
};

struct DevList : IDeviceListPane {
  explicit DevList(Log* l) : log(l) {}
  void SetFilter(int f) override { log->push_back("dev list filter " + std::to_string(f)); }
  void FillList(const std::string& f) override { log->push_back("dev list fill " + f); }
  void CommandCopy() override { log->push_back("dev list copy"); }
  void CommandPaste() override { log->push_back("dev list paste"); }
  void CommandDelete() override { log->push_back("dev list delete"); }
  void CommandNewFolder() override { log->push_back("dev list new folder"); }
  bool HasSelection() const override { return selected; }
  void SortAscending(int c) override { log->push_back("dev list sort " + std::to_string(c)); }
  Log* log;
  bool selected = true;
};

struct DevTree : IDeviceTreePane {
  explicit DevTree(Log* l) : log(l) {}
  void Refresh() override { log->push_back("dev tree refresh"); }
  std::string GetCurrentPath() const override { return "\\SC\\cur\\"; }
  void SelectChildByName(const std::string& p, const std::string& n) override {
    log->push_back("dev tree select " + p + " " + n);
  }
  void DropChild(const std::string& n) override { log->push_back("dev tree drop " + n); }
  // Compares with one path and ignores the second argument. A case has to set root_child before
  // the tree claims a path, since an empty one matches only an empty path.
  bool IsRootChild(const std::string& p, bool) const override { return p == root_child; }
  Log* log;
  std::string root_child;
};

class CoordinatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fm_.SetUpperPcTree(&upper_tree_);
    fm_.SetUpperPcList(&upper_);
    fm_.SetLowerPcTree(&lower_tree_);
    fm_.SetLowerPcList(&lower_);
    fm_.SetDeviceList(&dev_list_);
    fm_.SetDeviceTree(&dev_tree_);
  }
  void Lower(int handheld, int card) {
    fm_.SetHandheldFlag(handheld);
    fm_.SetCardFlag(card);
  }
  Log log_;
  PcList upper_{&log_, "pc"}, lower_{&log_, "card"};
  PcTree upper_tree_{&log_, "pc tree"}, lower_tree_{&log_, "card tree"};
  DevList dev_list_{&log_};
  DevTree dev_tree_{&log_};
  // Declared last and so destroyed first, while the panes it was given by plain pointer are still
  // there.
  CVELOR_FileManager fm_{nullptr};
};

TEST_F(CoordinatorTest, SideCommandsGoToTheRowThatShows) {
  struct Case {
    int handheld, card, side;
    Log want;
  };
  // Each log is the output of the loop's four calls in a row. With both flags on, side 4 means the
  // handheld's panes and not the card list. There the filter and the refresh each end in a tree
  // refresh and a fill, while delete and new folder give one entry each.
  const Case cases[] = {
      {0, 0, 2, {"pc filter 2", "pc refresh", "pc delete", "pc new folder", "pc refresh"}},
      {0, 0, 4, {}},
      {0, 1, 4, {"card filter 2", "card refresh", "card delete", "card new folder", "card refresh"}},
      {1, 1, 4,
       {"dev list filter 2", "dev tree refresh", "dev list fill \\SC\\cur\\", "dev list delete",
        "dev list new folder", "dev tree refresh", "dev list fill \\SC\\cur\\"}},
      {1, 0, 3, {}},
  };
  for (const Case& c : cases) {
    log_.clear();
    Lower(c.handheld, c.card);
    fm_.SetPaneFilter(2, c.side);
    fm_.DeleteInPane(c.side);
    fm_.NewFolderInPane(c.side);
    fm_.RefreshSide(c.side);
    EXPECT_EQ(log_, c.want) << c.handheld << c.card << c.side;
  }
}

TEST_F(CoordinatorTest, CopyButtonsCopyOneRowAndPasteInTheOtherOnlyWithASelection) {
  struct Case {
    int handheld, card;
    bool pc_selected, lower_selected;
    Log toward_pc, toward_right;
  };
  // Each direction tests its own source: with the card shown and only the lower side selected,
  // toward the PC gives card copy then pc paste, and toward the right gives nothing. Copy has to
  // come first, since paste takes what is on the clipboard.
  const Case cases[] = {
      {1, 0, true, true, {"dev list copy", "pc paste"}, {"pc copy", "dev list paste"}},
      {0, 1, true, true, {"card copy", "pc paste"}, {"pc copy", "card paste"}},
      {0, 0, true, true, {}, {}},
      // No selection in the source: an older cut on the clipboard is never pasted.
      {1, 0, false, false, {}, {}},
      {0, 1, false, true, {"card copy", "pc paste"}, {}},
  };
  for (const Case& c : cases) {
    Lower(c.handheld, c.card);
    upper_.selected = c.pc_selected;
    lower_.selected = dev_list_.selected = c.lower_selected;
    log_.clear();
    fm_.CopyTowardPc();
    EXPECT_EQ(log_, c.toward_pc);
    log_.clear();
    fm_.CopyTowardRight();
    EXPECT_EQ(log_, c.toward_right);
  }
}

TEST_F(CoordinatorTest, PcListsAreFilledAgainFromTheirRememberedFolder) {
  Lower(0, 1);
  // Side 1 fills the upper list and side 3 the card list. A fill for side 2 is turned down with 0,
  // although RefreshPcList below accepts 2.
  EXPECT_EQ(fm_.ShowPcFolder({{}, {}, "/a", 1}, 1), 1);
  EXPECT_EQ(fm_.ShowPcFolder({{}, {}, "/b", 3}, 3), 1);
  EXPECT_EQ(fm_.ShowPcFolder({{}, {}, "/c", 2}, 2), 0);
  log_.clear();
  // upper_.folder is still empty here, so the /a that is shown comes from the fill the coordinator
  // remembered, not from the list.
  fm_.RefreshPcList(2);
  fm_.RefreshPcList(4);  // the card list shows no folder yet: only its tree
  lower_.folder = "/b";
  fm_.RefreshPcList(3);
  EXPECT_EQ(log_, (Log{"pc tree resync selection", "pc show /a", "card tree resync selection",
                       "card tree resync selection", "card show /b"}));
  log_.clear();
  EXPECT_EQ(fm_.SyncTreeToFolder("x", 5, 3), 7);
  EXPECT_EQ(log_, (Log{"card tree select x 5"}));
  log_.clear();
  fm_.Sort(1);
  fm_.SetViewMode(1);
  // With the handheld below, a sort goes to the device list in place of the card list, but a view
  // mode reaches the upper list alone.
  Lower(1, 0);
  fm_.Sort(2);
  fm_.SetViewMode(0);
  EXPECT_EQ(log_, (Log{"pc sort 1", "card sort 1", "pc view 1", "card view 1", "pc sort 2", "dev list sort 2",
                       "pc view 0"}));
}

TEST_F(CoordinatorTest, ChangeNoticesRefreshThePanesThatShowThePath) {
  velor::testing::TempDir dir;
  const std::string folder = (dir / "f").string(), file = (dir / "f/x.txt").string();
  dir.Write("f/x.txt", "x");
  upper_.folder = lower_.folder = (dir / "f").string();
  struct Case {
    const char* what;
    long event;
    std::string path;
    int handheld;
    std::function<void()> arrange;
    Log want;
  };
  // The panes keep their state from case to case: the last two rows arrange nothing and run with
  // the nodes left by the folder-removed case. Moving or inserting a row can therefore change what
  // a later one sees.
  const Case cases[] = {
      {"deleted item the upper list shows", 4, file, 0, [&] { upper_.shown = {file}; lower_.shown = {}; },
       {"pc refresh"}},
      {"deleted item the card list shows", 4, file, 0, [&] { upper_.shown = {}; lower_.shown = {file}; },
       {"card refresh"}},
      {"created item nobody shows yet", 2, file, 0, [&] { upper_.shown = lower_.shown = {}; },
       {"pc refresh", "card refresh"}},
      {"updated file with the handheld below", 0x2000, file, 1, [&] { upper_.shown = {file}; },
       {"pc refresh", "dev list fill \\SC\\cur\\"}},
      {"folder made that neither tree knew", 8, folder + "/new", 0,
       [&] { upper_tree_.nodes = lower_tree_.nodes = {}; },
       {"pc tree resync " + folder + "/new", "pc refresh", "card tree resync " + folder + "/new", "card refresh"}},
      // The card list is refreshed whether or not its tree knew the folder; the
      // upper list only when the upper tree did not.
      {"folder made that both trees knew", 8, folder + "/new", 0,
       [&] { upper_tree_.nodes = lower_tree_.nodes = {folder + "/new"}; }, {"card refresh"}},
      {"folder removed that the trees show", 0x10, folder, 0, [&] { upper_tree_.nodes = lower_tree_.nodes = {folder}; },
       {"pc tree resync " + folder, "pc refresh", "card tree resync " + folder, "card refresh"}},
      {"folder renamed on the handheld's tree", 0x20000, "\\SC\\x", 1, [&] { dev_tree_.root_child = "\\SC\\x"; },
       {"dev tree refresh"}},
      {"folder contents changed", 0x1000, folder, 0, [] {}, {"pc tree resync " + folder, "pc refresh"}},
      {"other event", 0x40, folder, 0, [] {}, {}},
  };
  for (const Case& c : cases) {
    c.arrange();
    log_.clear();
    fm_.OnShellChange(c.path, "", "E:\\", 1, c.event, c.handheld);
    EXPECT_EQ(log_, c.want) << c.what;
  }
  // While a pane renames an item itself, notices are ignored.
  fm_.SetNotifyPause(1);
  log_.clear();
  // The upper list still counts this file as shown since the updated-file case, so the empty log
  // can't be put down to an item that no list shows.
  fm_.OnShellChange(file, "", "", 0, 4, 0);
  EXPECT_TRUE(log_.empty());
}

// A bulk copy gives each file a create, a write and the rename of its
// temporary name: queued, they refresh each concerned pane once, and only
// the pane that shows the changed folder.
TEST_F(CoordinatorTest, QueuedNoticesRefreshEachConcernedPaneOnce) {
  const std::string shown = "/pc/shown", card = "/card/folder", other = "/pc/other";
  // One list's folder ends in a slash and the other's doesn't; the notices have to find both.
  upper_.folder = shown + "/";
  lower_.folder = card;
  struct Notice {
    long event;
    std::string path1, path2;
  };
  std::vector<Notice> bulk_copy, failed_copy;
  for (int i = 0; i < 500; ++i) {
    // For i = 0 the temporary name is .f0.jpg.velor-part-a10000: a dot, the final name, the marker
    // and six characters. Counting from 10000 keeps the tail at six up to a10499.
    const std::string name = "f" + std::to_string(i) + ".jpg", temp = "." + name + ".velor-part-a" + std::to_string(10000 + i);
    // Three notices a file make 1500, and the other folder adds 500, yet one refresh is expected.
    for (const Notice& n : {Notice{2, shown + "/" + temp, ""}, Notice{0x2000, shown + "/" + temp, ""},
                            Notice{1, shown + "/" + temp, shown + "/" + name}})
      bulk_copy.push_back(n);
    for (const Notice& n : {Notice{2, card + "/" + temp, ""}, Notice{4, card + "/" + temp, ""}})
      failed_copy.push_back(n);
    bulk_copy.push_back({2, other + "/" + name, ""});
  }
  // Names near the pattern must still refresh: .notes.velor-part-12345 ends in five characters
  // where the copies' names have six, and .velor-part-abcdef has no file name before the marker.
  // In the last row only the second path lies in a shown folder, so a rename's target counts too.
  const struct {
    const char* what;
    std::vector<Notice> notices;
    Log want;
  } cases[] = {
      {"bulk copy into the upper list's folder, creates in a folder no list shows", bulk_copy, {"pc refresh"}},
      {"a failed copy's temporary files alone", failed_copy, {}},
      {"a user's name that only looks like a temporary one",
       {{2, shown + "/.notes.velor-part-12345", ""}, {2, card + "/.velor-part-abcdef", ""}},
       {"pc refresh", "card refresh"}},
      {"renamed from elsewhere into the card list's folder", {{1, other + "/a.txt", card + "/a.txt"}}, {"card refresh"}},
  };
  for (const auto& c : cases) {
    log_.clear();
    bool waiting = false;
    // Keeps the last call's answer. In the bulk copy that call is a create in a folder no list
    // shows, yet true is expected: the result tells whether a refresh is waiting, not whether this
    // notice asked for one.
    for (const Notice& n : c.notices) waiting = fm_.QueueShellChange(n.path1, n.path2, n.event, 0);
    EXPECT_TRUE(log_.empty()) << c.what << ": refreshed before the flush";
    EXPECT_EQ(waiting, !c.want.empty()) << c.what;
    // The flush must also leave the queue empty, or the failed copy's row would still report the
    // bulk copy's refresh as waiting.
    fm_.FlushShellChanges();
    EXPECT_EQ(log_, c.want) << c.what;
  }
}

// A list that reads its folder again (a paste's own refresh, a new folder
// shown) needs no refresh for the notices queued before: they are in what
// it read. Notices after it still count, and the other list's stay queued.
TEST_F(CoordinatorTest, AListsOwnRefillTakesUpTheNoticesQueuedBeforeIt) {
  const std::string card = "/card/folder", shown = "/pc/shown";
  upper_.folder = shown;
  lower_.folder = card;
  EXPECT_TRUE(fm_.QueueShellChange(card + "/a.txt", "", 2, 0));
  EXPECT_TRUE(fm_.QueueShellChange(shown + "/b.txt", "", 2, 0));
  fm_.RefreshPcList(4);
  log_.clear();
  fm_.FlushShellChanges();
  EXPECT_EQ(log_, Log{"pc refresh"}) << "the card list's queued refresh stays after its own refill";

  EXPECT_TRUE(fm_.QueueShellChange(card + "/a.txt", "", 2, 0));
  // The other way a list is read again: a fill for side 3. a.txt was queued before it and c.txt
  // after it, so the one refresh expected at the end is owed to c.txt.
  EXPECT_EQ(fm_.ShowPcFolder({{}, {}, card, 1}, 3), 1);
  EXPECT_TRUE(fm_.QueueShellChange(card + "/c.txt", "", 2, 0)) << "a notice after the refill";
  log_.clear();
  fm_.FlushShellChanges();
  EXPECT_EQ(log_, Log{"card refresh"});
}

TEST_F(CoordinatorTest, MissingPanesMakeEveryOperationDoNothing) {
  // Both flags are on, so side 4 leads to the handheld's panes, which were never set, just like
  // the upper list. Each call has to cope with the pane it looks for being absent.
  CVELOR_FileManager bare(nullptr);
  bare.SetHandheldFlag(1);
  bare.SetCardFlag(1);
  for (int side : {2, 4}) {
    bare.SetPaneFilter(1, side);
    bare.DeleteInPane(side);
    bare.NewFolderInPane(side);
    bare.RefreshSide(side);
  }
  bare.CopyTowardPc();
  bare.CopyTowardRight();
  bare.RefreshDevicePanes();
  bare.OnShellChange("/x", "", "", 0, 8, 1);
  EXPECT_EQ(bare.ShowPcFolder({{}, {}, "/a", 1}, 1), 0);
  std::vector<std::pair<int, std::string>> status;
  // The callback takes the line before the text, the reverse of SetStatusText. It is set apart
  // from the panes, so status text gets through without them.
  bare.SetStatusWindow([&](int line, const std::string& t) { status.push_back({line, t}); });
  bare.SetStatusText("총 3개 파일", 6);
  EXPECT_EQ(status, (std::vector<std::pair<int, std::string>>{{6, "총 3개 파일"}}));
}

}  // namespace
}  // namespace velor::datadeck
