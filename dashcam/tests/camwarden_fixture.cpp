/*
 * Builds a throwaway program folder, a local server and a volume manifest for each test, and
 * points the program at them through environment variables. Those variables belong to the whole
 * process, so TearDown has to undo what SetUp and SetVolumes set.
 */
#include "dashcam/tests/camwarden_fixture.h"

#include <stdlib.h>

#include "common/platform/folders.h"
#include "common/service/ServerTable.h"
#include "common/service/SuiteSettings.h"
#include "dashcam/BlackBoxManager.h"

namespace velor::camwarden {

namespace fs = std::filesystem;

void CamwardenTest::SetUp() {
  program_ = velor::testing::UseTestProgramFolder(dir_, {"libScrambit.so", "libVelorWebView.so"});

  service_ = std::make_unique<velor::testing::LocalService>();
  dir_.Write("servers.ini", "[Servers]\r\nDashcamApi=" + service_->BaseUrl() + "\r\n");
  setenv("VELOR_SERVERS", (dir_ / "servers.ini").c_str(), 1);
  // Must follow the setenv, so that the reload happens with the variable naming this test's file.
  ServerTable::ReloadForTesting();
  // An empty list still writes a manifest, an empty one, and sets VELOR_VOLUMES to it.
  SetVolumes({});
  boxes_ = std::make_unique<ScriptedMessageBox>(kMbResultNo);
}

void CamwardenTest::TearDown() {
  CBlackBoxManager::ReleaseAll();
  boxes_.reset();
  service_.reset();
  unsetenv("VELOR_SERVERS");
  unsetenv("VELOR_VOLUMES");
  // Reloaded once VELOR_SERVERS is gone, so the stopped service's address does not linger into the
  // next test.
  ServerTable::ReloadForTesting();
  platform::SetProgramFolderForTesting(std::nullopt);
}

void CamwardenTest::RemoveEncoder() { fs::remove(program_ / "libScrambit.so"); }

std::string CamwardenTest::SetVolumes(const std::vector<FakeVolume>& volumes) {
  std::string manifest;
  std::string first;
  for (const FakeVolume& v : volumes) {
    const fs::path root = dir_ / v.name;
    fs::create_directories(root);
    // Only the returned root ends in a slash: for "card" the manifest says root=<dir>/card and the
    // caller gets <dir>/card/. An empty list returns an empty string.
    if (first.empty()) first = root.string() + "/";
    manifest += "[volume]\nroot=" + root.string() + "\nkind=" + v.kind + "\nlabel=" + v.label + "\ntotal=" + v.total +
                "\nfree=" + v.free + "\n";
  }
  dir_.Write("volumes.txt", manifest);
  setenv("VELOR_VOLUMES", (dir_ / "volumes.txt").c_str(), 1);
  return first;
}

fs::path CamwardenTest::SettingsFile() const { return program_ / CSuiteSettings::kFileName; }

}  // namespace velor::camwarden
