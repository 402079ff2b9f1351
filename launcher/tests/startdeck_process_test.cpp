// Startdeck as a program under the test's X display: the suite token, the
// single instance, the raise of the running launcher through its endpoint,
// the close request, and a start with and without a tray host. The program
// runs from a program folder of its own, against the local service.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "common/platform/endpoint.h"
#include "common/platform/folders.h"
#include "common/platform/named_lock.h"
#include "common/platform/spawn.h"
#include "tests/support/local_service.h"
#include "tests/support/temp_dir.h"

namespace velor::launcher {
namespace {

namespace fs = std::filesystem;
using platform::ChildProcess;

const std::string kEndpoint = platform::EndpointForClass("VELOR_LAUNCHER");

bool WaitFor(const std::function<bool()>& test, int ms) {
  for (int waited = 0; waited < ms; waited += 100) {
    if (test()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return test();
}

std::string ScreenshotFolder() {
  if (const char* env = std::getenv("VELOR_SCREENSHOT_DIR"); env && *env) return env;
  return (platform::ProgramFolder().parent_path() / "screenshots").string();
}

class StartdeckProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display: run under xvfb-run";
    program_ = dir_ / "program";
    fs::create_directories(program_);
    fs::copy_file(STARTDECK, program_ / "Startdeck");
    fs::create_symlink(platform::ProgramFolder() / "libScrambit.so", program_ / "libScrambit.so");
    fs::create_directories(dir_ / "runtime");
    fs::permissions(dir_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    setenv("XDG_RUNTIME_DIR", (dir_ / "runtime").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    service_ = std::make_unique<velor::testing::LocalService>();
    service_->Page("/_Menu/Datadeck/Note/AutoPopUpManager.asp",
                   "<html><body id='https://127.0.0.1/ad' style='margin:0;background:#1e6bb8;color:#fff;"
                   "font:bold 20px sans-serif'>AD0008</body></html>",
                   "text/html; charset=utf-8");
    const std::string base = service_->BaseUrl();
    dir_.Write("servers.ini", "[Servers]\r\nWebHost=" + base + "\r\nWebHostSecure=" + base +
                                  "\r\nMemberSite=" + base + "\r\nMemberSiteSecure=" + base + "\r\n");
    setenv("VELOR_SERVERS", (dir_ / "servers.ini").c_str(), 1);
  }
  void TearDown() override {
    for (auto* p : {&first_, &second_})
      if (*p && !(*p)->Wait(0)) {
        platform::SendToEndpoint(kEndpoint, platform::EndpointRequest::Close(), 2000);
        if (!(*p)->Wait(10000)) ::kill((*p)->pid(), SIGKILL), (*p)->Wait(5000);
      }
    if (tray_host_ && !tray_host_->Wait(0)) {
      ::kill(tray_host_->pid(), SIGTERM);
      tray_host_->Wait(5000);
    }
    unsetenv("VELOR_SERVERS");
  }

  std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& args) {
    platform::SpawnOptions options;
    options.output_file = dir_ / ("out" + std::to_string(++starts_) + ".log");
    return platform::SpawnProcess(program_ / "Startdeck", args, options);
  }

  void Screenshot(const std::string& name) {
    fs::create_directories(ScreenshotFolder());
    platform::RunProcess("import", {"-window", "root", ScreenshotFolder() + "/" + name + ".png"}, {}, 20000);
  }

  velor::testing::TempDir dir_;
  fs::path program_;
  std::unique_ptr<velor::testing::LocalService> service_;
  std::unique_ptr<ChildProcess> first_, second_, tray_host_;
  int starts_ = 0;
};

TEST_F(StartdeckProgram, WithoutTheSuiteTokenItEndsSilently) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"v_suite"}, {"--start", "V_SUIT"}}) {
    first_ = Start(args);
    ASSERT_TRUE(first_);
    const auto code = first_->Wait(60000);
    ASSERT_TRUE(code.has_value()) << "still running";
    EXPECT_FALSE(platform::EndpointExists(kEndpoint));
    EXPECT_FALSE(platform::NamedLock::Exists("VELOR_MUTEX"));
    // No window was made: the settings file is not even created.
    EXPECT_FALSE(fs::exists(program_ / "StartdeckConfig.ini"));
  }
}

TEST_F(StartdeckProgram, OneLauncherASecondStartRaisesItAndACloseEndsIt) {
  first_ = Start({"x", "V_SUITE", "y"});  // the token anywhere
  ASSERT_TRUE(first_);
  ASSERT_TRUE(WaitFor([] { return platform::EndpointExists(kEndpoint); }, 60000)) << "the launcher did not listen";
  EXPECT_TRUE(platform::NamedLock::Exists("VELOR_MUTEX"));
  EXPECT_TRUE(fs::exists(program_ / "StartdeckConfig.ini"));
  std::this_thread::sleep_for(std::chrono::seconds(4));  // the ad page
  Screenshot("startdeck_logged_out");

  // A second start hands over and ends; the first keeps running.
  second_ = Start({"V_SUITE"});
  ASSERT_TRUE(second_);
  const auto second_code = second_->Wait(60000);
  ASSERT_TRUE(second_code.has_value()) << "the second start kept running";
  EXPECT_FALSE(first_->Wait(0).has_value());
  // The running launcher answers an activation itself.
  EXPECT_EQ(platform::SendToEndpoint(kEndpoint, platform::EndpointRequest::Activate(), 10000), 1);

  // The close request ends it (nobody logged in: no question), and the
  // lock goes with it.
  ASSERT_TRUE(platform::SendToEndpoint(kEndpoint, platform::EndpointRequest::Close(), 10000).has_value());
  ASSERT_TRUE(first_->Wait(30000).has_value()) << "the launcher did not end";
  EXPECT_FALSE(platform::NamedLock::Exists("VELOR_MUTEX"));
  EXPECT_FALSE(platform::EndpointExists(kEndpoint));
}

TEST_F(StartdeckProgram, StartsWithAndWithoutATrayHost) {
  // Without a tray host first: the icon is missing, the launcher runs.
  first_ = Start({"V_SUITE"});
  ASSERT_TRUE(first_);
  EXPECT_TRUE(WaitFor([] { return platform::EndpointExists(kEndpoint); }, 60000)) << "no launcher without a tray";
  ASSERT_TRUE(platform::SendToEndpoint(kEndpoint, platform::EndpointRequest::Close(), 10000).has_value());
  ASSERT_TRUE(first_->Wait(30000).has_value());

  tray_host_ = platform::SpawnProcess("trayer", {"--edge", "bottom", "--align", "right", "--widthtype", "pixel",
                                                 "--width", "120", "--height", "32", "--transparent", "false"});
  if (!tray_host_) GTEST_SKIP() << "trayer is not installed: the start with a tray host is not tried";
  std::this_thread::sleep_for(std::chrono::seconds(2));
  first_ = Start({"V_SUITE"});
  ASSERT_TRUE(first_);
  EXPECT_TRUE(WaitFor([] { return platform::EndpointExists(kEndpoint); }, 60000)) << "no launcher with a tray";
  std::this_thread::sleep_for(std::chrono::seconds(3));
  Screenshot("startdeck_with_tray");
}

}  // namespace
}  // namespace velor::launcher
