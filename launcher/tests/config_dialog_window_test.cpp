// The settings dialog as the main window opens it (command 2001), driven
// with the real pointer over fake volumes: a refused and a good save, the
// home-page box, the reset, dragging by the title band only, the desktop's
// folder chooser behind a browse button, and the close button.
#include <gtest/gtest.h>

#include <wx/textctrl.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "common/platform/profile.h"
#include "common/service/SuiteSettings.h"
#include "common/ui/tests/ui_harness.h"
#include "common/ui/tests/window_test_util.h"
#include "launcher/LauncherContext.h"
#include "launcher/LauncherFrame.h"
#include "launcher/VelorConfigDlg.h"
#include "launcher/tests/launcher_fixture.h"
#include "tests/support/x_windows.h"
#include "tests/support/wait_scale.h"

namespace velor::launcher {
namespace {

namespace fs = std::filesystem;
using ui::testing::OnUi;

wxDialog* OpenConfig() { return ui::testing::OpenModalOf<CVelorConfigDlg>(); }

// The whole screen (the desktop's chooser is no window of ours).
void ScreenshotRoot(const std::string& name) {
  velor::testing::SaveScreenPng(ui::testing::ScreenshotFolder() + "/" + name + ".png");
}

template <class F>
bool Eventually(F f, int ms = 60000) {
  for (int waited = 0; waited < ms; waited += 50) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return f();
}

class SettingsDialogWindow : public LauncherTest {
 protected:
  void SetUp() override {
    if (!std::getenv("VELOR_SCREENSHOT_DIR")) setenv("VELOR_SCREENSHOT_DIR", ui::testing::ScreenshotFolder().c_str(), 1);
    LauncherTest::SetUp();
    for (const char* name : {"disk", "card"}) fs::create_directories(dir_ / name);
    fs::create_directories(dir_ / "disk" / "Chosen");
    const fs::path manifest = dir_ / "volumes.txt";
    std::ofstream(manifest) << "[volume]\nroot=" << fs::canonical(dir_ / "disk").string()
                            << "/\nkind=fixed\nfs=ext4\n[volume]\nroot=" << fs::canonical(dir_ / "card").string()
                            << "/\nkind=removable\nfs=vfat\n";
    setenv("VELOR_VOLUMES", manifest.c_str(), 1);
    LauncherSettings().SetDownloadFolder(At("disk/Velor/Download"));
    LauncherSettings().SetBackupFolder(At("disk/Velor/Backup"));
    for (const char* key : {"MapSize", "MapVersion"}) platform::profile::WriteString(SettingsFile(), "DEVICE", key, "old");
    platform::profile::WriteString(SettingsFile(), "DEVICE", "DeviceType", "QN-700");
    DeviceHooks hooks;
    hooks.check_card = [](wxWindow*) { return 1; };
    frame_ = new CLauncherFrame(hooks);
    ASSERT_TRUE(frame_->CreateLauncher());
    ui::testing::PumpUntil([&] { return frame_->IsShown(); });
  }
  void TearDown() override {
    if (frame_) {
      frame_->Close(true);
      ui::testing::PumpUntilGone(frame_);
    }
    unsetenv("VELOR_VOLUMES");
    LauncherTest::TearDown();
  }
  std::string At(const char* relative) const { return (dir_ / relative).string(); }
  std::string Stored(const char* section, const char* key) const {
    return platform::profile::GetString(SettingsFile(), section, key, "<none>", 1024);
  }
  // Runs the dialog through command 2001 while drive() works it from a
  // driver thread; false when the driver left it open.
  bool RunDialog(const std::function<void()>& drive) {
    bool left_open = false;
    ui::testing::ShowWithDriver(
        [&] {
          frame_->OnCommandId(IDC_SETTINGS);
          return 0;
        },
        drive, &left_open, &OpenConfig);
    return !left_open;
  }
  static wxPoint Control(int id) {
    const auto at = ui::testing::WaitForBoxControl(id, &OpenConfig);
    EXPECT_TRUE(at.has_value()) << id;
    return at.value_or(wxPoint());
  }
  static ConfigFolders Shown() {
    return OnUi([] {
      auto* d = static_cast<CVelorConfigDlg*>(OpenConfig());
      return d ? d->EditTexts() : ConfigFolders{"<closed>", "<closed>"};
    });
  }
  static void Type(const ConfigFolders& f) {
    OnUi([f] {
      wxDialog* d = OpenConfig();
      static_cast<wxTextCtrl*>(d->FindWindow(IDC_CONFIG_DOWNLOAD_EDIT))->ChangeValue(wxString::FromUTF8(f.download));
      static_cast<wxTextCtrl*>(d->FindWindow(IDC_CONFIG_BACKUP_EDIT))->ChangeValue(wxString::FromUTF8(f.backup));
    });
  }
  size_t MessageCount() const { return boxes_->Questions().size(); }

  CLauncherFrame* frame_ = nullptr;
};

TEST_F(SettingsDialogWindow, SaveResetHomePageAndClose) {
  const ConfigFolders opening{At("disk/Velor/Download"), At("disk/Velor/Backup")};
  const ConfigFolders good{At("disk/New/Download"), At("disk/New/Backup")};
  ASSERT_TRUE(RunDialog([&] {
    const wxPoint save = Control(IDC_CONFIG_SAVE);
    EXPECT_EQ(Shown(), opening);
    OnUi([] { ui::testing::Screenshot(OpenConfig(), "startdeck_settings"); });

    // The backup folder on the card: its message, both edits put back.
    Type({good.download, At("card/Backup")});
    ASSERT_TRUE(ui::testing::ClickAt(save));
    ASSERT_TRUE(Eventually([&] { return MessageCount() == 1; }));
    EXPECT_EQ(boxes_->Questions().back().text, kBackupFolderRefusedText);
    EXPECT_TRUE(Eventually([&] { return Shown() == opening; }));
    EXPECT_EQ(Stored("FILE DOWNLOAD", "DefaultDownloadFolder"), opening.download);
    EXPECT_EQ(Stored("DEVICE", "DeviceType"), "QN-700");

    // Both on the hard disk: stored, no message, the dialog stays.
    Type(good);
    ASSERT_TRUE(ui::testing::ClickAt(save));
    // The device choice is emptied last.
    EXPECT_TRUE(Eventually([&] { return Stored("DEVICE", "DeviceType") == ""; }));
    EXPECT_EQ(Stored("DEVICE", "MapSize"), "");
    EXPECT_EQ(Stored("FILE DOWNLOAD", "DefaultDownloadFolder"), good.download);
    EXPECT_EQ(Stored("FILE DOWNLOAD", "DefaultBackupFolder"), good.backup);
    EXPECT_EQ(MessageCount(), 1u);
    EXPECT_EQ(Shown(), good);

    // The home-page box writes at each click.
    const wxPoint box = Control(IDC_CONFIG_HOME_PAGE);
    const std::string before = Stored("HomePage", "Openhome");
    ASSERT_TRUE(ui::testing::ClickAt(box));
    EXPECT_TRUE(Eventually([&] { return Stored("HomePage", "Openhome") != before; }));
    const std::string after = Stored("HomePage", "Openhome");
    EXPECT_TRUE(after == "0" || after == "1") << after;
    ASSERT_TRUE(ui::testing::ClickAt(box));
    EXPECT_TRUE(Eventually([&] { return Stored("HomePage", "Openhome") != after; }));

    // Reset: the defaults beside the program, shown and stored.
    const ConfigFolders defaults{(program_ / "Download").string(), (program_ / "Backup").string()};
    ASSERT_TRUE(ui::testing::ClickAt(Control(IDC_CONFIG_RESET)));
    EXPECT_TRUE(Eventually([&] { return Shown() == defaults; }));
    EXPECT_EQ(Stored("FILE DOWNLOAD", "DefaultDownloadFolder"), defaults.download);

    ASSERT_TRUE(ui::testing::ClickAt(Control(IDC_CONFIG_CLOSE)));
  }));
}

TEST_F(SettingsDialogWindow, DraggedByItsTitleBandOnly) {
  ASSERT_TRUE(RunDialog([&] {
    Control(IDC_CONFIG_SAVE);
    const auto where = [] { return OnUi([] { return OpenConfig()->GetPosition(); }); };
    const auto on_screen = [](wxPoint client) { return OnUi([client] { return OpenConfig()->ClientToScreen(client); }); };
    const struct {
      const char* name;
      wxPoint grab;
      bool moves;
    } cases[] = {{"title band", wxPoint(250, 20), true}, {"below it", wxPoint(250, 36), false},
                 {"the body", wxPoint(200, 330), false}};
    for (const auto& c : cases) {
      const wxPoint start = where();
      const wxPoint grab = on_screen(c.grab);
      ASSERT_TRUE(ui::testing::PressAt(grab));
      ASSERT_TRUE(ui::testing::ReleaseAt(grab + wxPoint(-60, 45)));
      if (c.moves)
        EXPECT_TRUE(Eventually([&] { return where() == start + wxPoint(-60, 45); })) << c.name;
      else
        EXPECT_FALSE(Eventually([&] { return where() != start; }, 800)) << c.name;
    }
    OnUi([] { OpenConfig()->EndModal(wxID_CANCEL); });
  }));
}

TEST_F(SettingsDialogWindow, BrowseFillsTheEditFromTheDesktopsChooser) {
  const std::string chosen = fs::canonical(dir_ / "disk" / "Chosen").string();
  // The chooser runs its own loop: it is watched from outside, by its title.
  const auto chooser_open = [] { return velor::testing::MappedWindowNamed(kFolderBrowserTitle).has_value(); };
  ASSERT_TRUE(RunDialog([&] {
    const wxPoint browse = Control(IDC_CONFIG_BROWSE_BACKUP);
    const ConfigFolders opening = Shown();
    // A cancelled chooser changes nothing.
    ASSERT_TRUE(ui::testing::ClickAt(browse));
    ASSERT_TRUE(Eventually(chooser_open, 60000)) << "no folder chooser";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(ui::testing::Xdo({"key", "Escape"}));
    ASSERT_TRUE(Eventually([&] { return !chooser_open(); }));
    EXPECT_EQ(Shown(), opening);

    // A folder typed into the chooser's location and taken.
    ASSERT_TRUE(ui::testing::ClickAt(browse));
    ASSERT_TRUE(Eventually(chooser_open, 60000)) << "no folder chooser";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Out of the recent files (where nothing can be taken) to a folder, then
    // the location typed.
    ASSERT_TRUE(ui::testing::Xdo({"key", "alt+Home"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    ASSERT_TRUE(ui::testing::Xdo({"key", "ctrl+l"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(ui::testing::Xdo({"type", "--delay", "5", chosen}));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    ScreenshotRoot("startdeck_settings_chooser");
    // Return takes the completion, opens the typed folder, then takes it.
    for (int i = 0; i < 4 && chooser_open(); ++i) {
      ui::testing::Xdo({"key", "Return"});
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    EXPECT_TRUE(Eventually([&] { return !chooser_open(); })) << "the chooser did not take the folder";
    EXPECT_TRUE(Eventually([&] { return Shown().backup == chosen; })) << Shown().backup;
    EXPECT_EQ(Shown().download, opening.download);
    // Nothing is stored before a save.
    EXPECT_EQ(Stored("FILE DOWNLOAD", "DefaultBackupFolder"), At("disk/Velor/Backup"));
    OnUi([] { OpenConfig()->EndModal(wxID_CANCEL); });
  }));
}

}  // namespace
}  // namespace velor::launcher
