// Plugwatch's about box under a display: the system menu's command reaches
// the hidden window through its endpoint, as another program's message
// would, and the box shows on the screen while the watcher goes on.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/platform/endpoint.h"
#include "common/platform/spawn.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_scale.h"
#include "tests/support/x_windows.h"
#include "usbwatch/PlugwatchCore.h"

namespace velor::usbwatch {
namespace {

using namespace velor::platform;

using velor::testing::PollUntil;

std::string ScreenshotFolder() {
  if (const char* env = std::getenv("VELOR_SCREENSHOT_DIR"); env && *env) return env;
  return (fs::path(PLUGWATCH_PROGRAM).parent_path().parent_path() / "screenshots").string();
}

TEST(PlugwatchAboutBox, TheSystemMenusCommandShowsItAndACloseEndsBoth) {
  velor::testing::TempDir dir;
  setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  setenv("HOME", dir.path().c_str(), 1);
  setenv("VELOR_VOLUMES", (dir / "volumes").c_str(), 1);
  fs::create_directories(dir / "run");
  fs::permissions(dir / "run", fs::perms::owner_all);
  std::unique_ptr<ChildProcess> watcher = SpawnProcess(PLUGWATCH_PROGRAM, {});
  ASSERT_NE(watcher, nullptr);
  ASSERT_TRUE(PollUntil([] { return EndpointExists(EndpointForTitle(kPlugwatchWindowName)); }, 5000));
  const auto box = [] { return velor::testing::MappedWindowNamed(kAboutTitle); };
  const auto command = [](uint32_t id) {
    return SendToEndpoint(EndpointForTitle(kPlugwatchWindowName), EndpointRequest::Message(WM_SYSCOMMAND, id),
                          velor::testing::WaitCeilingMs(5000));
  };

  // Any id of the item's sixteen opens the box; 확인 (the default button)
  // closes it, and the watcher still answers.
  ASSERT_TRUE(command(kAboutCommand + 1));
  std::optional<velor::testing::XWindow> shown;
  ASSERT_TRUE(PollUntil([&] { return (shown = box()).has_value(); }, 60000)) << "no about box";
  EXPECT_GT(shown->w, 100);
  const std::string shot = ScreenshotFolder() + "/plugwatch_about.png";
  fs::create_directories(ScreenshotFolder());
  velor::testing::SaveScreenPng(shot, shown->x, shown->y, shown->w, shown->h);
  // The box is mapped a moment before it is placed and takes keys: on a
  // busy machine a press that came too early, or beside where the box
  // stands now, reaches nothing, so it is pressed again over the box until
  // the box goes.
  EXPECT_TRUE(PollUntil(
      [&] {
        const auto now = box();
        if (!now) return true;
        velor::testing::PointerMoveTo(now->x + now->w / 2, now->y + now->h / 2);
        velor::testing::ShellOutput("xdotool key Return");
        return PollUntil([&] { return !box().has_value(); }, 2000);
      },
      60000))
      << "확인 did not close the box";
  EXPECT_TRUE(SendToEndpoint(EndpointForTitle(kPlugwatchWindowName), EndpointRequest::Activate(), 5000));

  // Closed while the box is open, as Startdeck closes it: both go.
  ASSERT_TRUE(command(kAboutCommand));
  ASSERT_TRUE(PollUntil([&] { return box().has_value(); }, 60000)) << "no about box the second time";
  ASSERT_TRUE(SendToEndpoint(EndpointForClass(kPlugwatchWindowName), EndpointRequest::Close(), 5000));
  EXPECT_EQ(watcher->Wait(velor::testing::WaitCeilingMs(10000)), 0);
  EXPECT_FALSE(box().has_value());
  if (!watcher->Wait(0)) ::kill(watcher->pid(), SIGKILL);
}

}  // namespace
}  // namespace velor::usbwatch
