// The file engine on real temporary folders and a stand-in handheld through
// the real RAPI layer: pastes in every direction with a recording progress
// window, cancels, confinement of names, full disks, new folders, deletes,
// renames, and the clipboard blocks.
#include <glib.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "common/platform/confined.h"
#include "common/platform/handheld.h"
#include "common/platform/message_target.h"
#include "common/platform/paths.h"
#include "common/platform/text.h"
#include "common/platform/win32_error.h"
#include "datamanager/RapiLibrary.h"
#include "datamanager/engine/DeviceFiles.h"
#include "datamanager/engine/FileManager.h"
#include "datamanager/engine/ShellItemUtil.h"
#include "datamanager/tests/test_handheld.h"
#include "tests/support/hostile_tree.h"
#include "tests/support/temp_dir.h"

namespace velor::datadeck {
namespace {

namespace fs = std::filesystem;
namespace hh = handheld;
using platform::Message;
using platform::RecordingTarget;

std::string Bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file below a folder, as relative path -> bytes.
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::exists(root, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    out[fs::relative(it->path(), root).string() + (it->is_directory() ? "/" : "")] =
        it->is_directory() ? "" : ReadAll(it->path());
  return out;
}

class RecordingPrompt : public IFilePrompt {
 public:
  bool AskYesNo(const std::string& text) override {
    questions.push_back(text);
    return answer;
  }
  void Report(const std::string& text) override { reports.push_back(text); }
  bool answer = true;
  std::vector<std::string> questions, reports;
};

// Steps, ranges and item texts the engine sent; answers 1 to the step whose
// number is cancel_at (1-based).
struct Progress {
  std::shared_ptr<RecordingTarget> target = std::make_shared<RecordingTarget>();
  int cancel_at = 0;
  int steps = 0;
  std::function<void()> on_first_step;  // called once, on the copy's thread
  Progress() {
    target->SetReply([this](const Message& m) -> platform::LRESULT {
      if (m.msg != WM_PROGRESS_STEP) return 0;
      if (++steps == 1 && on_first_step) on_first_step();
      return steps == cancel_at ? 1 : 0;
    });
  }
  uint64_t StepBytes() const {
    uint64_t n = 0;
    for (const Message& m : target->MessagesOf(WM_PROGRESS_STEP)) n += m.wParam;
    return n;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const Message& m : target->MessagesOf(WM_PROGRESS_ITEM_TEXT)) out.push_back(*m.Payload<std::string>());
    return out;
  }
};

class FileEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(testing::CreateTestHandheld(dir_ / "handhelds", quota_), handheld_);
    ASSERT_TRUE(rapi_.Load());
    ASSERT_TRUE(rapi_.Connect());
    fm_.SetClipboard(&clipboard_);
    fm_.SetPrompt(&prompt_);
    fm_.SetDeviceRoot("\\Storage Card\\");
    formats_ = ClipboardFormats::Register();
    // The journal of the handheld's partial files is the test's own.
    ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
  }
  void TearDown() override {
    rapi_.Disconnect();
    ::unsetenv(hh::kHandheldsVariable);
  }

  // A file or folder on the handheld by its handheld path.
  fs::path Dev(const std::string& device_path) { return handheld_ / text::ReplaceAll(device_path.substr(1), "\\", "/"); }
  void PutDev(const std::string& device_path, const std::string& bytes) {
    fs::create_directories(Dev(device_path).parent_path());
    std::ofstream(Dev(device_path), std::ios::binary) << bytes;
  }

  MemoryDataObject DropOf(const std::vector<std::string>& paths, uint32_t effect) {
    MemoryDataObject d;
    d.Set(formats_.hdrop, EncodeUriList(paths));
    d.Set(formats_.drop_effect, EncodeDropEffect(effect));
    return d;
  }
  MemoryDataObject GroupOf(const std::string& base, const std::vector<std::pair<std::string, bool>>& sel, int type) {
    MemoryDataObject d;
    auto block = BuildDeviceBlock(base, ExpandDeviceSelection(rapi_, base, sel), type);
    EXPECT_TRUE(block.has_value());
    d.Set(formats_.hpc_group, block.value_or(""));
    d.Set(formats_.drop_effect, EncodeDropEffect(type == 2 ? kDropEffectMove : kDropEffectCopy));
    return d;
  }
  int Paste(const DataObject& data, const std::string& target, bool handheld, Progress* p, uint32_t effect = 1,
            bool group = false) {
    PasteRequest q;
    q.data = &data;
    q.idlist_format = formats_.idlist;
    q.effect = effect;
    q.target = target;
    q.device_group_format = group ? formats_.hpc_group : 0;
    q.target_on_handheld = handheld;
    q.progress = p ? p->target : nullptr;
    return fm_.PasteData(q);
  }
  // No temporary file of a copy stays anywhere.
  void ExpectNoTemporaries() {
    for (const fs::path& root : {dir_.path()})
      for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        EXPECT_EQ(name.find(".velor-part"), std::string::npos) << it->path();
        EXPECT_FALSE(name.size() > 7 && name[0] == '.' && name[name.size() - 7] == '.') << it->path();
      }
  }

  std::optional<uint64_t> quota_;
  velor::testing::TempDir dir_;
  fs::path handheld_ = dir_ / "handhelds" / "pda";
  RapiLibrary rapi_;
  CVELOR_FileManager fm_{&rapi_};
  MemoryClipboard clipboard_;
  RecordingPrompt prompt_;
  ClipboardFormats formats_;
};

TEST_F(FileEngineTest, PcItemsOntoTheHandheldKeepEachFoldersOwnParentAndReportEveryByte) {
  const std::string a = Bytes(40000, 1), f = Bytes(20000, 2), g = Bytes(16384, 3), h = Bytes(7, 4);
  dir_.Write("pc/one/a.txt", a);
  dir_.Write("pc/one/d/e/f.bin", f);
  dir_.Write("pc/one/d/g.txt", g);
  dir_.Write("pc/two/deep/x/h.txt", h);
  fs::create_directories(Dev("\\Storage Card\\in"));
  Progress p;
  MemoryDataObject drop = DropOf({(dir_ / "pc/one/a.txt").string(), (dir_ / "pc/one/d").string(),
                                  (dir_ / "pc/two/deep/x").string()}, kDropEffectMove);
  EXPECT_EQ(Paste(drop, "\\Storage Card\\in\\", true, &p, kDropEffectMove), 1);
  EXPECT_TRUE(prompt_.reports.empty()) << prompt_.reports.front();

  const std::map<std::string, std::string> want = {
      {"a.txt", a}, {"d/", ""}, {"d/e/", ""}, {"d/e/f.bin", f}, {"d/g.txt", g}, {"x/", ""}, {"x/h.txt", h}};
  EXPECT_EQ(Tree(Dev("\\Storage Card\\in")), want);
  // The bars: the total first, one range per file, steps of at most one block adding up to the total.
  const uint64_t total = a.size() + f.size() + g.size() + h.size();
  ASSERT_EQ(p.target->Count(WM_PROGRESS_RANGE2), 1u);
  EXPECT_EQ(p.target->MessagesOf(WM_PROGRESS_RANGE2)[0].wParam, total);
  EXPECT_EQ(p.target->Count(WM_PROGRESS_RANGE), 4u);
  EXPECT_EQ(p.StepBytes(), total);
  for (const Message& m : p.target->MessagesOf(WM_PROGRESS_STEP)) EXPECT_LE(m.wParam, kCopyBlockBytes);
  EXPECT_EQ(p.target->Count(WM_PROGRESS_STEP), 3u + 2u + 1u + 1u);
  EXPECT_EQ(p.Texts().front(), "a.txt (1/3)");
  // A move onto the handheld copies: the originals stay, the clipboard is emptied.
  EXPECT_EQ(ReadAll(dir_ / "pc/one/a.txt"), a);
  ASSERT_NE(clipboard_.current(), nullptr);
  EXPECT_TRUE(clipboard_.current()->empty());
  ExpectNoTemporaries();
}

TEST_F(FileEngineTest, DeviceGroupCopiedAndMovedIntoAPcFolder) {
  const std::string a = Bytes(50000, 5), b = Bytes(100, 6);
  PutDev("\\Storage Card\\src\\a.bin", a);
  PutDev("\\Storage Card\\src\\sub\\b.txt", b);
  PutDev("\\Storage Card\\src\\left.txt", "stays");
  for (int type : {1, 2}) {
    SCOPED_TRACE(type);
    const fs::path out = dir_ / ("out" + std::to_string(type));
    fs::create_directories(out);
    Progress p;
    MemoryDataObject group = GroupOf("\\Storage Card\\src", {{"a.bin", false}, {"sub", true}}, type);
    Paste(group, out.string(), false, &p, kDropEffectCopy, true);
    EXPECT_EQ(Tree(out), (std::map<std::string, std::string>{{"a.bin", a}, {"sub/", ""}, {"sub/b.txt", b}}));
    EXPECT_EQ(p.target->MessagesOf(WM_PROGRESS_RANGE2).at(0).wParam, a.size() + b.size());
    EXPECT_EQ(p.Texts(), (std::vector<std::string>{"a.bin (1/2)", "b.txt (2/2)"}));
    if (type == 1) {
      EXPECT_TRUE(fs::exists(Dev("\\Storage Card\\src\\sub\\b.txt")));
    } else {
      // The move took the files and their folder, and nothing else.
      EXPECT_FALSE(fs::exists(Dev("\\Storage Card\\src\\a.bin")));
      EXPECT_FALSE(fs::exists(Dev("\\Storage Card\\src\\sub")));
      EXPECT_EQ(ReadAll(Dev("\\Storage Card\\src\\left.txt")), "stays");
    }
  }
  EXPECT_TRUE(prompt_.reports.empty());
  ExpectNoTemporaries();
}

// A cancel at block k: the file being copied does not appear, no later file
// is started, the sources of a move stay, an older target is kept.
TEST_F(FileEngineTest, CancelLeavesNoPartialOrLaterFileAndKeepsSources) {
  const std::string a = Bytes(50000, 7), b = Bytes(30000, 8);
  struct Case {
    const char* what;
    int cancel_at;
  };
  for (const Case& c : {Case{"first block", 1}, Case{"third block", 3}, Case{"first block of the second file", 5}}) {
    SCOPED_TRACE(c.what);
    fs::remove_all(handheld_ / "Storage Card");
    fs::remove_all(dir_ / "pc");
    PutDev("\\Storage Card\\src\\a.bin", a);
    PutDev("\\Storage Card\\src\\b.bin", b);
    PutDev("\\Storage Card\\dst\\a.bin", "older");
    dir_.Write("pc/out/a.bin", "older");

    // Handheld to PC, handheld to handheld (moves), PC to handheld.
    Progress to_pc, within, to_device;
    to_pc.cancel_at = within.cancel_at = to_device.cancel_at = c.cancel_at;
    MemoryDataObject group = GroupOf("\\Storage Card\\src", {{"a.bin", false}, {"b.bin", false}}, 2);
    Paste(group, (dir_ / "pc/out").string(), false, &to_pc, kDropEffectMove, true);
    const bool a_moved = !fs::exists(Dev("\\Storage Card\\src\\a.bin"));
    PutDev("\\Storage Card\\src\\a.bin", a);
    Paste(group, "\\Storage Card\\dst\\", true, &within, kDropEffectMove, true);
    dir_.Write("pc/in/a.bin", a);
    dir_.Write("pc/in/b.bin", b);
    MemoryDataObject drop = DropOf({(dir_ / "pc/in/a.bin").string(), (dir_ / "pc/in/b.bin").string()}, 1);
    fs::create_directories(Dev("\\Storage Card\\dev"));
    PutDev("\\Storage Card\\dev\\a.bin", "older");
    Paste(drop, "\\Storage Card\\dev\\", true, &to_device);

    const bool first_whole = c.cancel_at > 4;  // a.bin is 4 blocks
    for (const auto& [folder, tree] :
         {std::pair{"pc/out", Tree(dir_ / "pc/out")}, std::pair{"dst", Tree(Dev("\\Storage Card\\dst"))},
          std::pair{"dev", Tree(Dev("\\Storage Card\\dev"))}}) {
      SCOPED_TRACE(folder);
      ASSERT_EQ(tree.count("a.bin"), 1u);
      EXPECT_TRUE(tree.at("a.bin") == (first_whole ? a : "older")) << tree.at("a.bin").size() << " bytes";
      EXPECT_EQ(tree.count("b.bin"), 0u);
    }
    // Moves keep their sources, except a file whose copy was whole.
    EXPECT_EQ(a_moved, first_whole);
    EXPECT_EQ(fs::exists(Dev("\\Storage Card\\src\\a.bin")), !first_whole);
    EXPECT_TRUE(ReadAll(Dev("\\Storage Card\\src\\b.bin")) == b);
    EXPECT_EQ(to_pc.steps, c.cancel_at);
    ExpectNoTemporaries();
  }
}

// Names in a group are relative to its folders: nothing is written outside
// the target, nothing read from outside the group's source folder.
TEST_F(FileEngineTest, GroupNamesThatLeaveTheirFolderWriteNothing) {
  PutDev("\\Storage Card\\src\\ok.txt", "ok");
  PutDev("\\Storage Card\\secret.txt", "secret");
  dir_.Write("outside.txt", "mine");
  for (const char* bad : {"..\\x", "/etc/x", "a/../../b", "..\\secret.txt", "\\Storage Card\\secret.txt", "C:\\x",
                          "a\\..\\..\\outside.txt", "."}) {
    SCOPED_TRACE(bad);
    for (uint32_t attrs : {kHpcAttrFile, kHpcAttrFolder}) {
      HpcFileGroup g;
      g.source_folder = "\\Storage Card\\src";
      g.move_flag = 1;
      g.items = {{attrs, bad}, {kHpcAttrFile, "ok.txt"}};
      MemoryDataObject data;
      data.Set(formats_.hpc_group, *BuildHpcFileGroup(g));
      const fs::path out = dir_ / "target" / "in";
      fs::create_directories(out);
      Progress p;
      prompt_.reports.clear();
      Paste(data, out.string(), false, &p, 1, true);
      PutDev("\\Storage Card\\src\\ok.txt", "ok");
      fs::create_directories(Dev("\\Storage Card\\dst"));
      Paste(data, "\\Storage Card\\dst\\", true, &p, 1, true);
      EXPECT_EQ(Tree(dir_ / "target"), (std::map<std::string, std::string>{{"in/", ""}, {"in/ok.txt", "ok"}}));
      EXPECT_EQ(ReadAll(dir_ / "outside.txt"), "mine");
      EXPECT_EQ(ReadAll(Dev("\\Storage Card\\secret.txt")), "secret");
      EXPECT_EQ(Tree(Dev("\\Storage Card\\dst")), (std::map<std::string, std::string>{{"ok.txt", "ok"}}));
      EXPECT_EQ(prompt_.reports.size(), 2u);
      // Put the moved file back for the next round.
      fs::remove_all(dir_ / "target");
      fs::remove_all(Dev("\\Storage Card\\dst"));
      PutDev("\\Storage Card\\src\\ok.txt", "ok");
    }
  }
}

// A group's source folder names a folder of the handheld's tree: one with a
// "." or ".." part, a doubled separator or no leading backslash is refused whole, and
// the handheld's description is never reached (a move would have deleted it).
TEST_F(FileEngineTest, GroupSourceFoldersThatLeaveTheHandheldMoveNothing) {
  PutDev("\\Storage Card\\secret.txt", "secret");
  const std::string ini = ReadAll(handheld_ / hh::kDescriptionFile);
  ASSERT_FALSE(ini.empty());
  const struct {
    const char* source;
    const char* item;
  } cases[] = {
      {"\\.", "handheld.ini"},          {"\\.\\", "handheld.ini"},   {"\\\\.", "handheld.ini"},
      {".", "handheld.ini"},             {"", "handheld.ini"},          {"\\.", "Storage Card\\secret.txt"},
      {"\\Storage Card\\..", "handheld.ini"}, {"\\Storage Card\\.", "secret.txt"},
      {"Storage Card", "secret.txt"},    {"\\\\Storage Card", "secret.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " + " + c.item);
    HpcFileGroup g{c.source, 1, {{kHpcAttrFile, c.item}}};
    MemoryDataObject data;
    data.Set(formats_.hpc_group, *BuildHpcFileGroup(g));
    fs::create_directories(dir_ / "target");
    fs::create_directories(Dev("\\Storage Card\\dst"));
    Progress p;
    prompt_.reports.clear();
    Paste(data, (dir_ / "target").string(), false, &p, kDropEffectMove, true);
    Paste(data, "\\Storage Card\\dst\\", true, &p, kDropEffectMove, true);
    EXPECT_TRUE(fs::is_empty(dir_ / "target"));
    EXPECT_TRUE(fs::is_empty(Dev("\\Storage Card\\dst")));
    EXPECT_EQ(ReadAll(handheld_ / hh::kDescriptionFile), ini);
    EXPECT_EQ(ReadAll(Dev("\\Storage Card\\secret.txt")), "secret");
    EXPECT_EQ(prompt_.reports, (std::vector<std::string>(2, "클립보드의 파일 목록을 읽을 수 없습니다.")));
    fs::remove_all(dir_ / "target");
  }
}

// A link inside the PC target folder does not lead a group's files out of it.
TEST_F(FileEngineTest, LinksInThePcTargetDoNotLeadOut) {
  PutDev("\\Storage Card\\src\\link\\x.txt", "x");
  PutDev("\\Storage Card\\src\\y.txt", "y");
  fs::create_directories(dir_ / "target");
  fs::create_directories(dir_ / "elsewhere");
  fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "target" / "link");
  HpcFileGroup g{"\\Storage Card\\src", 0, {{kHpcAttrFolder, "link"}, {kHpcAttrFile, "link\\x.txt"}, {kHpcAttrFile, "y.txt"}}};
  MemoryDataObject data;
  data.Set(formats_.hpc_group, *BuildHpcFileGroup(g));
  Progress p;
  Paste(data, (dir_ / "target").string(), false, &p, 1, true);
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
  EXPECT_EQ(ReadAll(dir_ / "target" / "y.txt"), "y");
  EXPECT_EQ(prompt_.reports.size(), 1u);
}

TEST_F(FileEngineTest, GroupPastedIntoItsOwnFolderLosesNothing) {
  const std::string a = Bytes(20000, 9);
  PutDev("\\Storage Card\\f\\a.bin", a);
  PutDev("\\Storage Card\\f\\sub\\b.txt", "b");
  PutDev("\\Storage Card\\f\\empty\\.keep", "");
  fs::remove(Dev("\\Storage Card\\f\\empty\\.keep"));
  const auto before = Tree(Dev("\\Storage Card\\f"));
  for (int type : {1, 2}) {
    Progress p;
    MemoryDataObject group = GroupOf("\\Storage Card\\f", {{"a.bin", false}, {"sub", true}, {"empty", true}}, type);
    Paste(group, "\\Storage Card\\f\\", true, &p, kDropEffectCopy, true);
    EXPECT_EQ(Tree(Dev("\\Storage Card\\f")), before) << type;
  }
}

// A full disk or the handheld's quota ends a copy: no partial target, the
// older target and the move's source stay, and the failure is reported.
TEST_F(FileEngineTest, PcDiskFillingMidMoveKeepsTheSource) {
  const fs::path small = dir_ / "small";
  fs::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) << "): the full-disk case is not run";
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{small};
  const std::string big = Bytes(200000, 10);
  PutDev("\\Storage Card\\big.bin", big);
  dir_.Write("pc/big2.bin", big);
  Progress p;
  MemoryDataObject group = GroupOf("\\Storage Card", {{"big.bin", false}}, 2);
  Paste(group, small.string(), false, &p, kDropEffectMove, true);
  MemoryDataObject drop = DropOf({(dir_ / "pc/big2.bin").string()}, kDropEffectMove);
  EXPECT_EQ(Paste(drop, small.string(), false, &p, kDropEffectMove), 0);
  EXPECT_EQ(ReadAll(Dev("\\Storage Card\\big.bin")), big);
  EXPECT_EQ(ReadAll(dir_ / "pc/big2.bin"), big);
  EXPECT_TRUE(Tree(small).empty());
  ASSERT_EQ(prompt_.reports.size(), 2u);
  EXPECT_NE(prompt_.reports[0].find("(오류 112)"), std::string::npos) << prompt_.reports[0];
}

class QuotaTest : public FileEngineTest {
 protected:
  QuotaTest() { quota_ = 25000; }
};

TEST_F(QuotaTest, HandheldQuotaKeepsTheOlderTargetAndTheSource) {
  const std::string big = Bytes(40000, 11);
  dir_.Write("pc/a.txt", big);
  PutDev("\\Storage Card\\a.txt", "old");
  Progress p;
  MemoryDataObject drop = DropOf({(dir_ / "pc/a.txt").string()}, kDropEffectMove);
  Paste(drop, "\\Storage Card\\", true, &p, kDropEffectMove);
  EXPECT_EQ(ReadAll(Dev("\\Storage Card\\a.txt")), "old");
  EXPECT_EQ(ReadAll(dir_ / "pc/a.txt"), big);
  ASSERT_EQ(prompt_.reports.size(), 1u);
  EXPECT_NE(prompt_.reports[0].find("(오류 112)"), std::string::npos) << prompt_.reports[0];
  // The clipboard keeps a move that did not finish.
  EXPECT_EQ(clipboard_.sets(), 0);
  ExpectNoTemporaries();
}

TEST_F(FileEngineTest, PcToPcPasteNamesCopiesAsksBeforeReplacingAndNeverCopiesIntoItself) {
  dir_.Write("pc/a.txt", "A");
  dir_.Write("pc/d/x.txt", "X");
  dir_.Write("other/a.txt", "old");
  const std::string a = (dir_ / "pc/a.txt").string(), d = (dir_ / "pc/d").string();

  // Into its own folder: copies under new names.
  MemoryDataObject copy = DropOf({a, d}, kDropEffectCopy);
  EXPECT_EQ(Paste(copy, (dir_ / "pc").string(), false, nullptr), 1);
  EXPECT_EQ(Paste(copy, (dir_ / "pc").string(), false, nullptr), 1);
  EXPECT_EQ(Tree(dir_ / "pc"), (std::map<std::string, std::string>{
                                   {"a.txt", "A"}, {"a - 복사본.txt", "A"}, {"a - 복사본 (2).txt", "A"},
                                   {"d/", ""}, {"d/x.txt", "X"}, {"d - 복사본/", ""}, {"d - 복사본/x.txt", "X"},
                                   {"d - 복사본 (2)/", ""}, {"d - 복사본 (2)/x.txt", "X"}}));
  // Into another folder: asks before replacing; "no" keeps the file.
  MemoryDataObject one = DropOf({a}, kDropEffectCopy);
  prompt_.answer = false;
  Paste(one, (dir_ / "other").string(), false, nullptr);
  EXPECT_EQ(ReadAll(dir_ / "other/a.txt"), "old");
  prompt_.answer = true;
  Paste(one, (dir_ / "other").string(), false, nullptr);
  EXPECT_EQ(ReadAll(dir_ / "other/a.txt"), "A");
  EXPECT_EQ(prompt_.questions.size(), 2u);
  // A folder into itself is refused and reported; nothing is created in it.
  MemoryDataObject self = DropOf({d}, kDropEffectMove);
  EXPECT_EQ(Paste(self, d, false, nullptr, kDropEffectMove), 0);
  EXPECT_EQ(Tree(dir_ / "pc/d"), (std::map<std::string, std::string>{{"x.txt", "X"}}));
  EXPECT_EQ(prompt_.reports.size(), 1u);
  // A move takes the files and empties the clipboard.
  MemoryDataObject move = DropOf({(dir_ / "pc/a - 복사본.txt").string()}, kDropEffectMove);
  EXPECT_EQ(Paste(move, (dir_ / "other").string(), false, nullptr, kDropEffectMove), 1);
  EXPECT_FALSE(fs::exists(dir_ / "pc/a - 복사본.txt"));
  EXPECT_EQ(ReadAll(dir_ / "other/a - 복사본.txt"), "A");
  EXPECT_TRUE(clipboard_.current() && clipboard_.current()->empty());
}

// PC files and folders pasted (copied or moved) into a card folder whose
// links lead out: nothing outside the card changes, whatever the names.
TEST_F(FileEngineTest, PcPastesIntoAFolderWithLinksStayInIt) {
  const auto& names = velor::testing::HostileTree::Names();
  for (size_t i = 0; i < names.size(); ++i) {
    for (uint32_t effect : {kDropEffectCopy, kDropEffectMove}) {
      SCOPED_TRACE(names[i] + (effect == kDropEffectMove ? " moved" : " copied"));
      const std::string at = std::to_string(i) + "_" + std::to_string(effect);
      fs::create_directories(dir_ / ("h" + at));
      velor::testing::HostileTree tree(dir_ / ("h" + at));
      const std::string rel = paths::ToSlashes(names[i]);
      dir_.Write("src" + at + "/" + rel, "pasted");
      const std::string before = tree.Snapshot();
      MemoryDataObject drop = DropOf({(dir_ / ("src" + at) / rel.substr(0, rel.find('/'))).string()}, effect);
      Paste(drop, tree.card().string(), false, nullptr, effect);
      EXPECT_EQ(tree.Snapshot(), before);
    }
  }
}

// A card folder that is a link leading off the card takes no paste or drop,
// copied, moved or as shortcuts, no new folder, no handheld file, and gives
// up none of what it leads to (deleted, moved away, sent to the handheld):
// the decoy it leads to stays as it was and the failure is named. The card
// is the card on every road to it: named by its own path, through a link of
// the PC to it or to one of its folders, or through a second mount of it. A
// link that stays on the card is not followed either.
TEST_F(FileEngineTest, ACardsLinkLeadingOffItTakesAndGivesNothingOnAnyRoadToTheCard) {
  const fs::path card = dir_ / "card", decoy = dir_ / "outside";
  std::vector<fs::path> roads = {card, dir_ / "alias"};
  // Where the test may mount, the card is a file system of its own, also
  // mounted a second time elsewhere: that mount is the card too.
  struct Unmount {
    std::vector<fs::path> at;
    ~Unmount() {
      for (auto it = at.rbegin(); it != at.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    }
  } unmount;
  fs::create_directories(card);
  fs::create_directories(dir_ / "second");
  if (::mount("tmpfs", card.c_str(), "tmpfs", 0, "size=1m") == 0) {
    unmount.at.push_back(card);
    if (::mount(card.c_str(), (dir_ / "second").c_str(), nullptr, MS_BIND, nullptr) == 0) {
      unmount.at.push_back(dir_ / "second");
      roads.push_back(dir_ / "second");
    }
  }
  if (roads.size() == 2) std::printf("no second mount of the card here: its road is not tried\n");
  dir_.Write("outside/keep.txt", "the decoy's own");
  dir_.Write("card/DCIM/x.jpg", "x");
  fs::create_directory_symlink(decoy, card / "lnk");
  fs::create_directory_symlink(card / "DCIM", card / "inlink");
  // The PC's own links to the card and to a folder of it.
  fs::create_directory_symlink(card, dir_ / "alias");
  fs::create_directory_symlink(card / "DCIM", dir_ / "dcim-alias");
  dir_.Write("volumes.ini", text::Format("[volume]\nroot=%s/\nkind=removable\nlabel=CARD\ntotal=4G\nfree=1G\n",
                                         card.c_str()));
  ::setenv("VELOR_VOLUMES", (dir_ / "volumes.ini").c_str(), 1);
  dir_.Write("pc/a.txt", "pasted");
  PutDev("\\Storage Card\\h.txt", "the handheld's");
  auto parent = fm_.shell().PidlFromPath((dir_ / "pc").string());
  ASSERT_TRUE(parent.has_value());
  MemoryDataObject link;
  link.Set(formats_.idlist, EncodeIdListArray(*parent, {ItemIdList{{"a.txt"}}}));
  link.Set(formats_.drop_effect, EncodeDropEffect(kDropEffectLink));
  std::vector<FileDescriptor> virtual_files(1);
  virtual_files[0].name = "v.txt";
  virtual_files[0].size = 3;
  MemoryDataObject dropped;
  dropped.Set(formats_.file_group, *BuildFileGroupDescriptorW(virtual_files));
  dropped.SetFileContents([](size_t, const std::function<bool(std::string_view)>& sink) { return sink("new"); });
  const std::string before = velor::testing::TreeSnapshot(decoy);
  Progress progress;
  for (const fs::path& road : roads) {
    SCOPED_TRACE("through " + road.string());
    for (const std::string target : {"lnk", "lnk/", "lnk/sub", "DCIM/../lnk"}) {
      for (uint32_t effect : {kDropEffectCopy, kDropEffectMove, kDropEffectLink}) {
        SCOPED_TRACE(target + " effect " + std::to_string(effect));
        prompt_.reports.clear();
        MemoryDataObject drop = DropOf({(dir_ / "pc/a.txt").string()}, effect);
        EXPECT_EQ(Paste(effect == kDropEffectLink ? link : drop, (road / target).string(), false, nullptr, effect), 0);
        EXPECT_EQ(velor::testing::TreeSnapshot(decoy), before);
        ASSERT_EQ(prompt_.reports.size(), 1u);
        EXPECT_TRUE(prompt_.reports[0].starts_with(effect == kDropEffectMove ? "다음 항목을 옮기지 못했습니다."
                                                                            : "다음 항목을 복사하지 못했습니다."));
        EXPECT_TRUE(fs::exists(dir_ / "pc/a.txt"));
      }
    }
    const std::string through = (road / "lnk").string(), kept = (road / "lnk/keep.txt").string();
    prompt_.reports.clear();
    EXPECT_EQ(fm_.DropFileGroupToPc(dropped, through), 0);
    EXPECT_EQ(fm_.CopyFromDevice("\\Storage Card\\h.txt", through, "h.txt", progress.target), kErrorAccessDenied);
    EXPECT_TRUE(fm_.CreateFolderIn(through).empty());
    EXPECT_FALSE(fm_.MakeFolder(through, "made"));
    fm_.Delete({kept}, false);
    // What the link leads to is no card file to take away or send.
    MemoryDataObject away = DropOf({kept}, kDropEffectMove);
    EXPECT_EQ(Paste(away, (dir_ / "pc").string(), false, nullptr, kDropEffectMove), 0);
    EXPECT_EQ(fm_.CopyToDevice(kept, "\\Storage Card\\kept.txt", progress.target), kErrorAccessDenied);
    EXPECT_FALSE(fs::exists(Dev("\\Storage Card\\kept.txt")));
    EXPECT_EQ(velor::testing::TreeSnapshot(decoy), before);
    EXPECT_FALSE(fs::exists(dir_ / "pc/keep.txt"));
    EXPECT_GE(prompt_.reports.size(), 4u) << "every refusal is named";
    struct stat st {};
    EXPECT_FALSE(StatPc(kept, &st));
    EXPECT_FALSE(IsPcFolder(through));
    EXPECT_TRUE(LeadsOffItsCard(through));
    EXPECT_TRUE(LeadsOffItsCard(kept));
    const auto kept_item = fm_.shell().PidlFromPath(kept);
    EXPECT_EQ(kept_item ? fm_.shell().GetItemAttributes(*kept_item) : 0u, 0u);
    // A link that stays on the card is not followed either: no link on the
    // card is ever a way for a write.
    prompt_.reports.clear();
    MemoryDataObject drop = DropOf({(dir_ / "pc/a.txt").string()}, kDropEffectCopy);
    EXPECT_EQ(Paste(drop, (road / "inlink").string(), false, nullptr), 0);
    EXPECT_FALSE(fs::exists(card / "DCIM/a.txt"));
  }
  // Through the PC's links, the card's own folders take and give as
  // through the card's path, every file landing on the card.
  std::vector<fs::path> card_folders = {dir_ / "alias/DCIM", dir_ / "dcim-alias"};
  if (roads.size() > 2) card_folders.push_back(roads[2] / "DCIM");
  for (const fs::path& folder : card_folders) {
    SCOPED_TRACE("into " + folder.string());
    prompt_.reports.clear();
    MemoryDataObject drop = DropOf({(dir_ / "pc/a.txt").string()}, kDropEffectCopy);
    EXPECT_EQ(Paste(drop, folder.string(), false, nullptr), 1);
    EXPECT_EQ(dir_.Read("card/DCIM/a.txt"), "pasted");
    EXPECT_EQ(fm_.CreateFolderIn(folder.string()), (folder / "새 폴더").string());
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(card / "DCIM/새 폴더")));
    EXPECT_TRUE(IsPcFolder((folder / "새 폴더").string()));
    fm_.Delete({(folder / "a.txt").string(), (folder / "새 폴더").string()}, false);
    EXPECT_TRUE(prompt_.reports.empty());
    EXPECT_FALSE(fs::exists(card / "DCIM/a.txt"));
    EXPECT_FALSE(fs::exists(card / "DCIM/새 폴더"));
    EXPECT_EQ(fm_.CopyToDevice((folder / "x.jpg").string(), "\\Storage Card\\x.jpg", progress.target), 0);
    EXPECT_EQ(ReadAll(Dev("\\Storage Card\\x.jpg")), "x");
  }
  // The PC's link itself is the PC's: deleting it takes the link, never the
  // card it leads to.
  fm_.Delete({(dir_ / "alias").string(), (dir_ / "dcim-alias").string()}, false);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "alias")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "dcim-alias")));
  EXPECT_EQ(dir_.Read("card/DCIM/x.jpg"), "x");
  ::unsetenv("VELOR_VOLUMES");
}

// A card put in or pulled between two looks at its names is seen by the
// next look: a path on a card just put in is never taken for a PC path (a
// link on it followed), nor a pulled card's path for a card's.
TEST_F(FileEngineTest, ACardPutInOrPulledCountsFromTheNextLook) {
  const fs::path card = dir_ / "card";
  dir_.Write("outside/sub/keep.txt", "the decoy's own");
  dir_.Write("card/DCIM/x.jpg", "x");
  fs::create_directory_symlink(dir_ / "outside", card / "lnk");
  const std::string on_card = text::Format("[volume]\nroot=%s/\nkind=removable\n", card.c_str());
  const std::string pulled = text::Format("[volume]\nroot=%s/\nkind=fixed\n", (dir_ / "pc").c_str());
  dir_.Write("volumes.ini", pulled);
  ::setenv("VELOR_VOLUMES", (dir_ / "volumes.ini").c_str(), 1);
  const std::string through_link = (card / "lnk/sub").string();
  for (const bool in : {false, true, false, true}) {
    SCOPED_TRACE(in ? "card in" : "card out");
    dir_.Write("volumes.ini", in ? on_card : pulled);
    EXPECT_EQ(CardRootOf((card / "DCIM").string()), in ? card.string() + "/" : "");
    EXPECT_EQ(IsPcFolder(through_link), !in);
    EXPECT_EQ(LeadsOffItsCard(through_link), in);
    EXPECT_TRUE(IsPcFolder((card / "DCIM").string()));
  }
  ::unsetenv("VELOR_VOLUMES");
}

// A card folder swapped for a link to a PC folder and back while a paste of
// many files into it runs: nothing outside the card changes, and the paste
// either brought every file onto the card or ends with its failure report.
TEST_F(FileEngineTest, APasteIntoACardFolderSwappedForALinkMeanwhileStaysOnTheCard) {
  const fs::path card = dir_ / "card", outside = dir_ / "outside";
  dir_.Write("outside/keep.txt", "the decoy's own");
  fs::create_directories(card / "DCIM");
  dir_.Write("volumes.ini", text::Format("[volume]\nroot=%s/\nkind=removable\nlabel=CARD\ntotal=4G\nfree=1G\n",
                                         card.c_str()));
  ::setenv("VELOR_VOLUMES", (dir_ / "volumes.ini").c_str(), 1);
  std::set<std::string> expected;
  for (int i = 0; i < 120; ++i) {
    const std::string rel = (i % 2 ? "tree/sub/f" : "tree/f") + std::to_string(i) + ".jpg";
    dir_.Write("pc/" + rel, "photo " + std::to_string(i));
    expected.insert(rel);
  }
  const std::string before = velor::testing::TreeSnapshot(outside);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove_all(card / "DCIM/tree");
    prompt_.reports.clear();
    // The folder the paste makes on the card, swapped as soon as it is there.
    velor::testing::FolderSwapper swapper(card / "DCIM/tree/sub", outside, true);
    MemoryDataObject drop = DropOf({(dir_ / "pc/tree").string()}, kDropEffectCopy);
    const int pasted = Paste(drop, (card / "DCIM").string(), false, nullptr);
    swapper.Stop();
    EXPECT_EQ(velor::testing::TreeSnapshot(outside), before);
    if (pasted == 1) {
      std::set<std::string> got;
      for (const auto& e : fs::recursive_directory_iterator(card / "DCIM"))
        if (e.is_regular_file()) got.insert(fs::relative(e.path(), card / "DCIM").string());
      EXPECT_EQ(got, expected) << "reported pasted, but files are missing";
    } else {
      EXPECT_EQ(pasted, 0);
      EXPECT_EQ(prompt_.reports.size(), 1u);
    }
  }
  ::unsetenv("VELOR_VOLUMES");
}

// A move whose folder on the card is swapped for a link to a PC folder and
// back while it runs, into the card or out of it, the card named by its own
// path or through a link of the PC to it: no file of the PC folder is taken
// and none is put there, no file is lost on the way, and the move either
// ends with every file at its new place or with its failure report.
TEST_F(FileEngineTest, AMoveWhileACardFolderIsSwappedForALinkLeavesThePcFolderAlone) {
  const fs::path card = dir_ / "card", outside = dir_ / "outside";
  dir_.Write("volumes.ini", text::Format("[volume]\nroot=%s/\nkind=removable\nlabel=CARD\ntotal=4G\nfree=1G\n",
                                         card.c_str()));
  ::setenv("VELOR_VOLUMES", (dir_ / "volumes.ini").c_str(), 1);
  constexpr int kFiles = 400;
  auto name_of = [](int i) { return text::Format("f%04d.jpg", i); };
  struct Case {
    const char* what;
    fs::path from;     // the folder moved (its files are kFiles)
    fs::path into;     // the folder pasted into, which holds the moved folder's name already
    fs::path swapped;  // the card's folder swapped for a link to `outside`
    fs::path decoys;   // the PC folder's files of the same names, below outside ("": none)
  };
  const Case cases[] = {
      {"PC files into a card folder", dir_ / "pc/src", card / "dst", card / "dst/src", ""},
      {"card files out of the folder moved", card / "src", dir_ / "pc/dst", card / "src", "."},
      {"card files out of a folder on the way", card / "a/src", dir_ / "pc/dst", card / "a", "src"},
      // The card named through a link of the PC to it is the same card (a
      // move into it: EveryOperationInACardFolderWhoseParentIsSwappedForALinkStaysOnTheCard).
      {"card files out of a folder on the way through a link to the card", dir_ / "alias/a/src", dir_ / "pc/dst",
       card / "a", "src"},
  };
  fs::create_directory_symlink(card, dir_ / "alias");
  for (const Case& c : cases) {
    for (int round = 0; round < 5; ++round) {
      SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round));
      for (const fs::path& p : {card, dir_ / "pc", outside}) fs::remove_all(p);
      fs::create_directories(card);
      fs::create_directories(c.into / "src");
      for (int i = 0; i < kFiles; ++i) {
        dir_.Write(fs::relative(c.from / name_of(i), dir_.path()).string(), "moved " + std::to_string(i));
        if (!c.decoys.empty())
          dir_.Write(fs::relative(outside / c.decoys / name_of(i), dir_.path()).string(), "the PC's own");
      }
      dir_.Write("outside/keep.txt", "the PC's own");
      const std::string before = velor::testing::TreeSnapshot(outside);
      prompt_.reports.clear();
      velor::testing::FolderSwapper swapper(c.swapped, outside);
      MemoryDataObject drop = DropOf({c.from.string()}, kDropEffectMove);
      const int pasted = Paste(drop, c.into.string(), false, nullptr, kDropEffectMove);
      swapper.Stop();
      EXPECT_EQ(velor::testing::TreeSnapshot(outside), before) << "the PC folder behind the link changed";
      int at_target = 0, twice = 0, lost = 0, changed = 0;
      for (int i = 0; i < kFiles; ++i) {
        const bool here = fs::exists(c.from / name_of(i)), there = fs::exists(c.into / "src" / name_of(i));
        twice += here && there;
        lost += !here && !there;
        at_target += there;
        changed += there && dir_.Read(fs::relative(c.into / "src" / name_of(i), dir_.path()).string()) !=
                                "moved " + std::to_string(i);
      }
      EXPECT_EQ(twice, 0) << "files at both places";
      EXPECT_EQ(lost, 0) << "files lost";
      EXPECT_EQ(changed, 0) << "moved files that are not the card's";
      if (pasted == 1) {
        EXPECT_EQ(at_target, kFiles) << "reported moved, but files stayed";
        EXPECT_TRUE(prompt_.reports.empty());
      } else {
        EXPECT_EQ(pasted, 0);
        EXPECT_EQ(prompt_.reports.size(), 1u) << "a move that stopped must say so";
      }
    }
  }
  ::unsetenv("VELOR_VOLUMES");
}

// Every way files and folders reach a card folder (a paste copied or moved,
// another program's dropped files, the handheld's files, new folders, a
// delete) while a card folder above the target is swapped for a link to a
// PC folder and back, the card named by its own path or through a link of
// the PC to it, or while the folder that holds the card's root is swapped
// for a link to a PC folder holding a card folder of its own: the PC folder
// behind the link never changes, and the operation either did all it was
// asked on the card or says it failed. Each road is a test of its own (the
// rounds of all three take long under a sanitizer).
enum class CardRoad { kCardsPath, kPcLinkToTheCard, kFolderAboveTheRootSwapped };
class CardRoadTest : public FileEngineTest, public ::testing::WithParamInterface<CardRoad> {};
INSTANTIATE_TEST_SUITE_P(EveryRoad, CardRoadTest,
                         ::testing::Values(CardRoad::kCardsPath, CardRoad::kPcLinkToTheCard,
                                           CardRoad::kFolderAboveTheRootSwapped),
                         [](const ::testing::TestParamInfo<CardRoad>& info) {
                           switch (info.param) {
                             case CardRoad::kCardsPath: return std::string("ThroughTheCardsPath");
                             case CardRoad::kPcLinkToTheCard: return std::string("ThroughALinkOfThePcToTheCard");
                             case CardRoad::kFolderAboveTheRootSwapped: return std::string("FolderAboveTheRootSwapped");
                           }
                           return std::string();
                         });
TEST_P(CardRoadTest, EveryOperationInACardFolderWhoseParentIsSwappedForALinkStaysOnTheCard) {
  const fs::path card = dir_ / "media/card", outside = dir_ / "outside";
  const velor::testing::ScopedCardVolume listed(card, dir_ / "volumes.ini");
  constexpr int kFiles = 20;
  auto name_of = [](int i) { return text::Format("f%02d.jpg", i); };
  auto body_of = [](int i) { return "the card's " + std::to_string(i); };
  std::vector<std::string> pc_files;
  std::vector<FileDescriptor> virtual_files(kFiles);
  std::vector<std::pair<std::string, bool>> handheld_files;
  for (int i = 0; i < kFiles; ++i) {
    pc_files.push_back((dir_ / "pc/src" / name_of(i)).string());
    virtual_files[static_cast<size_t>(i)].name = name_of(i);
    virtual_files[static_cast<size_t>(i)].size = body_of(i).size();
    PutDev("\\Storage Card\\src\\" + name_of(i), body_of(i));
    handheld_files.push_back({name_of(i), false});
  }
  MemoryDataObject dropped;
  dropped.Set(formats_.file_group, *BuildFileGroupDescriptorW(virtual_files));
  dropped.SetFileContents(
      [&](size_t i, const std::function<bool(std::string_view)>& sink) { return sink(body_of(static_cast<int>(i))); });
  const MemoryDataObject group = GroupOf("\\Storage Card\\src", handheld_files, 1);
  // Whether each of the kFiles holds (every one is asked, as an operation
  // goes on after a failed item).
  auto each = [](const std::function<bool(int)>& holds) {
    bool all = true;
    for (int i = 0; i < kFiles; ++i) all &= holds(i);
    return all;
  };
  auto all_files_at = [&](const fs::path& target) {
    return each([&](int i) {
      return fs::is_regular_file(fs::symlink_status(target / name_of(i))) && ReadAll(target / name_of(i)) == body_of(i);
    });
  };
  auto paste = [&](const fs::path& target, uint32_t effect) {
    MemoryDataObject drop = DropOf(pc_files, effect);
    return Paste(drop, target.string(), false, nullptr, effect) == 1;
  };
  struct Case {
    const char* what;
    // Rounds enough for the old escapes through the link to show (each
    // round is one race, won by the link only now and then).
    int rounds;
    const char* target;  // below the card; "a" is the folder swapped
    // Runs the operation; true when it says it did all it was asked.
    std::function<bool(const fs::path& target)> run;
    // Whether all it was asked is done on the card.
    std::function<bool(const fs::path& target)> done;
  };
  const Case cases[] = {
      {"PC files copied", 100, "a/dst", [&](const fs::path& t) { return paste(t, kDropEffectCopy); }, all_files_at},
      {"PC files copied two folders below", 100, "a/b/dst", [&](const fs::path& t) { return paste(t, kDropEffectCopy); },
       all_files_at},
      {"PC files moved", 100, "a/dst", [&](const fs::path& t) { return paste(t, kDropEffectMove); },
       [&](const fs::path& t) { return all_files_at(t) && fs::is_empty(dir_ / "pc/src"); }},
      {"another program's files dropped", 50, "a/dst",
       [&](const fs::path& t) { return fm_.DropFileGroupToPc(dropped, t.string()) == 1; }, all_files_at},
      {"the handheld's files pasted", 20, "a/dst",
       [&](const fs::path& t) {
         Progress p;
         Paste(group, t.string(), false, &p, kDropEffectCopy, true);
         return prompt_.reports.empty();
       },
       all_files_at},
      {"shortcuts made", 50, "a/dst",
       [&](const fs::path& t) {
         const auto parent = fm_.shell().PidlFromPath((dir_ / "pc/src").string());
         if (!parent) return false;
         std::vector<ItemIdList> items;
         for (int i = 0; i < kFiles; ++i) items.push_back(ItemIdList{{name_of(i)}});
         MemoryDataObject link;
         link.Set(formats_.idlist, EncodeIdListArray(*parent, items));
         link.Set(formats_.drop_effect, EncodeDropEffect(kDropEffectLink));
         Paste(link, t.string(), false, nullptr, kDropEffectLink);
         return prompt_.reports.empty();
       },
       [&](const fs::path& t) {
         return each([&](int i) { return fs::is_regular_file(t / (name_of(i) + "의 바로 가기.desktop")); });
       }},
      {"new folders", 20, "a/dst",
       [&](const fs::path& t) { return each([&](int) { return !fm_.CreateFolderIn(t.string()).empty(); }); },
       [&](const fs::path& t) {
         return each([&](int i) {
           return fs::is_directory(t / (i == 0 ? std::string("새 폴더") : text::Format("새 폴더 (%d)", i)));
         });
       }},
      {"named folders", 40, "a/dst",
       [&](const fs::path& t) { return each([&](int i) { return fm_.MakeFolder(t.string(), name_of(i) + ".d"); }); },
       [&](const fs::path& t) { return each([&](int i) { return fs::is_directory(t / (name_of(i) + ".d")); }); }},
      {"files deleted", 60, "a/dst",
       [&](const fs::path& t) {
         std::vector<std::string> paths;
         for (int i = 0; i < kFiles; ++i) paths.push_back((t / name_of(i)).string());
         fm_.Delete(paths, false);
         return prompt_.reports.empty();
       },
       [&](const fs::path& t) { return fs::is_empty(t); }},
  };
  prompt_.answer = true;
  struct Way {
    const char* what;
    fs::path road;     // the card as the operation names it
    fs::path swapped;  // swapped for a link to `outside`
    fs::path a_on_pc;  // the PC folder that card/a is while the link stands
  };
  const Way ways[] = {
      {"through the card's path", card, card / "a", outside},
      {"through a link of the PC to the card", dir_ / "alias", card / "a", outside},
      {"with the folder holding the card's root swapped", card, dir_ / "media", outside / "card/a"},
  };
  const Way& way = ways[static_cast<int>(GetParam())];
  fs::create_directories(card);
  fs::create_directory_symlink(card, dir_ / "alias");
  for (const Case& c : cases) {
    int escapes = 0, false_successes = 0;
    for (int round = 0; round < c.rounds; ++round) {
      SCOPED_TRACE(std::string(c.what) + " " + way.what + ", round " + std::to_string(round));
      const bool deletes = std::string(c.what) == "files deleted", moves = std::string(c.what) == "PC files moved";
      for (const fs::path& p : {card, outside}) fs::remove_all(p);
      const fs::path target = card / c.target;
      fs::create_directories(target);
      fs::create_directories(way.a_on_pc / "b/dst");
      // The PC folder behind the link: for a delete, the same names to take.
      for (int i = 0; i < kFiles; ++i) {
        if (deletes) {
          dir_.Write(fs::relative(target / name_of(i), dir_.path()).string(), "x");
          dir_.Write(fs::relative(way.a_on_pc / "dst" / name_of(i), dir_.path()).string(), "the PC's own");
        }
        // A move takes its sources away: they are made again.
        if (moves || round == 0)
          dir_.Write(fs::relative(fs::path(pc_files[static_cast<size_t>(i)]), dir_.path()).string(), body_of(i));
      }
      fs::create_directories(way.a_on_pc / "dst");
      const std::string before = velor::testing::TreeSnapshot(outside);
      prompt_.reports.clear();
      prompt_.questions.clear();
      velor::testing::FolderSwapper swapper(way.swapped, outside);
      const bool said_done = c.run(way.road / c.target);
      swapper.Stop();
      ASSERT_TRUE(fs::is_directory(fs::symlink_status(card / "a")));
      escapes += velor::testing::TreeSnapshot(outside) != before;
      if (said_done) {
        false_successes += !c.done(target);
      } else if (std::string(c.what) != "named folders") {
        EXPECT_FALSE(prompt_.reports.empty()) << "a failure must be reported";
      }
      // A move loses no file and leaves none twice, whatever its end.
      if (moves)
        for (int i = 0; i < kFiles; ++i)
          EXPECT_NE(fs::exists(dir_ / "pc/src" / name_of(i)), fs::exists(target / name_of(i))) << name_of(i);
    }
    const std::string what = std::string(c.what) + " " + way.what;
    EXPECT_EQ(escapes, 0) << what << ": rounds that changed the PC folder behind the link, of " << c.rounds;
    EXPECT_EQ(false_successes, 0) << what << ": rounds that said done without doing it all, of " << c.rounds;
    std::printf("%s: %d escapes, %d false successes in %d rounds\n", what.c_str(), escapes, false_successes, c.rounds);
  }
}

// A paste with the link effect makes the desktop's launchers: one per item,
// numbered beside an existing one (never replaced), read back by GLib's own
// desktop-entry reader; a handheld target and an item without a disk path get none.
TEST_F(FileEngineTest, ShortcutPasteWritesLaunchersThatTheDesktopReads) {
  dir_.Write("pc/src/a.txt", "A");
  dir_.Write("pc/src/d/x", "X");
  dir_.Write("pc/src/odd\nname", "N");
  fs::create_directories(dir_ / "pc/links");
  auto parent = fm_.shell().PidlFromPath((dir_ / "pc/src").string());
  ASSERT_TRUE(parent.has_value());
  MemoryDataObject link;
  link.Set(formats_.idlist, EncodeIdListArray(*parent, {ItemIdList{{"a.txt"}}, ItemIdList{{"d"}}, ItemIdList{{"odd\nname"}}}));
  link.Set(formats_.drop_effect, EncodeDropEffect(kDropEffectLink));
  EXPECT_EQ(Paste(link, (dir_ / "pc/links").string(), false, nullptr, kDropEffectLink), 0);
  EXPECT_EQ(Paste(link, (dir_ / "pc/links").string(), false, nullptr, kDropEffectLink), 0);
  EXPECT_TRUE(prompt_.reports.empty());

  struct Want {
    const char* file;
    std::string name, target;
  };
  const Want wants[] = {
      {"a.txt의 바로 가기.desktop", "a.txt", (dir_ / "pc/src/a.txt").string()},
      {"a.txt의 바로 가기 (2).desktop", "a.txt", (dir_ / "pc/src/a.txt").string()},
      {"d의 바로 가기.desktop", "d", (dir_ / "pc/src/d").string()},
      {"odd\nname의 바로 가기 (2).desktop", "odd\nname", (dir_ / "pc/src/odd\nname").string()},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.file);
    const fs::path file = dir_ / "pc/links" / w.file;
    ASSERT_TRUE(fs::exists(file));
    GKeyFile* kf = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(kf, file.c_str(), G_KEY_FILE_NONE, nullptr));
    auto value = [&](const char* key) {
      gchar* v = g_key_file_get_string(kf, "Desktop Entry", key, nullptr);
      std::string out = v ? v : "";
      g_free(v);
      return out;
    };
    EXPECT_EQ(value("Type"), "Link");
    EXPECT_EQ(value("Name"), w.name);
    gchar* path = g_filename_from_uri(value("URL").c_str(), nullptr, nullptr);
    EXPECT_EQ(path ? std::string(path) : std::string(), w.target);
    g_free(path);
    g_key_file_free(kf);
  }
  EXPECT_EQ(Tree(dir_ / "pc/links").size(), 6u);

  // A handheld target gets nothing; My Computer has no path a link could name.
  fs::create_directories(Dev("\\Storage Card\\in"));
  EXPECT_EQ(Paste(link, "\\Storage Card\\in\\", true, nullptr, kDropEffectLink), 0);
  EXPECT_TRUE(fs::is_empty(Dev("\\Storage Card\\in")));
  MemoryDataObject computer;
  computer.Set(formats_.idlist, EncodeIdListArray(ItemIdList{}, {ItemIdList{{kIdComputer}}}));
  Paste(computer, (dir_ / "pc/links").string(), false, nullptr, kDropEffectLink);
  EXPECT_EQ(prompt_.reports.size(), 1u);
  EXPECT_EQ(Tree(dir_ / "pc/links").size(), 6u);
}

// Virtual files dropped on a PC pane: folders made, files whole, the user
// asked before a file is replaced, names that would leave the folder refused,
// and a file whose contents cannot be had ends the drop leaving nothing of itself.
TEST_F(FileEngineTest, VirtualFilesDroppedOnAPcFolder) {
  const std::string big = Bytes(100 * 1024 + 3, 21), small = Bytes(10, 22);
  const fs::path out = dir_ / "pc/out";
  dir_.Write("pc/out/top.txt", "old");
  std::vector<FileDescriptor> files(7);
  files[0].attributes = 0x10, files[0].name = "d";
  files[1].name = "d\\big.bin", files[1].size = big.size();
  files[2].name = "top.txt";
  files[3].name = "..\\escape.txt";
  files[4].name = "\\etc\\x";
  files[5].name = "broken.bin";
  files[6].name = "after.txt";
  const std::vector<std::string> bodies = {"", big, small, "e", "x", "", "never"};
  std::vector<size_t> asked;
  MemoryDataObject drop;
  drop.Set(formats_.file_group, *BuildFileGroupDescriptorW(files));
  drop.SetFileContents([&](size_t i, const std::function<bool(std::string_view)>& sink) {
    asked.push_back(i);
    if (i == 5) return sink("half a file") && false;  // the handheld fails in the middle
    // In pieces, as the handheld's reads come.
    for (size_t at = 0; at < bodies[i].size(); at += 4096)
      if (!sink(std::string_view(bodies[i]).substr(at, 4096))) return false;
    return true;
  });

  prompt_.answer = false;
  EXPECT_EQ(fm_.DropFileGroupToPc(drop, out.string()), 0);
  EXPECT_EQ(Tree(out), (std::map<std::string, std::string>{{"d/", ""}, {"d/big.bin", big}, {"top.txt", "old"}}));
  EXPECT_EQ(asked, (std::vector<size_t>{1, 5}));  // "no" reads nothing; nothing after the broken file
  ASSERT_EQ(prompt_.questions.size(), 1u);
  EXPECT_NE(prompt_.questions[0].find("top.txt"), std::string::npos);
  ASSERT_EQ(prompt_.reports.size(), 1u);
  for (const char* name : {"..\\escape.txt", "\\etc\\x", "broken.bin"})
    EXPECT_NE(prompt_.reports[0].find(name), std::string::npos) << name;
  EXPECT_FALSE(fs::exists(dir_ / "pc/escape.txt"));
  ExpectNoTemporaries();

  prompt_.answer = true;
  files.resize(3);
  drop.Set(formats_.file_group, *BuildFileGroupDescriptorW(files));
  EXPECT_EQ(fm_.DropFileGroupToPc(drop, out.string()), 1);
  EXPECT_EQ(ReadAll(out / "top.txt"), small);
  // A block that is not a descriptor writes nothing and says so.
  drop.Set(formats_.file_group, std::string("\x05\0\0\0", 4));
  EXPECT_EQ(fm_.DropFileGroupToPc(drop, out.string()), 0);
  EXPECT_EQ(prompt_.reports.size(), 2u);
  ExpectNoTemporaries();
}

// Files dropped from the desktop: copies that ask before replacing; the
// folder they lie in already takes nothing; the tree's drop stops at a folder.
TEST_F(FileEngineTest, FilesDroppedOnAPcFolder) {
  dir_.Write("pc/a.txt", "A");
  dir_.Write("pc/d/x.txt", "X");
  dir_.Write("pc/z.txt", "Z");
  dir_.Write("to/a.txt", "old");
  const std::vector<std::string> paths = {(dir_ / "pc/a.txt").string(), (dir_ / "pc/d").string(),
                                          (dir_ / "pc/z.txt").string()};
  prompt_.answer = false;
  EXPECT_EQ(fm_.DropFilesToPc(paths, (dir_ / "to").string(), true), 1);
  EXPECT_EQ(Tree(dir_ / "to"), (std::map<std::string, std::string>{{"a.txt", "old"}}));
  prompt_.answer = true;
  EXPECT_EQ(fm_.DropFilesToPc(paths, (dir_ / "to").string(), false), 1);
  EXPECT_EQ(Tree(dir_ / "to"), (std::map<std::string, std::string>{
                                   {"a.txt", "A"}, {"d/", ""}, {"d/x.txt", "X"}, {"z.txt", "Z"}}));
  EXPECT_EQ(prompt_.questions.size(), 2u);
  // Onto their own folder: nothing is copied, no copy names appear.
  EXPECT_EQ(fm_.DropFilesToPc(paths, (dir_ / "pc").string(), false), 0);
  EXPECT_EQ(fm_.DropFilesToPc(paths, (dir_ / "pc/").string(), false), 0);
  EXPECT_EQ(Tree(dir_ / "pc").size(), 4u);
  EXPECT_TRUE(prompt_.reports.empty());
}

// Handheld files written for the desktop (a drag to its file manager, a file
// opened there): whole, in their folders, nothing of a file that fails.
TEST_F(FileEngineTest, HandheldEntriesRenderIntoAPcFolder) {
  const std::string a = Bytes(40000, 31), b = Bytes(5, 32);
  PutDev("\\Storage Card\\m\\a.bin", a);
  PutDev("\\Storage Card\\m\\sub\\b.txt", b);
  const auto entries = ExpandDeviceSelection(rapi_, "\\Storage Card\\m", {{"a.bin", false}, {"sub", true}});
  const fs::path out = dir_ / "export";
  fs::create_directories(out);
  EXPECT_EQ(RenderDeviceEntriesTo(rapi_, entries, out), 0);
  EXPECT_EQ(Tree(out), (std::map<std::string, std::string>{{"a.bin", a}, {"sub/", ""}, {"sub/b.txt", b}}));

  struct Case {
    const char* what;
    DeviceEntry entry;
  } cases[] = {
      {"missing", {"gone.bin", "\\Storage Card\\m\\gone.bin", false, 0}},
      {"leaves", {"..\\up.bin", "\\Storage Card\\m\\a.bin", false, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path bad = dir_ / (std::string("bad-") + c.what);
    fs::create_directories(bad);
    EXPECT_NE(RenderDeviceEntriesTo(rapi_, {c.entry}, bad), 0);
    EXPECT_TRUE(fs::is_empty(bad));
  }
  EXPECT_FALSE(fs::exists(dir_ / "up.bin"));
}

// A copy killed mid-file, or whose card was pulled, leaves its partial file
// under a hidden name that nobody holds: the folder's next listing, or the
// next paste into it, removes it however young it is; a partial a copy still
// holds stays, and so does a user's file that only looks like one.
TEST_F(FileEngineTest, ListingOrPastingIntoAFolderRemovesPartialFilesOfDeadCopies) {
  fs::create_directories(dir_ / "pc");
  std::ofstream(dir_ / "pc/new.txt") << "new";
  for (const bool by_paste : {false, true}) {
    SCOPED_TRACE(by_paste ? "a paste into the folder" : "the folder listed");
    const fs::path card = dir_ / (by_paste ? "card2" : "card") / "DCIM";
    fs::create_directories(card);
    const struct {
      const char* name;
      int age_s;
      bool held;
      bool removed;
    } files[] = {
        {".REC_0001.mp4.velor-part-Ab12Cd", 7200, false, true},
        {".REC_0002.mp4.velor-part-Zz9900", 0, false, true},  // its copy was killed a moment ago
        {".REC_0007.mp4.velor-part-Hh0000", 0, true, false},  // a copy still writes it
        {".REC_0003.mp4.velor-part-Ab12C", 7200, false, false},
        {".REC_0004.mp4.velor-part-Ab12Cd7", 7200, false, false},
        {".velor-part-Ab12Cd", 7200, false, false},
        {"REC_0005.mp4.velor-part-Ab12Cd", 7200, false, false},
        {".REC_0006.mp4.Ab12Cd", 7200, false, false},
    };
    std::vector<int> holders;  // a live copy's hold on its partial
    for (const auto& f : files) {
      std::ofstream(card / f.name) << "partial";
      const struct timespec t[2] = {{::time(nullptr) - f.age_s, 0}, {::time(nullptr) - f.age_s, 0}};
      ::utimensat(AT_FDCWD, (card / f.name).c_str(), t, 0);
      if (!f.held) continue;
      holders.push_back(::open((card / f.name).c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_EQ(::flock(holders.back(), LOCK_EX | LOCK_NB), 0);
    }
    if (by_paste) {
      Paste(DropOf({(dir_ / "pc/new.txt").string()}, kDropEffectCopy), card.string(), false, nullptr);
      EXPECT_TRUE(fs::exists(card / "new.txt"));
    } else {
      PcFolderFill fill;
      fill.path = card.string();
      fm_.ShowPcFolder(fill, 3);
    }
    for (const auto& f : files) EXPECT_EQ(fs::exists(card / f.name), !f.removed) << f.name;
    for (int fd : holders) ::close(fd);
  }
}

// A copy into a PC folder shows nothing under the target's name until the
// file is whole: a file that replaces an older one is written under a partial
// name that the folder's sweeper and the change notices know as the copy's
// own, held while it is written (so that the sweeper leaves it however old);
// a new name may get no partial name at all. A cancel leaves the older file
// whole (or nothing), and a whole copy from the PC keeps its source's
// permission bits (whatever the umask) and time.
TEST_F(FileEngineTest, CopiesIntoAPcFolderShowOnlyTheirOwnHeldPartialUntilWhole) {
  const std::string data = Bytes(50000, 12);
  PutDev("\\Storage Card\\src\\a.bin", data);
  dir_.Write("pc/src/a.bin", data);
  ::chmod((dir_ / "pc/src/a.bin").c_str(), 0664);
  const struct timespec old_time[2] = {{1500000000, 0}, {1500000000, 0}};
  ::utimensat(AT_FDCWD, (dir_ / "pc/src/a.bin").c_str(), old_time, 0);
  const struct RestoreUmask {
    mode_t mask;
    ~RestoreUmask() { ::umask(mask); }
  } restore_umask{::umask(022)};
  const struct {
    const char* what;
    bool from_handheld, older;
  } cases[] = {{"from the handheld over an older file", true, true},
               {"from the handheld to a new name", true, false},
               {"from the PC over an older file", false, true},
               {"from the PC to a new name", false, false}};
  // What a folder shows: names and sizes (a failure then lists a stray
  // partial file without its bytes).
  auto sizes = [](const fs::path& folder) {
    std::map<std::string, uintmax_t> out;
    for (const auto& e : fs::directory_iterator(folder)) out[e.path().filename().string()] = e.file_size();
    return out;
  };
  int folder = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path out = dir_ / "pc" / ("out" + std::to_string(folder++));
    fs::create_directories(out);
    if (c.older) dir_.Write(fs::relative(out / "a.bin", dir_.path()).string(), "older");
    const std::map<std::string, uintmax_t> before = sizes(out);
    MemoryDataObject data_object = c.from_handheld ? GroupOf("\\Storage Card\\src", {{"a.bin", false}}, 1)
                                                   : DropOf({(dir_ / "pc/src/a.bin").string()}, kDropEffectCopy);
    std::vector<std::string> partials;
    std::map<std::string, uintmax_t> shown;
    bool held = true;
    Progress p;
    p.cancel_at = 2;
    p.on_first_step = [&] {
      EXPECT_EQ(platform::RemoveStalePartials(out, [](const std::string& n) { return IsOwnPcTemporaryName(n); }, 0), 0);
      for (const auto& e : fs::directory_iterator(out)) {
        const std::string name = e.path().filename().string();
        if (!IsOwnPcTemporaryName(name)) {
          shown[name] = e.file_size();
          continue;
        }
        partials.push_back(name);
        const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
        held = held && fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (fd >= 0) ::close(fd);
      }
    };
    Paste(data_object, out.string(), false, &p, kDropEffectCopy, c.from_handheld);
    ASSERT_EQ(p.steps, 2);
    EXPECT_EQ(shown, before) << "mid-copy, the folder showed a file of the copy";
    if (c.older) {
      EXPECT_EQ(partials.size(), 1u) << "the replacement's partial file";
    } else {
      EXPECT_LE(partials.size(), 1u);
    }
    EXPECT_TRUE(held) << "a partial file was not held while written";
    EXPECT_EQ(sizes(out), before) << "the cancel left something";
    if (c.older) {
      EXPECT_EQ(ReadAll(out / "a.bin"), "older");
    }

    Progress whole;
    Paste(data_object, out.string(), false, &whole, kDropEffectCopy, c.from_handheld);
    EXPECT_TRUE(ReadAll(out / "a.bin") == data);
    if (!c.from_handheld) {
      struct stat st {};
      ASSERT_EQ(::stat((out / "a.bin").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0664u);
      EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
    }
  }
  ExpectNoTemporaries();
}

// A handheld pulled in the middle of a copy onto it keeps the copy's partial
// file (it could not be removed then): it goes when the handheld is back and
// its panes are shown, and a user's file of such a name stays.
TEST_F(FileEngineTest, APartialFileLeftOnAPulledHandheldGoesWhenItIsBack) {
  dir_.Write("pc/big.bin", Bytes(8 << 20, 41));
  fs::create_directories(Dev("\\Storage Card\\in"));
  PutDev("\\Storage Card\\in\\mine.bin.velor-part", "the user's");
  const fs::path away = dir_ / "handhelds-away";
  Progress p;
  p.on_first_step = [&] { fs::rename(handheld_, away); };
  MemoryDataObject drop = DropOf({(dir_ / "pc/big.bin").string()}, kDropEffectCopy);
  Paste(drop, "\\Storage Card\\in\\", true, &p);
  EXPECT_FALSE(prompt_.reports.empty()) << "the failed copy was reported";
  EXPECT_TRUE(fs::exists(away / "Storage Card/in/big.bin.velor-part")) << "the partial file outlived the pull";

  // Back, and its folder shown again.
  fs::rename(away, handheld_);
  rapi_.Disconnect();
  ASSERT_TRUE(rapi_.Connect());
  fm_.ShowDeviceFolder("\\Storage Card\\in");
  EXPECT_FALSE(fs::exists(Dev("\\Storage Card\\in\\big.bin.velor-part")));
  EXPECT_FALSE(fs::exists(Dev("\\Storage Card\\in\\big.bin")));
  EXPECT_EQ(ReadAll(Dev("\\Storage Card\\in\\mine.bin.velor-part")), "the user's");
}

// A copy onto the handheld killed in the middle of a file, with the program:
// its partial file goes when the handheld's panes of the next start show a
// folder, and a user's file of such a name stays, as do the partial files
// of a copy that still runs.
TEST_F(FileEngineTest, APartialFileOfACopyKilledWithTheProgramGoesAtTheNextStart) {
  dir_.Write("pc/big.bin", Bytes(8 << 20, 42));
  fs::create_directories(Dev("\\Storage Card\\in"));
  PutDev("\\Storage Card\\in\\mine.bin.velor-part", "the user's");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The program, killed at the copy's third block.
    Progress p;
    int steps = 0;
    p.target->SetReply([&](const Message& m) -> platform::LRESULT {
      if (m.msg == WM_PROGRESS_STEP && ++steps == 3) ::raise(SIGKILL);
      return 0;
    });
    MemoryDataObject drop = DropOf({(dir_ / "pc/big.bin").string()}, kDropEffectCopy);
    Paste(drop, "\\Storage Card\\in\\", true, &p);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the copy ended before its kill";
  ASSERT_TRUE(fs::exists(Dev("\\Storage Card\\in\\big.bin.velor-part"))) << "the kill left no partial file";

  // The next start: a copy of its own runs (its partial file stays) while
  // its panes show the folder.
  CVELOR_FileManager next(&rapi_);
  dir_.Write("pc/other.bin", Bytes(1 << 20, 43));
  Progress p;
  bool other_partial_stayed = false;
  p.on_first_step = [&] {
    next.ShowDeviceFolder("\\Storage Card\\in");
    other_partial_stayed = fs::exists(Dev("\\Storage Card\\in\\other.bin.velor-part"));
  };
  MemoryDataObject drop = DropOf({(dir_ / "pc/other.bin").string()}, kDropEffectCopy);
  PasteRequest q;
  q.data = &drop;
  q.target = "\\Storage Card\\in\\";
  q.target_on_handheld = true;
  q.progress = p.target;
  next.PasteData(q);
  EXPECT_TRUE(other_partial_stayed) << "a running copy's partial file was taken";
  EXPECT_FALSE(fs::exists(Dev("\\Storage Card\\in\\big.bin.velor-part")));
  EXPECT_FALSE(fs::exists(Dev("\\Storage Card\\in\\big.bin")));
  EXPECT_EQ(ReadAll(Dev("\\Storage Card\\in\\other.bin")), ReadAll(dir_ / "pc/other.bin"));
  EXPECT_EQ(ReadAll(Dev("\\Storage Card\\in\\mine.bin.velor-part")), "the user's");
  // Shown again: nothing more goes.
  next.ShowDeviceFolder("\\Storage Card\\in");
  EXPECT_EQ(ReadAll(Dev("\\Storage Card\\in\\mine.bin.velor-part")), "the user's");
}

TEST_F(FileEngineTest, NewFoldersTakeTheNextFreeNumber) {
  for (const char* n : {"새 폴더", "새 폴더 (1)", "새 폴더 (2)"}) {
    fs::create_directories(Dev(std::string("\\Storage Card\\") + n));
    fs::create_directories(dir_ / "pc" / n);
  }
  EXPECT_EQ(fm_.CreateDeviceFolder("\\Storage Card\\", true), 1);
  EXPECT_TRUE(fs::is_directory(Dev("\\Storage Card\\새 폴더 (3)")));
  EXPECT_EQ(fm_.CreateFolderIn((dir_ / "pc").string()), (dir_ / "pc/새 폴더 (3)").string());
  EXPECT_TRUE(fs::is_directory(dir_ / "pc/새 폴더 (3)"));
  // A folder that cannot be made is reported, never answered as made.
  EXPECT_EQ(fm_.CreateFolderIn((dir_ / "missing").string()), "");
  EXPECT_EQ(prompt_.reports.size(), 1u);
}

TEST_F(FileEngineTest, DeleteOnTheHandheldTakesNestedFoldersButNeverTheRoot) {
  PutDev("\\Storage Card\\d\\e\\f\\g.txt", "g");
  PutDev("\\Storage Card\\d\\h.txt", "h");
  PutDev("\\Storage Card\\keep.txt", "k");
  EXPECT_EQ(fm_.Delete({"\\Storage Card\\d"}, true), 1);
  EXPECT_FALSE(fs::exists(Dev("\\Storage Card\\d")));
  for (const char* root : {"\\Storage Card\\", "\\Storage Card", "\\"}) {
    fm_.Delete({root}, true);
    EXPECT_EQ(ReadAll(Dev("\\Storage Card\\keep.txt")), "k") << root;
  }
  EXPECT_EQ(prompt_.reports.size(), 3u);
  EXPECT_TRUE(prompt_.questions.empty());  // the handheld's delete asks nothing
  // The PC's asks first.
  dir_.Write("pc/x/y.txt", "y");
  prompt_.answer = false;
  fm_.Delete({(dir_ / "pc/x").string()}, false);
  EXPECT_TRUE(fs::exists(dir_ / "pc/x/y.txt"));
  prompt_.answer = true;
  fm_.Delete({(dir_ / "pc/x").string()}, false);
  EXPECT_FALSE(fs::exists(dir_ / "pc/x"));
  EXPECT_EQ(prompt_.questions.size(), 2u);
}

TEST_F(FileEngineTest, RenameKeepsTheFolderAndTheExtensionAndTakesOneName) {
  PutDev("\\Storage Card\\a\\a.txt", "a");
  const std::string renamed = RenamedDevicePath("\\Storage Card\\a\\a.txt", "b");
  EXPECT_EQ(renamed, "\\Storage Card\\a\\b.txt");
  EXPECT_EQ(fm_.RenameOnDevice("\\Storage Card\\a\\a.txt", renamed), 1);
  EXPECT_EQ(ReadAll(Dev("\\Storage Card\\a\\b.txt")), "a");
  struct Case {
    const char* source;
    const char* edited;
    const char* want;
  };
  for (const Case& c : {Case{"\\SC\\x.doc", "y.txt", "\\SC\\y.txt"}, Case{"\\SC\\folder", "other", "\\SC\\other"},
                        Case{"\\SC\\.profile", "p", "\\SC\\p"}})
    EXPECT_EQ(RenamedDevicePath(c.source, c.edited), c.want) << c.source;
  for (const char* bad : {"c\\d", "..", "x/y", "a:b", ""}) {
    EXPECT_EQ(fm_.RenameOnDevice("\\Storage Card\\a\\b.txt", RenamedDevicePath("\\Storage Card\\a\\b.txt", bad)), 0)
        << bad;
    EXPECT_EQ(ReadAll(Dev("\\Storage Card\\a\\b.txt")), "a") << bad;
  }
  EXPECT_EQ(fm_.RenameOnDevice("\\Storage Card", "\\Storage Card2"), 0);
}

TEST_F(FileEngineTest, FileContentsOfAHundredKibibyteFileRenderWhole) {
  const std::string body = Bytes(100 * 1024, 12);
  PutDev("\\Storage Card\\pic.jpg", body);
  std::string got;
  EXPECT_TRUE(RenderDeviceFile(rapi_, "\\Storage Card\\pic.jpg", [&](std::string_view piece) {
    got.append(piece);
    return true;
  }));
  EXPECT_EQ(got, body);
  EXPECT_FALSE(RenderDeviceFile(rapi_, "\\Storage Card\\missing.jpg", [](std::string_view) { return true; }));
}

TEST_F(FileEngineTest, DeviceFolderRowsFollowTheFilter) {
  PutDev("\\Storage Card\\m\\pic.JPG", "p");
  PutDev("\\Storage Card\\m\\note.txt", "n");
  PutDev("\\Storage Card\\m\\song.mp3", "s");
  fs::create_directories(Dev("\\Storage Card\\m\\sub"));
  auto names = [&](int filter) {
    std::set<std::string> out;
    const auto rows = ReadDeviceFolder(rapi_, "\\Storage Card\\m\\", filter);
    EXPECT_TRUE(rows.has_value());
    if (rows)
      for (const CE_LIST_ITEM& r : *rows) out.insert(r.Name());
    return out;
  };
  EXPECT_EQ(names(kFilterAll), (std::set<std::string>{"pic.JPG", "note.txt", "song.mp3", "sub"}));
  EXPECT_EQ(names(kFilterPictures), (std::set<std::string>{"pic.JPG"}));
  EXPECT_EQ(names(kFilterMusic), (std::set<std::string>{"song.mp3"}));
  EXPECT_EQ(names(kFilterGames), names(kFilterAll));
  EXPECT_EQ(DeviceRootPath(rapi_, "Storage Card"), "\\Storage Card\\");
  EXPECT_EQ(DeviceRootPath(rapi_, ""), "\\");
}

}  // namespace
}  // namespace velor::datadeck
