// Camwarden in a test folder: the program folder with the suite's encoder,
// its own runtime and configuration folders, the local service as the
// dashcam API host, a scripted message box and fake volumes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/service/MessageBox.h"
#include "tests/support/local_service.h"
#include "tests/support/temp_dir.h"

namespace velor::camwarden {

// One fake volume of the manifest.
struct FakeVolume {
  std::string name;  // folder below the test folder
  std::string kind = "removable";
  std::string label;
  std::string total;
  std::string free;
};

class CamwardenTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void RemoveEncoder();
  // Writes the volume manifest; returns the first volume's root ("…/name/").
  std::string SetVolumes(const std::vector<FakeVolume>& volumes);
  std::filesystem::path SettingsFile() const;

  velor::testing::TempDir dir_;
  std::filesystem::path program_;
  std::unique_ptr<velor::testing::LocalService> service_;
  std::unique_ptr<ScriptedMessageBox> boxes_;
};

}  // namespace velor::camwarden
