/*
 * Surrounds each test with its own program folder, local service and server table, and undoes this
 * afterwards. SetUp works in order of need: the service gives the address, servers.ini carries it,
 * and the reloaded table reads it before a launcher is made. TearDown ends the launcher context
 * before the service it may use.
 */
#include "launcher/tests/launcher_fixture.h"

#include <stdlib.h>

#include "common/device/scrambit/ScrambitCodec.h"
#include "common/platform/folders.h"
#include "common/platform/text.h"
#include "common/service/ServerTable.h"
#include "common/service/SuiteSettings.h"
#include "common/service/VelorParser.h"
#include "launcher/LauncherContext.h"

namespace velor::launcher {

namespace fs = std::filesystem;

void LauncherTest::SetUp() {
  // with_web_view_ is read here, so a derived fixture must set it earlier, as in its constructor.
  program_ = with_web_view_ ? velor::testing::UseTestProgramFolder(dir_, {"libScrambit.so", "libVelorWebView.so"})
                            : velor::testing::UseTestProgramFolder(dir_, {"libScrambit.so"});

  service_ = std::make_unique<velor::testing::LocalService>();
  const std::string base = service_->BaseUrl();
  dir_.Write("servers.ini", "[Servers]\r\nWebHost=" + base + "\r\nWebHostSecure=" + base + "\r\nMemberSite=" + base +
                                "\r\nMemberSiteSecure=" + base + "\r\nDashcamApi=" + base + "\r\n");
  setenv("VELOR_SERVERS", (dir_ / "servers.ini").c_str(), 1);
  ServerTable::ReloadForTesting();
  boxes_ = std::make_unique<ScriptedMessageBox>(kMbResultOk);
  CLauncherContext::DestroyInstance();
  LauncherSettings().Open();
  LauncherSettings().ClearProducts();
  LauncherSettings().SetMemberCode("");
}

void LauncherTest::TearDown() {
  CLauncherContext::DestroyInstance();
  boxes_.reset();
  service_.reset();
  unsetenv("VELOR_SERVERS");
  // Reloaded after the variable is gone, so that the table does not keep the stopped service's
  // address.
  ServerTable::ReloadForTesting();
  platform::SetProgramFolderForTesting(std::nullopt);
}

void LauncherTest::RemoveEncoder() { fs::remove(program_ / "libScrambit.so"); }

void LauncherTest::ReplaceEncoder(const fs::path& library) {
  // create_symlink fails on an existing name, so the old entry goes first.
  RemoveEncoder();
  fs::create_symlink(library, program_ / "libScrambit.so");
}

fs::path LauncherTest::SettingsFile() const { return program_ / CSuiteSettings::kFileName; }

std::string LauncherTest::Coded(const std::string& text) {
  // Coded from CP949 bytes, where "홍길동" takes 6 instead of UTF-8's 9.
  return scrambit::Encode(text::Utf8ToCp949(text)).value_or("<too long>");
}

}  // namespace velor::launcher
