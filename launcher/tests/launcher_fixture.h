// A launcher in a test folder: the program folder with the suite's encoder,
// its own runtime and configuration folders, the local service as every
// host of the server table, a scripted message box and the launcher's
// settings opened there.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/service/MessageBox.h"
#include "launcher/MemberSession.h"
#include "tests/support/local_service.h"
#include "tests/support/temp_dir.h"

namespace velor::launcher {

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The program folder without the encoder (or with another library in its
  // place).
  void RemoveEncoder();
  void ReplaceEncoder(const std::filesystem::path& library);
  std::filesystem::path SettingsFile() const;
  // The coded form the suite's encoder gives a text.
  static std::string Coded(const std::string& text);

  // Whether the program folder holds the web view's module. Only the
  // advertisement's tests want the browser engine: without the module the
  // view stays empty, as it does for a user who lacks it, and the engine's
  // processes were a tenth of the window tests' processor time.
  bool with_web_view_ = false;
  velor::testing::TempDir dir_;
  std::filesystem::path program_;
  std::unique_ptr<velor::testing::LocalService> service_;
  std::unique_ptr<ScriptedMessageBox> boxes_;
  CMemberSession session_;
};

}  // namespace velor::launcher
