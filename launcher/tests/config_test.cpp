// The settings dialog's rules headless, over fake volumes: which folders may
// be saved (a fixed disk only, the download folder asked first), what a
// refusal puts back, what a save and a reset leave in the settings file,
// the home-page option and one browser per button.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "common/platform/profile.h"
#include "common/service/SuiteSettings.h"
#include "launcher/LauncherContext.h"
#include "launcher/VelorConfig.h"
#include "launcher/tests/launcher_fixture.h"

namespace velor::launcher {
namespace {

namespace fs = std::filesystem;

// Each test runs CVelorConfig and IsFolderOnFixedDisk over four fake volumes inside the temporary
// folder, described by a manifest that VELOR_VOLUMES points to. Tests seed the settings through
// LauncherSettings, act on the dialog's rules, then read the settings file itself through Stored,
// so they check what reached the file and not only what the object returns.
class SettingsDialogRules : public LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    // A hard disk, a card, a share and a memory file system, each a folder.
    for (const char* name : {"disk", "card", "share", "ram"}) fs::create_directories(dir_ / name);
    const fs::path manifest = dir_ / "volumes.txt";
    // The folders must exist by now, since Volume resolves them with fs::canonical, which throws
    // on a missing path. The unnamed stream closes at the end of this statement, so the manifest
    // is complete before the variable names it. "ram" is declared fixed on purpose: only its tmpfs
    // type can rule it out.
    std::ofstream(manifest) << Volume("disk", "fixed", "ext4") << Volume("card", "removable", "vfat")
                            << Volume("share", "remote", "cifs") << Volume("ram", "fixed", "tmpfs");
    setenv("VELOR_VOLUMES", manifest.c_str(), 1);
    // A link on the hard disk that leads onto the card.
    fs::create_directory_symlink(dir_ / "card", dir_ / "disk" / "to-card");
  }
  void TearDown() override {
    // The environment belongs to the whole process, so a variable left set would point later tests
    // at this test's manifest.
    unsetenv("VELOR_VOLUMES");
    LauncherTest::TearDown();
  }
  std::string Volume(const char* name, const char* kind, const char* fs_type) {
    return "[volume]\nroot=" + fs::canonical(dir_ / name).string() + "/\nkind=" + kind + "\nfs=" + fs_type + "\n";
  }
  // Joins text only: nothing is created and ".." stays as typed, so the rules under test have to
  // resolve it themselves.
  std::string At(const char* relative) const { return (dir_ / relative).string(); }
  std::string Stored(const char* section, const char* key) const {
    return platform::profile::GetString(SettingsFile(), section, key, "<none>", 1024);
  }
  // Seeds values that a successful save must empty and a refused one must leave, so either outcome
  // shows.
  void ChooseDevice() {
    for (const char* key : {"MapSize", "MapVersion", "DeviceType"})
      platform::profile::WriteString(SettingsFile(), "DEVICE", key, "old");
  }
  // The messages shown since the given count.
  std::vector<std::string> MessagesSince(size_t count) const {
    std::vector<std::string> texts;
    const auto questions = boxes_->Questions();
    for (size_t i = count; i < questions.size(); ++i) {
      EXPECT_EQ(questions[i].kind, 0);
      texts.push_back(questions[i].text);
    }
    return texts;
  }
};

// The verdict follows where the path really ends, not how it begins: "disk/../card/Download"
// starts with the disk's root yet counts as the card. The folder itself need not exist, as
// "disk/new/deeper" shows.
TEST_F(SettingsDialogRules, OnlyAFolderOnAFixedDiskCounts) {
  const struct {
    const char* name;
    std::string folder;
    bool fixed;
  } cases[] = {
      {"hard disk", At("disk/Velor/Download"), true},
      {"not made yet", At("disk/new/deeper"), true},
      {"card", At("card/Download"), false},
      {"network share", At("share/Download"), false},
      {"memory file system", At("ram/Download"), false},
      {"no volume at all", At("elsewhere/Download"), false},
      {"relative text", "Download", false},
      {"empty text", "", false},
      {"link onto the card", At("disk/to-card/Download"), false},
      {"dots that leave the disk", At("disk/../card/Download"), false},
      {"dots that stay on it", At("card/../disk/Download"), true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsFolderOnFixedDisk(c.folder), c.fixed) << c.name;
}

TEST_F(SettingsDialogRules, SaveStoresBothFoldersOrRefusesWithTheFirstFailingOne) {
  // These differ from both the typed and the stored folders, so the returned value tells which of
  // the three it came from.
  const ConfigFolders opening{At("disk/opening/Download"), At("disk/opening/Backup")};
  const struct {
    const char* name;
    ConfigFolders typed;
    const char* message;  // null: saved
  } cases[] = {
      {"both on cards", {At("card/D"), At("card/B")}, kDownloadFolderRefusedText},
      {"backup on a card", {At("disk/D"), At("card/B")}, kBackupFolderRefusedText},
      {"download without a volume", {"D", At("disk/B")}, kDownloadFolderRefusedText},
      {"both on the disk", {At("disk/D"), At("disk/B")}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The message box host lives through all the cases, so each round counts only the messages
    // after this point.
    const size_t asked = boxes_->Questions().size();
    LauncherSettings().SetDownloadFolder("before-D");
    LauncherSettings().SetBackupFolder("before-B");
    ChooseDevice();
    CVelorConfig config(LauncherSettings());
    config.initial = opening;
    const ConfigFolders shown = config.Save(c.typed);
    if (c.message) {
      EXPECT_EQ(MessagesSince(asked), std::vector<std::string>{c.message});
      EXPECT_EQ(shown, opening);
      // Saving is all or nothing: with "disk/D" and "card/B" the download folder is acceptable,
      // yet it is not written because the backup folder fails.
      EXPECT_EQ(Stored("FILE DOWNLOAD", "DefaultDownloadFolder"), "before-D");
      EXPECT_EQ(Stored("FILE DOWNLOAD", "DefaultBackupFolder"), "before-B");
      EXPECT_EQ(Stored("DEVICE", "MapSize"), "old");
    } else {
      EXPECT_TRUE(MessagesSince(asked).empty());
      EXPECT_EQ(shown, c.typed);
      EXPECT_EQ(Stored("FILE DOWNLOAD", "DefaultDownloadFolder"), c.typed.download);
      EXPECT_EQ(Stored("FILE DOWNLOAD", "DefaultBackupFolder"), c.typed.backup);
      for (const char* key : {"MapSize", "MapVersion", "DeviceType"}) EXPECT_EQ(Stored("DEVICE", key), "") << key;
    }
  }
}

// A successful save does not move the fallback: `initial` stays at the opening texts, so the later
// refusal returns "disk/opening" and not "disk/saved", although the file holds the latter.
TEST_F(SettingsDialogRules, ARefusalAfterASaveGivesBackTheOpeningTexts) {
  CVelorConfig config(LauncherSettings());
  config.initial = {At("disk/opening/D"), At("disk/opening/B")};
  ASSERT_EQ(config.Save({At("disk/saved/D"), At("disk/saved/B")}), (ConfigFolders{At("disk/saved/D"), At("disk/saved/B")}));
  EXPECT_EQ(config.Save({At("card/D"), At("disk/saved/B")}), config.initial);
  // The file keeps what the good save wrote.
  EXPECT_EQ(Stored("FILE DOWNLOAD", "DefaultDownloadFolder"), At("disk/saved/D"));
}

TEST_F(SettingsDialogRules, ResetWritesTheProgramFolderDefaultsAndKeepsTheLogin) {
  LauncherSettings().SaveLoginId("hong", 1);
  LauncherSettings().SavePassword("CODED", 1);
  LauncherSettings().SetDownloadFolder(At("disk/D"));
  LauncherSettings().SetBackupFolder(At("disk/B"));
  LauncherSettings().SetAutoLogin(1);
  CVelorConfig config(LauncherSettings());
  const ConfigFolders shown = config.Reset();
  // The defaults come from the program folder; `initial` is never set here, so Reset cannot be
  // taking them from it.
  const ConfigFolders defaults{(program_ / "Download").string(), (program_ / "Backup").string()};
  EXPECT_EQ(shown, defaults);
  EXPECT_EQ(Stored("FILE DOWNLOAD", "DefaultDownloadFolder"), defaults.download);
  EXPECT_EQ(Stored("FILE DOWNLOAD", "DefaultBackupFolder"), defaults.backup);
  EXPECT_EQ(Stored("AUTO START", "ID"), "hong");
  EXPECT_EQ(Stored("AUTO START", "PW"), "CODED");
  // Automatic login is emptied, not set to "0", while the ID and password beside it in the same
  // section survive.
  EXPECT_EQ(Stored("AUTO START", "AutoLogin"), "");
}

TEST_F(SettingsDialogRules, HomePageBoxAndOneBrowserPerButton) {
  CVelorConfig config(LauncherSettings());
  config.HomePageChecked(false);
  EXPECT_EQ(Stored("HomePage", "Openhome"), "0");
  EXPECT_FALSE(config.OpenHomePage());
  config.HomePageChecked(true);
  EXPECT_EQ(Stored("HomePage", "Openhome"), "1");
  EXPECT_TRUE(config.OpenHomePage());

  // Must succeed before the rest means anything: the refusal that follows depends on this browser
  // being open. Each button has its own state, and EndBrowse frees only the one it names.
  ASSERT_TRUE(config.BeginBrowse(CVelorConfig::kDownloadBrowser));
  EXPECT_FALSE(config.BeginBrowse(CVelorConfig::kDownloadBrowser));  // its browser is open
  EXPECT_TRUE(config.BeginBrowse(CVelorConfig::kBackupBrowser));     // the other one may open
  config.EndBrowse(CVelorConfig::kDownloadBrowser);
  EXPECT_TRUE(config.BeginBrowse(CVelorConfig::kDownloadBrowser));
}

}  // namespace
}  // namespace velor::launcher
