// A machine for the device tests: a program folder of its own (with the
// suite's libraries from the build linked into it), fake volumes listed in a
// VELOR_VOLUMES manifest, a scripted message box, and fresh singletons.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/device/AppState.h"
#include "common/device/FileManager.h"
#include "common/service/LogManager.h"
#include "common/service/MessageBox.h"
#include "common/service/UserInfo.h"
#include "tests/support/temp_dir.h"

namespace velor::testing {

struct FakeVolume {
  std::string name;  // folder name below the machine's temporary folder
  std::string kind = "removable";
  std::string label;
  uint64_t total_mb = 4000;
  uint64_t free_mb = 1000;
  uint64_t avail_mb = 0;  // 0: as free
  std::string serial;     // the file system's serial; empty: none
};

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Adds a volume and rewrites the manifest; returns its root with '/'.
  std::string AddVolume(const FakeVolume& v);
  void WriteManifest();
  // Writes a devinfo.bin below a volume root.
  void WriteDevInfo(const std::string& root, const std::string& rel_folder, int32_t family, int32_t kind,
                    const std::string& tag, const std::string& product_code = "");
  // Removes a library from the program folder (an absent provider or encoder).
  void RemoveLibrary(const std::string& file);

  TempDir dir_;
  std::filesystem::path program_;
  std::vector<FakeVolume> volumes_;
  std::unique_ptr<ScriptedMessageBox> box_;
  LogManager log_;
  std::vector<std::string> log_lines_;
};

}  // namespace velor::testing
