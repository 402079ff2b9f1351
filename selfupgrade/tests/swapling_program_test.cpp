// Swapling started as Rejuvo starts it, from a copy in a folder that plays
// the program folder, under the X display: the countdown box's captions,
// its OK button and the start of the new Rejuvo. Stand-in Rejuvos record
// which one started and with what.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/platform/spawn.h"
#include "selfupgrade/SwaplingCore.h"
#include "tests/support/leftovers.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/traced_run.h"

namespace velor::selfupgrade {
namespace {

using namespace velor::platform;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::optional<std::string> Shell(const std::string& cmd) { return velor::testing::ShellOutput(cmd); }

class SwaplingProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (run under xvfb-run)";
    fs::copy_file(SWAPLING_PROGRAM, dir_ / "Swapling");
    Stand("Rejuvo", "old");
    Stand("1.tmp", "new");
  }
  // A failed test leaves nothing running: Swapling and the stand-ins all
  // come from the test's folder.
  void TearDown() override { velor::testing::EndProgramsFrom(dir_.path()); }
  void Stand(const std::string& name, const std::string& tag) {
    const fs::path p = dir_ / name;
    std::ofstream(p) << "#!/bin/sh\necho \"" << tag << " $*\" >> '" << log_.string() << "'\n";
    fs::permissions(p, fs::perms::owner_all);
  }
  std::string Log() const { return fs::exists(log_) ? dir_.Read("started.log") : std::string(); }
  // The started stand-in writes its line after Swapling has ended.
  std::string LogOnceWritten() const {
    const auto end = Clock::now() + 60s;
    while (Log().empty() && Clock::now() < end) std::this_thread::sleep_for(50ms);
    return Log();
  }
  std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& args) {
    return SpawnProcess(dir_ / "Swapling", args);
  }
  // The countdown box: the one window of the program's class (its caption
  // changes every second).
  std::optional<std::string> WaitForBox(int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      if (auto id = Shell("xdotool search --class VELOR_SUITE_MANAGER 2>/dev/null | head -1"); id && !id->empty()) return id;
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }
  static std::string ScreenshotFolder() { return SCREENSHOT_DIR; }

  velor::testing::TempDir dir_;
  fs::path log_ = dir_ / "started.log";
};

TEST_F(SwaplingProgramTest, CountsDownSwapsAndStartsTheNewRejuvo) {
  auto swapling = Start({"V_SUITE"});
  ASSERT_NE(swapling, nullptr);
  const auto box = WaitForBox(60000);
  ASSERT_TRUE(box) << "no countdown box within 60 s";
  fs::create_directories(ScreenshotFolder());
  EXPECT_EQ(std::system(("import -window " + *box + " " + ScreenshotFolder() + "/swapling_countdown.png").c_str()), 0);

  // The caption goes down a second at a time until the box closes itself.
  std::set<std::string> captions;
  while (auto title = Shell("xdotool getwindowname " + *box + " 2>/dev/null")) {
    captions.insert(*title);
    std::this_thread::sleep_for(100ms);
  }
  for (int s = 4; s >= 1; --s) EXPECT_TRUE(captions.count(FormatCaption(s))) << s;

  ASSERT_EQ(swapling->Wait(60000), 0);
  EXPECT_EQ(LogOnceWritten(), "new V_SUITE\n");
  EXPECT_FALSE(fs::exists(dir_ / "1.tmp"));
}

TEST_F(SwaplingProgramTest, OkEndsTheCountdownAtOnce) {
  auto swapling = Start({"V_SUITE|Begin"});
  ASSERT_NE(swapling, nullptr);
  const auto box = WaitForBox(60000);
  ASSERT_TRUE(box) << "no countdown box within 60 s";
  ASSERT_TRUE(Shell("xdotool windowfocus --sync " + *box + " key Return"));
  // The box alone would have counted down to its last second.
  std::set<std::string> captions;
  while (auto title = Shell("xdotool getwindowname " + *box + " 2>/dev/null")) {
    captions.insert(*title);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_FALSE(captions.count(FormatCaption(1))) << "the countdown ran out";
  ASSERT_EQ(swapling->Wait(60000), 0);
  EXPECT_EQ(LogOnceWritten(), "new V_SUITE\n");
}

// Under VELOR_LOG=1 the program's trace reaches standard error.
TEST_F(SwaplingProgramTest, WritesItsTraceUnderVelorLog) {
  const auto r = velor::testing::TracedRun(dir_ / "Swapling", {}, dir_ / "swapling.trace", 10000);
  ASSERT_TRUE(r.run.finished);
  EXPECT_EQ(r.run.exit_code, 0);
  EXPECT_TRUE(velor::testing::Missing(r.output, {"[Swapling.cpp(", "Swapling 시작", "not started by Rejuvo"}).empty())
      << r.output;
}

TEST_F(SwaplingProgramTest, OtherStartsDoNothing) {
  const std::vector<std::vector<std::string>> starts = {{}, {"/V_SUITE"}, {"suite"}};
  for (const auto& args : starts) {
    const auto start = Clock::now();
    const RunResult r = RunProcess(dir_ / "Swapling", args, {}, 5000);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exit_code, 0);
    // The countdown box would have held it for its five seconds.
    EXPECT_LT(Clock::now() - start, 5s) << "did not end before a countdown could have run out";
  }
  // 1.tmp without Rejuvo: nothing swapped, nothing started.
  fs::remove(dir_ / "Rejuvo");
  const RunResult r = RunProcess(dir_ / "Swapling", {"V_SUITE"}, {}, 10000);
  ASSERT_TRUE(r.finished);
  EXPECT_TRUE(fs::exists(dir_ / "1.tmp"));
  EXPECT_FALSE(fs::exists(dir_ / "Rejuvo"));
  EXPECT_EQ(Log(), "");
}

}  // namespace
}  // namespace velor::selfupgrade
