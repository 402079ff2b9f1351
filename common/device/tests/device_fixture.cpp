/*
 * Builds and takes down the machine each device test runs on. SetUp redirects the program folder,
 * the volume manifest and the log first, then drops the three singletons so that the next
 * GetInstance starts from this state. AddVolume and WriteManifest keep volumes_ and volumes.txt in
 * step, and TearDown drops the singletons again before it takes away the log, the message box and
 * the folder.
 */
#include "common/device/tests/device_fixture.h"

#include <stdlib.h>

#include "common/device/devident/DevInfoFile.h"
#include "common/platform/folders.h"

namespace velor::testing {

namespace fs = std::filesystem;

void DeviceTest::SetUp() {
  // Read before the override below, after which it would name the temporary folder and the links
  // would point at themselves.
  const fs::path build_bin = platform::ProgramFolder();
  program_ = dir_ / "program";
  fs::create_directories(program_);
  for (const char* lib : {"libScrambit.so", "libDeviceIdent.so"})
    if (fs::exists(build_bin / lib)) fs::create_symlink(build_bin / lib, program_ / lib);
  platform::SetProgramFolderForTesting(program_);
  WriteManifest();
  setenv("VELOR_VOLUMES", (dir_ / "volumes.txt").c_str(), 1);
  box_ = std::make_unique<ScriptedMessageBox>(kMbResultOk);
  log_.SetOutput(1);
  log_.SetSinkForTesting([this](const std::string& line) { log_lines_.push_back(line); });
  SetAppLog(&log_);
  CAppState::DeleteInstance();
  CFileManager::DeleteInstance();
  CUserInfo::DeleteInstance();
}

void DeviceTest::TearDown() {
  CAppState::DeleteInstance();
  CFileManager::DeleteInstance();
  CUserInfo::DeleteInstance();
  SetAppLog(nullptr);
  box_.reset();
  unsetenv("VELOR_VOLUMES");
  platform::SetProgramFolderForTesting(std::nullopt);
}

std::string DeviceTest::AddVolume(const FakeVolume& v) {
  volumes_.push_back(v);
  fs::create_directories(dir_ / v.name);
  WriteManifest();
  return (dir_ / v.name).string() + "/";
}

void DeviceTest::WriteManifest() {
  std::string m;
  for (const FakeVolume& v : volumes_) {
    m += "[volume]\nroot=" + (dir_ / v.name).string() + "\nkind=" + v.kind + "\nlabel=" + v.label +
         "\ntotal=" + std::to_string(v.total_mb) + "M\nfree=" + std::to_string(v.free_mb) + "M\n";
    // A zero avail_mb writes no avail line at all, where "avail=0M" would describe a full volume.
    if (v.avail_mb) m += "avail=" + std::to_string(v.avail_mb) + "M\n";
    if (!v.serial.empty()) m += "serial=" + v.serial + "\n";
  }
  dir_.Write("volumes.txt", m);
}

void DeviceTest::WriteDevInfo(const std::string& root, const std::string& rel_folder, int32_t family,
                              int32_t kind, const std::string& tag, const std::string& product_code) {
  std::map<int, std::string> texts = {{1, "ID1-" + rel_folder}, {2, "DEV2"}, {3, "OEM3"},     {5, "T5"},
                                      {6, "T6"},               {7, "7.1.0"}, {8, "B1234"}, {9, tag}};
  // Without a product code the file has no entry 4, rather than an empty one.
  if (!product_code.empty()) texts[4] = product_code;
  ASSERT_TRUE(devinfo::WriteDevInfoFile(fs::path(root) / rel_folder / "devinfo.bin", family, kind, texts));
}

void DeviceTest::RemoveLibrary(const std::string& file) { fs::remove(program_ / file); }

}  // namespace velor::testing
