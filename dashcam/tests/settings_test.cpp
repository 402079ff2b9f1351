// Camwarden's access to the suite's settings file: the bytes of a new file,
// the product list dropped at every open, default folders, window positions.
#include <gtest/gtest.h>

#include "common/platform/profile.h"
#include "common/platform/text.h"
#include "common/service/SuiteSettings.h"
#include "dashcam/DashcamUserInfo.h"
#include "dashcam/tests/camwarden_fixture.h"

namespace velor::camwarden {
namespace {

using Settings = CamwardenTest;

std::string Utf16(const std::string& utf8) { return text::Utf8ToUtf16LeBytes(utf8); }

TEST_F(Settings, NewFileHoldsTheHeadersAndBothDefaultFolders) {
  CUserInfo::GetInstance();  // opens the file
  const std::string bytes = dir_.Read("program/StartdeckConfig.ini");
  // The substr(2) below throws on fewer than two bytes, so a missing or empty file has to end the
  // test here.
  ASSERT_GE(bytes.size(), 2u);
  // FF FE is the byte order mark of UTF-16 little-endian; the text proper starts at the third
  // byte.
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  const std::string content = text::Utf16LeBytesToUtf8(bytes.substr(2));
  const std::string program = program_.string();
  // The whole text is compared, so the order of sections and keys, the CRLF line ends and the
  // absence of further keys are fixed as well.
  EXPECT_EQ(content,
            "[AUTO START]\r\n[FILE DOWNLOAD]\r\nDefaultBackupFolder=" + program + "/Backup\r\nDefaultDownloadFolder=" +
                program + "/Download\r\n[ALARM]\r\n[NORMAL]\r\n[APPOINTMENT]\r\n[DEVICE]\r\n[LOCAL]\r\n[HISTORY]\r\n"
                "[INIINFO]\r\n");
  EXPECT_EQ(CUserInfo::GetInstance()->settings.GetDownloadFolder(), program + "/Download");
}

TEST_F(Settings, OpenDropsTheProductListAndFillsAnEmptyDownloadFolder) {
  // One rule for each part: the empty download folder is filled, the backup folder already set
  // stays, the product section goes and the window position survives.
  const std::string existing = "[FILE DOWNLOAD]\r\nDefaultDownloadFolder=\r\nDefaultBackupFolder=/data/bk\r\n"
                               "[Product]\r\nProductCount=1\r\nMyProdcut_0=a|b|a|c|1\r\n[POSITION]\r\nUPGRADE_1_X=5\r\n";
  dir_.Write("program/StartdeckConfig.ini", "\xFF\xFE" + Utf16(existing));
  CSuiteSettings settings(CamwardenSettingsVariant());
  ASSERT_EQ(settings.Open(), 1);
  const std::string content = text::Utf16LeBytesToUtf8(dir_.Read("program/StartdeckConfig.ini").substr(2));
  EXPECT_EQ(content.find("Product"), std::string::npos) << content;
  EXPECT_NE(content.find("UPGRADE_1_X=5"), std::string::npos);
  EXPECT_EQ(settings.GetBackupFolder(), "/data/bk");
  EXPECT_EQ(settings.GetDownloadFolder(), program_.string() + "/Download");
  // Reads the file itself, past the settings object: the default has to be written, not only
  // returned by the getter.
  EXPECT_EQ(platform::profile::GetString(SettingsFile(), "FILE DOWNLOAD", "DefaultDownloadFolder", "", 260),
            program_.string() + "/Download");
}

TEST_F(Settings, WindowPositionByKind) {
  struct Case {
    int kind;
    const char* name;  // nullptr: nothing written
  };
  const Case cases[] = {{0, "UPGRADE_1"}, {1, "UPGRADE_2"}, {2, "DATAMANAGER"}, {3, "FIRMWARE"},
                        {4, "FIRMWARE"},  {5, "QUICKMENU"}, {6, nullptr},       {-1, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // Positions survive an open, so a file left by kind 3 would already hold the FIRMWARE keys and
    // kind 4 would pass without writing.
    std::filesystem::remove(SettingsFile());
    CSuiteSettings settings(CamwardenSettingsVariant());
    settings.Open();
    // Taken after Open, which creates the file; only a write by SaveWindowPos can then make a
    // difference.
    const std::string before = dir_.Read("program/StartdeckConfig.ini");
    settings.SaveWindowPos(c.kind, 120, 80);
    if (!c.name) {
      EXPECT_EQ(dir_.Read("program/StartdeckConfig.ini"), before);
      // The reads below build a std::string from the name, which must not be null.
      continue;
    }
    EXPECT_EQ(platform::profile::GetString(SettingsFile(), "POSITION", std::string(c.name) + "_X", "", 20), "120");
    EXPECT_EQ(platform::profile::GetString(SettingsFile(), "POSITION", std::string(c.name) + "_Y", "", 20), "80");
  }
}

}  // namespace
}  // namespace velor::camwarden
