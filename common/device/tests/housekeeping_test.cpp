// The card's start-up files, pending renames, backup folder names and content
// sizes; hostile names never reach outside the card.
#include <gtest/gtest.h>

#include <functional>

#include "common/device/FileManager.h"
#include "common/device/MapDataValidation.h"
#include "common/device/tests/device_fixture.h"
#include "common/platform/message_target.h"
#include "common/platform/text.h"
#include "common/service/VelorParser.h"
#include "tests/support/hostile_tree.h"

namespace velor::testing {
namespace {

namespace fs = std::filesystem;

class HousekeepingTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    card_ = AddVolume({"card", "removable", "NAVI", 4000, 900});
    _CONNECTED_DEVICE_INFO dev;
    dev.szDriveRoot = card_;
    State().connected_devices.push_back(dev);
    dir_.Write("outside/victim.txt", "keep me");
    State().parser->RecentInstallPath = "\\";
  }
  CAppState& State() { return *CAppState::GetInstance(); }
  CFileManager& Fm() { return *CFileManager::GetInstance(); }
  bool OutsideIntact() const { return dir_.Read("outside/victim.txt") == "keep me"; }
  void WriteRenames(const std::string& rel_root, const std::string& content) {
    dir_.Write("card/" + rel_root + "QLUpdate.cfg", text::Utf8ToUtf16LeBytes(content));
  }
  std::string card_;
};

TEST_F(HousekeepingTest, AutorunTargetAndBatchFiles) {
  dir_.Write("card/AUTORUN.INF", "[AutoRun]\r\nicon=setup.ico\r\n  Open = Setup.exe\r\n");
  dir_.Write("card/SETUP.EXE", "x");
  dir_.Write("card/run.BAT", "x");
  dir_.Write("card/x.bat.txt", "x");
  dir_.Write("card/sub/y.bat", "x");  // not in the root
  EXPECT_EQ(ReadAutorunOpenTarget((dir_ / "card/AUTORUN.INF").string()), "setup.exe");
  EXPECT_EQ(Fm().CheckAutorunFiles(card_), 1);
  EXPECT_FALSE(fs::exists(dir_ / "card/SETUP.EXE"));
  EXPECT_FALSE(fs::exists(dir_ / "card/AUTORUN.INF"));
  EXPECT_TRUE(fs::exists(dir_ / "card/run.BAT"));  // ".bat" is matched with its case
  EXPECT_FALSE(fs::exists(dir_ / "card/x.bat.txt"));
  EXPECT_TRUE(fs::exists(dir_ / "card/sub/y.bat"));
  EXPECT_TRUE(box_->Questions().empty());
}

TEST_F(HousekeepingTest, AutorunOpenTargetReading) {
  struct Case {
    const char* content;
    const char* target;
  };
  const Case cases[] = {
      {"[autorun]\nopen=a.exe\n", "a.exe"},
      {"[autorun]\n\nopen=a.exe\n", ""},          // reading stops at the first empty line
      {"[autorun]\nopen\n", "open"},              // no "=": the whole line
      {"[autorun]\nshellexecute=OPEN.exe b\n", "open.exe b"},
      {"[autorun]\nicon=x.ico\n", ""},
  };
  for (const Case& c : cases) {
    dir_.Write("pc/autorun.inf", c.content);
    EXPECT_EQ(ReadAutorunOpenTarget((dir_ / "pc/autorun.inf").string()), c.target) << c.content;
  }
  EXPECT_EQ(ReadAutorunOpenTarget((dir_ / "pc/missing.inf").string()), "");
}

// A target that starts with a backslash names a file from the card's root.
TEST_F(HousekeepingTest, AutorunTargetsFromTheCardRoot) {
  const struct {
    const char* line;
    const char* file;
  } cases[] = {
      {"open=\\setup.exe", "card/setup.exe"},
      {"open = \\Tools\\Run.exe", "card/TOOLS/run.EXE"},
      {"open=\\\\twice.exe", "card/twice.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    dir_.Write("card/autorun.inf", std::string("[autorun]\r\n") + c.line + "\r\n");
    dir_.Write(c.file, "x");
    EXPECT_EQ(Fm().CheckAutorunFiles(card_), 1);
    EXPECT_FALSE(fs::exists(dir_ / c.file));
    EXPECT_FALSE(fs::exists(dir_ / "card/autorun.inf"));
  }
  EXPECT_TRUE(box_->Questions().empty());
}

TEST_F(HousekeepingTest, HostileAutorunTargetsTouchNothingOutside) {
  const std::string outside = (dir_ / "outside/victim.txt").string();
  const std::string targets[] = {
      "../outside/victim.txt", "..\\outside\\victim.txt", outside, "*.txt", "vic?im.txt", "link/victim.txt",
  };
  fs::create_directory_symlink(dir_ / "outside", dir_ / "card/link");
  for (const std::string& t : targets) {
    SCOPED_TRACE(t);
    dir_.Write("card/autorun.inf", "[autorun]\nopen=" + t + "\n");
    EXPECT_EQ(Fm().CheckAutorunFiles(card_), 1);
    EXPECT_TRUE(OutsideIntact());
    EXPECT_FALSE(fs::exists(dir_ / "card/autorun.inf"));  // the autorun file itself still goes
  }
  EXPECT_TRUE(box_->Questions().empty());
}

TEST_F(HousekeepingTest, UndeletableFileAsksAndNoIsRemembered) {
  dir_.Write("card/autorun.inf", "[autorun]\nopen=Drivers\n");
  fs::create_directories(dir_ / "card/Drivers");  // a folder is never removed as a suspected file
  dir_.Write("card/Drivers/needed.sys", "x");
  dir_.Write("card/go.bat", "x");
  box_->Answer(kMbResultNo);
  EXPECT_EQ(Fm().CheckAutorunFiles(card_), 0);
  ASSERT_EQ(box_->Questions().size(), 1u);
  EXPECT_EQ(box_->Questions()[0].kind, kMbYesNo);
  EXPECT_EQ(box_->Questions()[0].text.rfind("고객님의 PC에 바이러스로 의심되는 파일이", 0), 0u);
  EXPECT_TRUE(fs::exists(dir_ / "card/Drivers/needed.sys"));
  EXPECT_FALSE(fs::exists(dir_ / "card/go.bat"));  // the remaining files were still handled

  dir_.Write("card/autorun.inf", "[autorun]\nopen=Drivers\n");
  EXPECT_EQ(Fm().CheckAutorunFiles(card_), 1);  // "예" goes on
}

TEST_F(HousekeepingTest, PendingRenamesApplied) {
  WriteRenames("", "[RENAME]a.new:a.bin,Sub/b.new:sub/B.BIN");
  dir_.Write("card/a.new", "A2");
  dir_.Write("card/a.bin", "A1");
  dir_.Write("card/SUB/b.new", "B2");  // names on disk differ in case from the list
  dir_.Write("card/SUB/b.bin", "B1");
  ASSERT_TRUE(Fm().ApplyPendingRenames());
  EXPECT_EQ(dir_.Read("card/a.bin"), "A2");
  EXPECT_FALSE(fs::exists(dir_ / "card/a.new"));
  EXPECT_EQ(dir_.Read("card/SUB/b.bin"), "B2");  // replaced, not a second "B.BIN"
  EXPECT_FALSE(fs::exists(dir_ / "card/SUB/B.BIN"));
  EXPECT_FALSE(fs::exists(dir_ / "card/SUB/b.new"));
  EXPECT_FALSE(fs::exists(dir_ / "card/QLUpdate.cfg"));
  EXPECT_FALSE(Fm().ApplyPendingRenames());  // nothing left to read
}

TEST_F(HousekeepingTest, PendingRenamesOddNamesAndTheApplicationRoot) {
  WriteRenames("velor3d/", "[RENAME]a:b:c");
  dir_.Write("card/velor3d/a", "A");
  dir_.Write("card/velor3d/c", "C");
  State().parser->RecentInstallPath = "\\velor3d\\";
  ASSERT_TRUE(Fm().ApplyPendingRenames());
  EXPECT_EQ(dir_.Read("card/velor3d/b"), "A");
  EXPECT_EQ(dir_.Read("card/velor3d/c"), "C");  // no partner, untouched
  EXPECT_FALSE(fs::exists(dir_ / "card/velor3d/QLUpdate.cfg"));
}

// The application root's folders differ in case from the install path the
// service gives: the pending renames are still found and applied.
TEST_F(HousekeepingTest, PendingRenamesBelowARootOfAnotherCase) {
  WriteRenames("NAVI/Velor3D/", "[RENAME]a.new:a.bin");
  dir_.Write("card/NAVI/Velor3D/a.new", "A2");
  State().parser->RecentInstallPath = "\\Navi\\VELOR3D\\";
  ASSERT_TRUE(Fm().ApplyPendingRenames());
  EXPECT_EQ(dir_.Read("card/NAVI/Velor3D/a.bin"), "A2");
  EXPECT_FALSE(fs::exists(dir_ / "card/NAVI/Velor3D/QLUpdate.cfg"));
}

TEST_F(HousekeepingTest, PendingRenamesDiscarded) {
  WriteRenames("", "[RENAME]a.new:a.bin,b.new:b.bin");
  dir_.Write("card/a.new", "x");
  dir_.Write("card/a.bin", "x");
  dir_.Write("card/b.new", "x");
  ASSERT_TRUE(Fm().DiscardPendingRenames());
  EXPECT_FALSE(fs::exists(dir_ / "card/a.bin"));  // the new names go
  EXPECT_TRUE(fs::exists(dir_ / "card/a.new"));
  EXPECT_TRUE(fs::exists(dir_ / "card/b.new"));
  EXPECT_FALSE(fs::exists(dir_ / "card/QLUpdate.cfg"));
}

TEST_F(HousekeepingTest, HostilePendingRenamesAreRefused) {
  const std::string outside = (dir_ / "outside/victim.txt").string();
  fs::create_directory_symlink(dir_ / "outside", dir_ / "card/link");
  dir_.Write("card/payload", "evil");
  dir_.Write("card/folder/inner.txt", "x");
  dir_.Write("card/real.bin", "R");
  WriteRenames("", "[RENAME]payload:../outside/victim.txt,payload:" + outside + ",payload:link/victim.txt,"
                   "*:x,../outside/victim.txt:stolen,folder:moved,payload:folder,real.bin:ok.bin");
  ASSERT_TRUE(Fm().ApplyPendingRenames());
  EXPECT_TRUE(OutsideIntact());
  EXPECT_FALSE(fs::exists(dir_ / "card/stolen"));
  EXPECT_TRUE(fs::is_directory(dir_ / "card/folder"));  // folders are not renamed, nor replaced
  EXPECT_TRUE(fs::exists(dir_ / "card/folder/inner.txt"));
  EXPECT_EQ(dir_.Read("card/payload"), "evil");
  EXPECT_EQ(dir_.Read("card/ok.bin"), "R");  // the harmless pair still happens

  WriteRenames("", "[RENAME]x:../outside/victim.txt,y:link/victim.txt");
  ASSERT_TRUE(Fm().DiscardPendingRenames());
  EXPECT_TRUE(OutsideIntact());
}

// An application root whose path leads through a card link: its pending
// renames and their list are files outside the card, and none is renamed or
// removed.
TEST_F(HousekeepingTest, PendingRenamesBehindALinkedApplicationRootAreRefused) {
  fs::create_directories(dir_ / "outside");
  fs::create_directory_symlink(dir_ / "outside", dir_ / "card/Navi");
  dir_.Write("outside/QLUpdate.cfg", text::Utf8ToUtf16LeBytes("[RENAME]a.new:a.bin"));
  dir_.Write("outside/a.new", "A2");
  State().parser->RecentInstallPath = "\\Navi\\";
  Fm().ApplyPendingRenames();
  EXPECT_TRUE(OutsideIntact());
  EXPECT_EQ(dir_.Read("outside/a.new"), "A2");
  EXPECT_FALSE(fs::exists(dir_ / "outside/a.bin"));
  EXPECT_TRUE(fs::exists(dir_ / "outside/QLUpdate.cfg"));
  Fm().DiscardPendingRenames();
  EXPECT_TRUE(fs::exists(dir_ / "outside/QLUpdate.cfg"));
}

TEST_F(HousekeepingTest, PendingRenameLimits) {
  std::string content = "[RENAME]";
  for (int i = 0; i < 25; ++i) {
    content += (i ? "," : "") + text::Format("f%d:g%d", i, i);
    dir_.Write(text::Format("card/f%d", i), "x");
  }
  WriteRenames("", content);
  ASSERT_TRUE(Fm().ApplyPendingRenames());
  EXPECT_TRUE(fs::exists(dir_ / "card/g19"));
  EXPECT_TRUE(fs::exists(dir_ / "card/f20"));  // entries after the twentieth are not read
}

TEST_F(HousekeepingTest, BackupFolderNames) {
  std::tm t {};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_hour = 9;
  t.tm_min = 7;
  const std::string base = CUserInfo::GetInstance()->GetBackupFolder();
  State().chosen_product.Name = "QN-700";
  State().memory_size_text = "4000";
  const std::string first = Fm().MakeBackupFolderName(&t);
  EXPECT_EQ(first, base + "/QN-700_4000_20263597");
  fs::create_directories(first);
  EXPECT_EQ(Fm().MakeBackupFolderName(&t), first + "(1)");
  fs::create_directories(first + "(1)");
  EXPECT_EQ(Fm().MakeBackupFolderName(&t), first + "(2)");
  // A product name from the service stays one component.
  State().chosen_product.Name = "../../x";
  EXPECT_EQ(fs::path(Fm().MakeBackupFolderName(&t)).parent_path().string(), base);
  EXPECT_FALSE(Fm().MakeBackupFolderName().empty());  // the local time
}

TEST_F(HousekeepingTest, CardContentSize) {
  dir_.Write("card/MapData/a.bin", std::string(10, 'a'));
  dir_.Write("card/MapData/deep/b.bin", std::string(20, 'b'));
  dir_.Write("card/music/c.mp3", std::string(99, 'c'));
  fs::create_directory_symlink(dir_ / "outside", dir_ / "card/MapData/link");
  Fm().ComputeCardContentSize();
  EXPECT_EQ(State().content_size, 30);
  dir_.Write("card/velor3d/v.bin", std::string(5, 'v'));
  dir_.Write("card/gps/g.bin", std::string(7, 'g'));
  dir_.Write("card/velor/x.bin", std::string(1, 'x'));
  Fm().ComputeCardContentSize();
  EXPECT_EQ(State().content_size, 43);
}

// The card's files that the device search and the housekeeping read, look
// at and remove, while a card folder, or the folder that holds the card's
// mount point, is swapped for a link to a PC folder that holds files of the
// same names (another device file, map version, pending renames and
// start-up files) and back, over and over: nothing the
// PC folder holds is taken for the card's, nothing there changes, and what
// answers success did its work on the card.
TEST_F(HousekeepingTest, ACardFolderSwappedForALinkReachesNothingOnThePc) {
  enum Outcome { kPcTaken, kFailed, kCardTaken };
  struct Case {
    const char* what;
    const char* swapped;                                        // below the card; "" for its root
    std::function<void(const fs::path& folder, bool pc)> fill;  // the same names, the card's or the PC's
    std::function<int()> run;                                   // while the folder is swapped
    std::function<Outcome(int result)> judge;                   // once the card is back
  };
  const auto window = std::make_shared<platform::RecordingTarget>();
  const Case cases[] = {
      {"the device search reads the application folder's device file", "v3ds",
       [&](const fs::path& f, bool pc) { WriteDevInfo(f.string(), "", 256, 1, "P8RR", pc ? "PC-700" : "QN-700"); },
       [&] { return State().finder.SearchCard(window); },
       [&](int) {
         Outcome o = kFailed;
         for (const _CONNECTED_DEVICE_INFO& rec : State().finder.Found()) {
           if (rec.strIdentity[3] == "PC-700") return kPcTaken;
           if (rec.strIdentity[3] == "QN-700") o = kCardTaken;
         }
         return o;
       }},
      {"the map version of the card's map data", "velor3d/Mapdata",
       [&](const fs::path& f, bool pc) {
         fs::create_directories(f);
         dir_.Write(fs::relative(f / "mapdatainfo.bin", dir_.path()).string(),
                    text::Utf8ToUtf16LeBytes(pc ? "\uFEFF#9.9.9 KR\r\n" : "\uFEFF#1.2.3 KR\r\n"));
       },
       [&] {
         State().parser->InstallTarget = 2;
         std::string version;
         if (!MapDataReadCardMapVersion(version)) return 0;
         return version == "9.9.9" ? 2 : 1;
       },
       [](int r) { return r == 0 ? kFailed : r == 2 ? kPcTaken : kCardTaken; }},
      {"the pending renames of the application root (the card has none)", "velor3d",
       [&](const fs::path& f, bool pc) {
         fs::create_directories(f);
         if (pc) dir_.Write(fs::relative(f / "QLUpdate.cfg", dir_.path()).string(),
                            text::Utf8ToUtf16LeBytes("[RENAME]a.txt:b.txt"));
       },
       [&] {
         State().parser->RecentInstallPath = "\\velor3d";
         const bool read = Fm().DiscardPendingRenames();
         State().parser->RecentInstallPath = "\\";
         return read ? 1 : 0;
       },
       [](int read) { return read ? kPcTaken : kFailed; }},
      {"the autorun check of the card's root", "",
       [&](const fs::path& f, bool pc) {
         fs::create_directories(f);
         const std::string rel = fs::relative(f, dir_.path()).string();
         dir_.Write(rel + "/Autorun.inf", pc ? "open=other.exe\r\n" : "open=setup.exe\r\n");
         for (const char* name : {"setup.exe", "other.exe", "x.bat"}) dir_.Write(rel + "/" + name, "x");
       },
       [&] { return Fm().CheckAutorunFiles(card_); },
       [&](int result) {
         const fs::path card(card_);
         // The PC's Autorun.inf names other.exe: gone from the card, it was read.
         if (!fs::exists(card / "other.exe")) return kPcTaken;
         if (result == 0) return kFailed;
         for (const char* name : {"Autorun.inf", "setup.exe", "x.bat"})
           if (fs::exists(card / name)) ADD_FAILURE() << name << " stayed on a card reported clean";
         return kCardTaken;
       }},
  };
  box_->AnswerWhen("", kMbResultNo);  // every question: a virus prompt stops the check
  const fs::path pc = dir_ / "pc";
  // The card folder swapped, or the folder that holds the card's mount
  // point (whoever may write there), swapped for a link to a PC folder that
  // holds a card folder of its own.
  for (const bool above_the_root : {false, true}) {
    if (above_the_root) {
      volumes_.clear();
      card_ = AddVolume({"media/card", "removable", "NAVI", 4000, 900});
      State().connected_devices.front().szDriveRoot = card_;
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (above_the_root ? ", the card's mount point's folder swapped" : ""));
      auto below = [&](const fs::path& base) { return *c.swapped ? base / c.swapped : base; };
      const fs::path card = fs::path(card_).parent_path();  // without its closing '/'
      const fs::path folder = below(card), on_pc = above_the_root ? below(pc / "card") : pc;
      int taken[3] = {0, 0, 0}, changed = 0, swaps = 0;
      for (int round = 0; round < 100; ++round) {
        fs::remove_all(pc);
        fs::remove_all(folder);
        fs::create_directories(folder);
        c.fill(on_pc, true);
        c.fill(folder, false);
        const std::string before = TreeSnapshot(pc);
        int result = 0;
        {
          FolderSwapper swapper(above_the_root ? card.parent_path() : folder, pc);
          ASSERT_TRUE(swapper.WaitSwapping());
          result = c.run();
          swapper.Stop();
          swaps += swapper.swaps();
        }
        ++taken[c.judge(result)];
        changed += TreeSnapshot(pc) != before;
      }
      EXPECT_GT(swaps, 0);
      EXPECT_EQ(taken[kPcTaken], 0) << "the PC's file was taken for the card's";
      EXPECT_EQ(changed, 0) << "the PC folder behind the link changed";
      RecordProperty(std::string(c.what) + (above_the_root ? " (above the root)" : ""),
                     std::to_string(taken[kFailed]) + " failed, " + std::to_string(taken[kCardTaken]) + " card's");
    }
  }
  EXPECT_TRUE(OutsideIntact());
}

}  // namespace
}  // namespace velor::testing
