// Stockroom in a test folder: the program folder with the suite's encoder,
// its own runtime and configuration folders, and the local service as the
// web host.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/local_service.h"
#include "tests/support/temp_dir.h"

namespace velor::stockroom {

// A member device row of the device-list answer.
struct NaviRow {
  std::string name, code, firmware, product, date, ts_type;  // ts_type "" leaves the attribute out
};
// The answer of GetUserNaviList.asp with these rows, in CP949 as the host
// sends it.
std::string NaviListAnswer(const std::vector<NaviRow>& rows);

class StockroomTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void RemoveEncoder();
  std::filesystem::path SettingsFile() const;

  velor::testing::TempDir dir_;
  std::filesystem::path program_;
  std::unique_ptr<velor::testing::LocalService> service_;
};

}  // namespace velor::stockroom
