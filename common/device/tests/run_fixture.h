// A machine for the tests of the run's setup, state files and backup set: a
// fake card selected as the device, a chosen product and version, the
// settings' download and backup folders, a manual clock and recording pages.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/device/SetupInfo.h"
#include "common/device/UpgradePages.h"
#include "common/device/tests/device_fixture.h"
#include "common/platform/clock.h"
#include "common/service/VelorParser.h"

namespace velor::testing {

class RecordingPages : public IUpgradePages {
 public:
  void ShowPage(int32_t result, int32_t page) override { pages.push_back({result, page}); }
  void ShowWaitMessage(const std::string& text) override { waits.push_back(text); }
  void HideWaitMessage() override { ++hidden; }
  void SetBackupDone(int32_t done) override { backup_done = done; }

  std::vector<std::pair<int32_t, int32_t>> pages;
  std::vector<std::string> waits;
  int hidden = 0;
  int32_t backup_done = -1;
};

class RunTest : public DeviceTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Creates a file of size bytes (sparse) with its folders; returns its path.
  std::string MakeFile(const std::filesystem::path& p, uint64_t size = 4);
  // Appends "system=<rel>" to the card's manifest entry.
  void MarkSystem(const std::string& rel);
  // Lines of the log that contain the text.
  size_t LogCount(const std::string& text) const;

  CSetupInfo& info() { return *GetSetupInfo(); }
  CAppState& state() { return *CAppState::GetInstance(); }
  CVelorParser& parser() { return *CVelorParser::GetInstance(); }
  CUserInfo& user() { return *CUserInfo::GetInstance(); }

  std::string card_;      // the card's mount root, with '/'
  std::string download_;  // the settings' download folder
  std::string backup_;    // the settings' backup folder
  std::string extract_;   // download/<product>_<memory>MB
  platform::ManualClock clock_;
  RecordingPages pages_;
};

}  // namespace velor::testing
