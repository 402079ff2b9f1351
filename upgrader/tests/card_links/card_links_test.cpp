// The steps that delete, empty, make, write or mark files on a card, run
// against a card whose folder leads to a folder of the PC: a link planted
// there before the step, or the real folder swapped for such a link and back
// by a thread while the step runs over and over. Whatever the step answers,
// the PC's folder keeps every file, byte and mode, and gains nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "common/device/CardMarker.h"
#include "common/device/FileManager.h"
#include "common/device/StateFiles.h"
#include "common/device/tests/run_fixture.h"
#include "common/platform/confined.h"
#include "common/platform/files.h"
#include "common/platform/volumes.h"
#include "tests/support/hostile_tree.h"
#include "upgrader/jobs/CardBackup.h"
#include "upgrader/jobs/FileDownloadProc.h"
#include "upgrader/pages/CompleteModel.h"
#include "upgrader/tests/jobs_fixture.h"

namespace velor::testing {
namespace {

namespace fs = std::filesystem;
using upgrader::jobs_test::RunFixture;
using upgrader::jobs_test::ZipEntry;

enum class Attack { kPlanted, kSwapped };

const char* AttackName(Attack a) { return a == Attack::kPlanted ? "a link on the card" : "a folder swapped"; }

// A file of the PC's folder, with its mode.
void WritePcFile(const fs::path& p, const std::string& bytes, mode_t mode) {
  fs::create_directories(p.parent_path());
  fs::remove(p);
  std::ofstream(p, std::ios::binary) << bytes;
  ASSERT_EQ(::chmod(p.c_str(), mode), 0);
}

// A file made in the card's real folder, reached by its descriptor (the
// folder may stand aside under another name while the link is at its own).
void WriteAt(int dir_fd, const char* name, const std::string& bytes, mode_t mode) {
  ::unlinkat(dir_fd, name, 0);
  const platform::UniqueFd fd(::openat(dir_fd, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  ASSERT_GE(fd.get(), 0) << name;
  ASSERT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::fchmod(fd.get(), mode);
}

// The many names of a folder the jobs empty: each removal is one more
// moment for a swapped folder to be reached by name.
constexpr int kDataFiles = 40;
std::string DataName(int i) { return "trip" + std::to_string(i) + ".dat"; }
std::string DataFolder(int i) { return "day" + std::to_string(i); }

// The PC folder a card's link leads to: files of the names the steps use,
// some read-only, some writable, and folders of their own.
void MakeVictim(const fs::path& pc) {
  fs::remove_all(pc);
  WritePcFile(pc / "a.dat", "the PC's own a.dat", 0644);
  WritePcFile(pc / "f.txt", "the PC's own f.txt", 0644);
  WritePcFile(pc / "Manager.xml", "the PC's own read-only document", 0444);
  for (int i = 0; i < kDataFiles; ++i) {
    WritePcFile(pc / DataName(i), "the PC's own trip", 0644);
    WritePcFile(pc / DataFolder(i) / "1.rec", "the PC's own record", 0644);
  }
}

// Runs a step against its card folder under an attack: `folder` is made a
// link to `pc` (planted), or swapped for one while `step` runs `rounds`
// times; `prepare` fills the real folder (its descriptor) before each round.
void UnderAttack(Attack attack, const fs::path& folder, const fs::path& pc, int rounds,
                 const std::function<void(int folder_fd)>& prepare, const std::function<void()>& step) {
  MakeVictim(pc);
  const std::string before = TreeSnapshot(pc);
  fs::remove_all(folder);
  fs::create_directories(folder);
  const platform::UniqueFd real(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(real.get(), 0);
  if (attack == Attack::kPlanted) {
    prepare(real.get());
    fs::rename(folder, folder.string() + ".moved");
    fs::create_directory_symlink(pc, folder);
    step();
  } else {
    FolderSwapper swapper(folder, pc);
    for (int i = 0; i < rounds; ++i) {
      prepare(real.get());
      step();
    }
    swapper.Stop();
    EXPECT_GT(swapper.swaps(), 0);
  }
  EXPECT_EQ(TreeSnapshot(pc), before);
}

// ---- the steps of a run on a selected card ----

class CardLinksTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    flags_.stop = &stop_;
    flags_.message_open = &message_open_;
    flags_.download_failed = &download_failed_;
    flags_.unpacking = &unpacking_;
    flags_.sleep = [](int) {};
  }

  // The restore of one backed-up file, card/sub/f.txt, that the card had
  // read-only: its backup copy carries the mark.
  int32_t RestoreOnce() {
    const fs::path backup = dir_ / "pc/Backup/B1";
    if (!fs::exists(backup / "f.txt")) {
      WritePcFile(backup / "f.txt", "restored bytes", 0444);
      const uint8_t marks = platform::kAttrReadOnly;
      ::setxattr((backup / "f.txt").c_str(), "user.velor.attributes", &marks, 1, 0);
    }
    setup_ = _SETUPINFO{};
    setup_.BackupFolder = backup.string();
    _SETUPINFO_BACKUP e;
    e.FileName = "f.txt";
    e.FilePath = card_ + "sub/f.txt";
    e.BackupPath = (backup / "f.txt").string();
    e.FileSize = 14;
    e.bBackup = 1;
    setup_.backup.push_back(e);
    setup_.TotBackupCnt = 1;
    stop_ = 0;
    upgrader::CardStepsConfig c;
    c.setup = &setup_;
    c.flags = flags_;
    c.card = upgrader::CardIdentity{card_, "", ""};
    c.retry_pause_ms = 0;
    c.restore_end_pause_ms = 0;
    c.collect_error_files = false;
    upgrader::CCardSteps steps(std::move(c), {}, nullptr);
    return steps.RunCardRestore();
  }

  _SETUPINFO setup_;
  std::atomic<int32_t> stop_{0}, message_open_{0}, download_failed_{0}, unpacking_{0};
  upgrader::RunFlags flags_;
};

TEST_F(CardLinksTest, NoStepOnTheCardReachesThePcThroughALink) {
  const fs::path pc = dir_ / "pc_folder";
  struct Case {
    const char* step;
    const char* folder;  // below the card, the one that leads to the PC
    std::function<void(int folder_fd)> prepare;
    std::function<void()> run;
  };
  _SETUPINFO_DN item;
  _SETUPINFO_INST inst;
  inst.SrcName = extract_ + "/maps/a.dat";
  item.install.push_back(inst);
  const Case cases[] = {
      {"an item's card files removed", "maps", [](int fd) { WriteAt(fd, "a.dat", "card a.dat", 0644); },
       [&] { info().DeleteItemFiles(item, 0); }},
      {"the device mark written", "velor3d", [](int) {}, [] { upgrader::WriteDeviceMarkOnCard(); }},
      {"the restore's marks given", "sub", [](int) {}, [&] { RestoreOnce(); }},
      {"the state document copied to the card", "velor3d/Mapdata",
       [](int fd) { WriteAt(fd, "Manager.xml", "card document", 0444); }, [] { CopyStateToCard(); }},
  };
  ASSERT_EQ(SaveRunProgress(), 1);  // the PC's document the card gets a copy of
  fs::create_directories(card_ + "velor3d");
  for (const Case& c : cases) {
    for (const Attack attack : {Attack::kPlanted, Attack::kSwapped}) {
      SCOPED_TRACE(std::string(c.step) + ", " + AttackName(attack));
      UnderAttack(attack, card_ + c.folder, pc, 300, c.prepare, c.run);
      // The PC's files stay; the card's folder is back as a folder.
      fs::remove_all(card_ + c.folder);
      fs::remove_all(card_ + c.folder + ".moved");
    }
  }
}

// What the steps look at on the card to decide (an item's file already
// installed, a card's file by the marker's rule) is looked at below the
// card's root: a file that the card reaches only through a link to a PC
// folder holding one of the same name and size is not the card's. A card
// root that is a link is not written out as the card.
TEST_F(CardLinksTest, AFileReachedThroughALinkIsNotTheCards) {
  _SETUPINFO_INST inst;
  inst.SrcName = extract_ + "/maps/a.dat";
  inst.Size = 10;
  struct Case {
    const char* what;
    std::function<bool()> counts;
  };
  const Case cases[] = {
      {"an installed item's file",
       [&] { return upgrader::IsInstallEntryPresent(inst, card_ + "maps/a.dat", card_); }},
      {"a card file by the marker's rule", [&] { return CardFileExists(card_, "MAPS/A.DAT"); }},
  };
  const fs::path pc = dir_ / "pc_folder";
  WritePcFile(pc / "a.dat", "0123456789", 0644);
  fs::create_directory_symlink(pc, card_ + "maps");
  for (const Case& c : cases) EXPECT_FALSE(c.counts()) << c.what << " through a link";
  fs::remove(card_ + "maps");
  WritePcFile(card_ + "maps/a.dat", "0123456789", 0644);
  for (const Case& c : cases) EXPECT_TRUE(c.counts()) << c.what << " on the card";

  EXPECT_EQ(upgrader::SyncCardFileSystem(card_), 0);
  fs::create_directory_symlink(card_, dir_ / "card_link");
  EXPECT_NE(upgrader::SyncCardFileSystem((dir_ / "card_link").string()), 0);
}

// A card file that is a hard link to a read-only PC file (a folder card on
// the PC's disk) shares that file's mode: a step that makes a card file
// writable to replace or delete it leaves the PC's file read-only. The card's
// own name may go.
TEST_F(CardLinksTest, ACardFileLinkedToAPcFileLeavesThePcFilesModeAlone) {
  const fs::path pc = dir_ / "pc_folder";
  struct Case {
    const char* step;
    const char* file;  // below the card
    std::function<void()> run;
  };
  const Case cases[] = {
      {"deleted by force", "maps/a.dat", [&] { EXPECT_EQ(ForceDeleteFileBelow(card_, card_ + "maps/a.dat"), 0); }},
      {"the state document copied to the card", "velor3d/Mapdata/Manager.xml", [] { CopyStateToCard(); }},
  };
  ASSERT_EQ(SaveRunProgress(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    WritePcFile(pc / "shared", "the PC's own", 0444);
    const fs::path card_file = card_ + c.file;
    fs::create_directories(card_file.parent_path());
    fs::remove(card_file);
    fs::create_hard_link(pc / "shared", card_file);
    c.run();
    struct stat st {};
    ASSERT_EQ(::stat((pc / "shared").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(platform::ReadFileBounded(pc / "shared", 64), "the PC's own");
  }
}

// The steps work as before on a card without links.
TEST_F(CardLinksTest, OnAPlainCardTheStepsDoTheirWork) {
  _SETUPINFO_DN item;
  _SETUPINFO_INST inst;
  inst.SrcName = extract_ + "/maps/a.dat";
  item.install.push_back(inst);
  MakeFile(card_ + "maps/a.dat");
  info().DeleteItemFiles(item, 0);
  EXPECT_FALSE(fs::exists(card_ + "maps/a.dat"));

  ASSERT_TRUE(upgrader::WriteDeviceMarkOnCard());
  EXPECT_TRUE(fs::is_regular_file(card_ + "velor3d/device.asn"));

  fs::create_directories(card_ + "sub");
  ASSERT_EQ(RestoreOnce(), upgrader::kBackupOk);
  EXPECT_EQ(platform::ReadFileBounded(card_ + "sub/f.txt", 64), "restored bytes");
  EXPECT_TRUE(platform::GetFileAttributes(card_ + "sub/f.txt").value_or(0) & platform::kAttrReadOnly);

  ASSERT_EQ(SaveRunProgress(), 1);
  fs::create_directories(card_ + "velor3d/Mapdata");
  MakeFile(card_ + "velor3d/Mapdata/Manager.xml");
  ::chmod((card_ + "velor3d/Mapdata/Manager.xml").c_str(), 0444);
  EXPECT_EQ(CopyStateToCard(), 1);
  EXPECT_NE(platform::ReadFileBounded(card_ + "velor3d/Mapdata/Manager.xml", 1 << 20).value_or(""), "");
}

// ---- the install jobs ----

// The Android model's data folders emptied as the jobs start, and the
// install's folders made on the card, against a card folder that leads to
// the PC.
TEST(CardLinksJobs, NoJobReachesThePcThroughALink) {
  struct Case {
    const char* step;
    const char* folder;  // below the application root
    bool install;        // a package to install into the folder; else the Android model's clearing
    int rounds;          // while the folder is swapped
  };
  const Case cases[] = {
      {"the data folder emptied", "vcdata_pv/box", false, 20},
      {"the install's folders made", "mapdata", true, 20},
  };
  for (const Case& c : cases) {
    for (const Attack attack : {Attack::kPlanted, Attack::kSwapped}) {
      SCOPED_TRACE(std::string(c.step) + ", " + AttackName(attack));
      RunFixture f;
      const fs::path pc = f.dir() / "pc_folder";
      // Each round is a new run over the same card: the package's item
      // afresh, or the data folder filled again.
      auto prepare = [&](int fd) {
        if (c.install) {
          // Many folders, each made by the install: one more moment each.
          f.setup().download.clear();
          f.setup().DnTotalSize = 0;
          f.setup().InstallSize = 0;
          std::vector<ZipEntry> entries;
          for (int i = 0; i < kDataFiles; ++i) entries.push_back({"road" + std::to_string(i) + "/a.dat", "r", 0, false});
          f.AddPackage("alpha.zip", c.folder, entries);
        } else {
          // A read-only file stays (the system refuses to delete it), and
          // with it the folder.
          WriteAt(fd, "kept.ro", "kept", 0444);
          for (int i = 0; i < kDataFiles; ++i) {
            WriteAt(fd, DataName(i).c_str(), "card trip", 0644);
            ::mkdirat(fd, DataFolder(i).c_str(), 0755);
            const platform::UniqueFd sub(::openat(fd, DataFolder(i).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            WriteAt(sub.get(), "1.rec", "card record", 0644);
          }
        }
        // A run that failed stopped the run's flags: the next starts afresh.
        f.flags().stop = 0;
        f.flags().download_failed = 0;
        f.flags().message_open = 0;
        upgrader::UpgradeConfig extra;
        if (!c.install) extra.model_code = "QUOKKA";
        f.Remake(std::move(extra));
      };
      // A run is a whole flow: fewer rounds than the single steps.
      UnderAttack(attack, f.card() / c.folder, pc, c.rounds, prepare, [&] { (void)f.Run(); });
    }
  }
}

}  // namespace
}  // namespace velor::testing
