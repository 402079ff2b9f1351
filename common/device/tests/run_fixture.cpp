/*
 * Prepares the machine for the run's tests and gives them helpers for files and log lines. SetUp
 * hands out pointers to the fixture's clock and pages, selects a card and fills in product,
 * version and parser values that agree with each other. TearDown sets those pointers back to null,
 * because the members they lead to end with the fixture.
 */
#include "common/device/tests/run_fixture.h"

#include <unistd.h>

#include <fstream>

#include "common/device/StateFiles.h"

namespace velor::testing {

namespace fs = std::filesystem;

void RunTest::SetUp() {
  DeviceTest::SetUp();
  platform::SetClockForTesting(&clock_);
  SetUpgradePages(&pages_);
  card_ = AddVolume({.name = "card", .label = "VELOR"});
  CAppState& s = state();
  _CONNECTED_DEVICE_INFO dev;
  dev.bAccepted = 1;
  dev.nKind = 1;
  dev.nTotalMB = 4000;
  dev.nFreeMB = 1000;
  dev.szDriveRoot = card_;
  s.connected_devices = {dev};
  s.selected_index = 0;
  s.chosen_product.Name = "벨로르 X7";
  s.chosen_product.ProductCode = "X7";
  s.chosen_product.MemoryType = "0";
  s.chosen_product.TSType = 2;
  s.chosen_version.Memory = "8192";
  s.chosen_version.MapVer = "21.1.3";
  s.chosen_version.AppVer = "7.1.0";
  s.chosen_version.AppBuild = "B100";
  s.memory_size_text = "8192";
  download_ = user().settings.GetDownloadFolder();
  backup_ = user().GetBackupFolder();
  s.download_folder = download_;
  // Put together by hand from the product name and the memory text above, so a change to either
  // has to be repeated here.
  extract_ = download_ + "/벨로르 X7_8192MB";
  s.extract_folder = extract_;
  fs::create_directories(download_);
  fs::create_directories(backup_);
  CVelorParser& p = parser();
  p.RecentInstallPath = "\\";
  p.RecentMapVer = "21.1.3";
  p.RecentAppVer = "7.1.0";
  p.RecentAppBuild = "B100";
}

void RunTest::TearDown() {
  SetFinishedRunCheck(nullptr);
  SetUpgradePages(nullptr);
  DeviceTest::TearDown();
  // The clock goes last, so the base class still shuts down on the manual one.
  platform::SetClockForTesting(nullptr);
}

std::string RunTest::MakeFile(const fs::path& p, uint64_t size) {
  fs::create_directories(p.parent_path());
  { std::ofstream(p, std::ios::binary); }
  // Extends the empty file without writing data, which lets a test ask for 5000000000 bytes. The
  // block above has already closed the stream.
  fs::resize_file(p, size);
  return p.string();
}

void RunTest::MarkSystem(const std::string& rel) {
  std::ofstream(dir_ / "volumes.txt", std::ios::app) << "system=" << rel << "\n";
}

size_t RunTest::LogCount(const std::string& text) const {
  size_t n = 0;
  // A line counts once however often it holds the text.
  for (const std::string& line : log_lines_) n += line.find(text) != std::string::npos;
  return n;
}

}  // namespace velor::testing
