// Swapling started as Rejuvo starts it, from a copy in a folder that plays
// the program folder, under the X display: the countdown box's captions,
// its OK button and the start of the new Rejuvo. Stand-in Rejuvos record
// which one started and with what.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <gtest/gtest.h>

#include "common/platform/spawn.h"
#include "selfupgrade/SwaplingCore.h"
#include "tests/support/leftovers.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/traced_run.h"
#include "tests/support/wait_scale.h"
#include "tests/support/x_windows.h"

namespace velor::selfupgrade {
namespace {

using namespace velor::platform;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::optional<std::string> Shell(const std::string& cmd) { return velor::testing::ShellOutput(cmd); }

// The captions a window shows, in order, from the one it has when the watch
// begins until it goes away (or `ms` pass), from the X server's notices of
// its name: a poll of the name took longer than a second on a busy machine
// and missed captions the window did show.
std::vector<std::string> CaptionsUntilGone(const std::string& id, int ms) {
  std::vector<std::string> out;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return out;
  static bool gone;
  gone = false;
  auto* before = XSetErrorHandler([](Display*, XErrorEvent* e) {
    if (e->error_code == BadWindow) gone = true;
    return 0;
  });
  const Window w = std::stoul(id, nullptr, 0);
  const Atom name = XInternAtom(d, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  auto read_name = [&] {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
        data) {
      std::string text(reinterpret_cast<char*>(data), count);
      if (out.empty() || out.back() != text) out.push_back(text);
    }
    if (data) XFree(data);
  };
  XSelectInput(d, w, PropertyChangeMask | StructureNotifyMask);
  read_name();  // after the selection: no change falls between the two
  XSync(d, False);
  const auto end = Clock::now() + velor::testing::WaitCeiling(std::chrono::milliseconds(ms));
  while (!gone && Clock::now() < end) {
    if (!XPending(d)) {
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      ::poll(&p, 1, 100);
      continue;
    }
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == DestroyNotify || e.type == UnmapNotify) gone = true;
    if (e.type == PropertyNotify && e.xproperty.atom == name && e.xproperty.state == PropertyNewValue) read_name();
  }
  XSetErrorHandler(before);
  XCloseDisplay(d);
  return out;
}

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
    const auto end = Clock::now() + velor::testing::WaitCeiling(60s);
    while (Log().empty() && Clock::now() < end) std::this_thread::sleep_for(50ms);
    return Log();
  }
  std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& args) {
    return SpawnProcess(dir_ / "Swapling", args);
  }
  // The countdown box: the one window of the program's class (its caption
  // changes every second).
  std::optional<std::string> WaitForBox(int ms) {
    const auto end = Clock::now() + velor::testing::WaitCeiling(std::chrono::milliseconds(ms));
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
  const auto box = WaitForBox(velor::testing::WaitCeilingMs(60000));
  ASSERT_TRUE(box) << "no countdown box within 60 s";
  fs::create_directories(ScreenshotFolder());
  EXPECT_TRUE(velor::testing::SaveWindowPng(ScreenshotFolder() + "/swapling_countdown.png", *box));

  // The caption goes down a second at a time, from the one shown when the
  // watch began (5 unless the box was found late), to 0, and the box closes
  // itself.
  const std::vector<std::string> captions = CaptionsUntilGone(*box, 60000);
  ASSERT_FALSE(captions.empty());
  int first = 0;
  for (int s = 5; s >= 1 && !first; --s)
    if (captions.front() == FormatCaption(s)) first = s;
  ASSERT_NE(first, 0) << captions.front();
  std::vector<std::string> want;
  for (int s = first; s >= 0; --s) want.push_back(FormatCaption(s));
  EXPECT_EQ(captions, want);

  ASSERT_EQ(swapling->Wait(velor::testing::WaitCeilingMs(60000)), 0);
  EXPECT_EQ(LogOnceWritten(), "new V_SUITE\n");
  EXPECT_FALSE(fs::exists(dir_ / "1.tmp"));
}

TEST_F(SwaplingProgramTest, OkEndsTheCountdownAtOnce) {
  auto swapling = Start({"V_SUITE|Begin"});
  ASSERT_NE(swapling, nullptr);
  const auto box = WaitForBox(velor::testing::WaitCeilingMs(60000));
  ASSERT_TRUE(box) << "no countdown box within 60 s";
  ASSERT_TRUE(Shell("xdotool windowfocus --sync " + *box + " key Return"));
  // The box alone would have counted down to its last second.
  const std::vector<std::string> captions = CaptionsUntilGone(*box, 60000);
  EXPECT_EQ(std::count(captions.begin(), captions.end(), FormatCaption(1)), 0) << "the countdown ran out";
  ASSERT_EQ(swapling->Wait(velor::testing::WaitCeilingMs(60000)), 0);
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
    // The program's own trace says where it ended: before the swap and its
    // countdown box, not after them (a clock would only say how busy the
    // machine was).
    const auto r = velor::testing::TracedRun(dir_ / "Swapling", args, dir_ / "swapling.trace", 10000);
    ASSERT_TRUE(r.run.finished);
    EXPECT_EQ(r.run.exit_code, 0);
    EXPECT_TRUE(velor::testing::Missing(r.output, {"not started by Rejuvo; nothing to do"}).empty()) << r.output;
    EXPECT_EQ(r.output.find("Rejuvo put in place"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Rejuvo is in place"), std::string::npos) << r.output;
  }
  // 1.tmp without Rejuvo: nothing swapped, nothing started.
  fs::remove(dir_ / "Rejuvo");
  const RunResult r = RunProcess(dir_ / "Swapling", {"V_SUITE"}, {}, velor::testing::WaitCeilingMs(10000));
  ASSERT_TRUE(r.finished);
  EXPECT_TRUE(fs::exists(dir_ / "1.tmp"));
  EXPECT_FALSE(fs::exists(dir_ / "Rejuvo"));
  EXPECT_EQ(Log(), "");
}

}  // namespace
}  // namespace velor::selfupgrade
