// The install as one user does it: `cmake --install` of the built tree into
// a folder of their own (its name holds a blank), with the registry store and
// the runtime folder in the test's own folder. The installed programs must
// run from there, find their libraries beside themselves and nowhere in the
// build tree, and a second install must keep the user's servers.ini.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/platform/endpoint.h"
#include "common/platform/registry.h"
#include "common/platform/spawn.h"
#include "tests/support/leftovers.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_scale.h"

namespace velor {
namespace {

namespace fs = std::filesystem;
using namespace platform;
using Clock = std::chrono::steady_clock;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool IsElf(const fs::path& p) { return ReadAll(p).compare(0, 4, "\x7f" "ELF") == 0; }

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
  }
  void TearDown() override {
    testing::EndProgramsFrom(prefix_);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_RUNTIME_DIR");
  }
  // cmake --install of the built tree; its output goes to install.log.
  bool Install() {
    SpawnOptions options;
    options.output_file = dir_ / "install.log";
    const RunResult r = RunProcess(CMAKE_COMMAND, {"--install", BUILD_DIR, "--prefix", prefix_.string()}, options,
                                   300000);
    return r.finished && r.exit_code == 0;
  }

  velor::testing::TempDir dir_;
  fs::path prefix_ = dir_ / "my apps";
  fs::path folder_ = prefix_ / "lib" / "velor";
};

TEST_F(InstallTest, LaysOutAProgramFolderThatRunsFromWhereItWasPut) {
  ASSERT_TRUE(Install()) << ReadAll(dir_ / "install.log");

  // Every program and library of the suite side by side, with servers.ini.
  for (const char* name : {"Rejuvo", "Swapling", "Startdeck", "Plugwatch", "Mapwright", "Camwarden", "Stockroom",
                           "Datadeck", "Picturist", "regsvr", "libWebbridge.so", "libDiskprep.so", "libScrambit.so",
                           "servers.ini"}) {
    EXPECT_TRUE(fs::is_regular_file(folder_ / name)) << name;
  }
  EXPECT_EQ(ReadAll(folder_ / "servers.ini"), ReadAll(fs::path(SOURCE_DIR) / "dist" / "servers.ini"));

  // Each binary looks for libraries beside itself, never in the build tree.
  int binaries = 0;
  for (const auto& entry : fs::directory_iterator(folder_)) {
    if (!entry.is_regular_file() || !IsElf(entry.path())) continue;
    ++binaries;
    const auto dynamic = velor::testing::ShellOutput("readelf -d '" + entry.path().string() + "'");
    ASSERT_TRUE(dynamic) << entry.path();
    EXPECT_NE(dynamic->find("[$ORIGIN]"), std::string::npos) << entry.path() << "\n" << *dynamic;
    EXPECT_EQ(dynamic->find(BUILD_DIR), std::string::npos) << entry.path();
    const auto libraries = velor::testing::ShellOutput("ldd '" + entry.path().string() + "'");
    ASSERT_TRUE(libraries) << entry.path();
    EXPECT_EQ(libraries->find("not found"), std::string::npos) << entry.path() << "\n" << *libraries;
  }
  EXPECT_GE(binaries, 10);

  // The desktop entry starts the installed Rejuvo in its folder.
  const std::string desktop = ReadAll(prefix_ / "share" / "applications" / "velor.desktop");
  EXPECT_NE(desktop.find("\nExec=\"" + (folder_ / "Rejuvo").string() + "\"\n"), std::string::npos) << desktop;
  EXPECT_NE(desktop.find("\nPath=" + folder_.string() + "\n"), std::string::npos) << desktop;
  EXPECT_NE(desktop.find("\nType=Application\n"), std::string::npos) << desktop;
  // It names the suite's icon, installed in the icon theme's sizes.
  EXPECT_NE(desktop.find("\nIcon=velor\n"), std::string::npos) << desktop;
  for (const int size : {16, 32, 48, 128, 256}) {
    const std::string name = std::to_string(size) + "x" + std::to_string(size);
    const std::string png = ReadAll(prefix_ / "share/icons/hicolor" / name / "apps/velor.png");
    ASSERT_GE(png.size(), 24u) << name;
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << name;
    const auto be32 = [&](size_t at) {
      uint32_t v = 0;
      for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(png[at + i]);
      return v;
    };
    EXPECT_EQ(be32(16), static_cast<uint32_t>(size)) << name;  // IHDR width
    EXPECT_EQ(be32(20), static_cast<uint32_t>(size)) << name;  // and height
  }

  // As an installer would: Rejuvo's App Paths key names the folder.
  const auto key = RegistryKey::Open(HKEY_LOCAL_MACHINE, kRejuvoAppPathKey);
  ASSERT_TRUE(key);
  std::string path;
  ASSERT_TRUE(key->ReadString("Path", &path));
  EXPECT_EQ(path, folder_.string() + "/");

  // The installed USB watcher runs from there, reads that key and has itself
  // started at log-on from the installed folder.
  auto watcher = SpawnProcess(folder_ / "Plugwatch", {});
  ASSERT_NE(watcher, nullptr);
  const auto end = Clock::now() + velor::testing::WaitCeiling(std::chrono::seconds(20));
  while (!EndpointExists(EndpointForTitle("Plugwatch")) && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(EndpointExists(EndpointForTitle("Plugwatch"))) << "the installed Plugwatch did not come up";
  std::string run;
  const auto run_key = RegistryKey::Open(HKEY_LOCAL_MACHINE, kRunKeyPath);
  ASSERT_TRUE(run_key && run_key->ReadString(kPlugwatchRunValue, &run));
  EXPECT_EQ(run, (folder_ / "Plugwatch").string());
  EXPECT_NE(ReadAll(AutostartEntryPath(kPlugwatchRunValue)).find("Exec=\"" + (folder_ / "Plugwatch").string() + "\""),
            std::string::npos);
  ASSERT_TRUE(SendToEndpoint(EndpointForClass("Plugwatch"), EndpointRequest::Close(), velor::testing::WaitCeilingMs(10000)));
  EXPECT_EQ(watcher->Wait(velor::testing::WaitCeilingMs(20000)), 0);

  // Installed again over itself: the user's servers.ini stays as they left it.
  const std::string mine = "[Servers]\nWebHost=http://127.0.0.1:9/\n";
  std::ofstream(folder_ / "servers.ini", std::ios::trunc) << mine;
  ASSERT_TRUE(Install()) << ReadAll(dir_ / "install.log");
  EXPECT_EQ(ReadAll(folder_ / "servers.ini"), mine);
  EXPECT_TRUE(fs::is_regular_file(folder_ / "Rejuvo"));
}

}  // namespace
}  // namespace velor
