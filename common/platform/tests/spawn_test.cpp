/*
 * Checks how child processes are started, waited for and reaped, and which targets OpenWithDesktop
 * agrees to open. Most tests start a probe program that SetProbeEnv steers through environment
 * variables, so these must be set before each start. The probe writes what it received to a file
 * as NUL-separated parts: the program path, the arguments, the working folder and the open
 * descriptors. The tests split that file and compare the parts with what they passed in.
 */
#include "common/platform/spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "common/platform/tests/probe_util.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_scale.h"

namespace velor::platform {
namespace {

using velor::testing::ProbePath;
using velor::testing::ReadAll;
using velor::testing::SetProbeEnv;
using velor::testing::SplitNul;
using velor::testing::TempDir;
using velor::testing::WaitUntil;

// Arguments reach the program exactly as given: no shell splits, expands or
// runs anything of them.
TEST(SpawnTest, ArgumentsArriveVerbatim) {
  TempDir dir;
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"V_SUITE|Begin|user id|1234"},
      {"a b", "", "  ", "\"quoted\"", "'single'"},
      {"$(touch " + (dir / "pwned").string() + ")", "`id`", "; rm -rf /", "a && b", "*", "~"},
      {"한글 인자", "C:\\Program Files\\x.exe", "--flag=value", "-"},
  };
  for (const auto& args : cases) {
    const auto out = dir / "argv.bin";
    // Without this, a child that wrote nothing could pass on the output of the case before.
    std::filesystem::remove(out);
    SetProbeEnv("argv", out.string());
    const RunResult r = RunProcess(ProbePath(), args, {}, velor::testing::WaitCeilingMs(10000));
    ASSERT_TRUE(r.started);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exit_code, 0);
    const auto parts = SplitNul(ReadAll(out));
    // Three parts come on top of the arguments: the program path in front, the working folder and
    // descriptors behind. The case with five arguments gives 8 parts, so a dropped empty argument
    // would show here.
    ASSERT_EQ(parts.size(), args.size() + 3);
    EXPECT_EQ(parts[0], ProbePath().string());
    for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(parts[i + 1], args[i]) << i;
  }
  // The file would exist if a shell had run the $(touch ...) argument.
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

TEST(SpawnTest, WorkingFolderExitCodeAndNoInheritedDescriptors) {
  TempDir dir;
  std::filesystem::create_directories(dir / "work folder");
  // A descriptor of ours without O_CLOEXEC must still not reach the child.
  const int leaky = ::open("/dev/null", O_RDONLY);
  // A number below 3 would be a standard descriptor, which the child does get, and the check on
  // "fds=" would prove nothing.
  ASSERT_GE(leaky, 3);
  SetProbeEnv("argv", (dir / "out").string(), {{"VELOR_PROBE_EXIT", "42"}});
  SpawnOptions o;
  o.working_folder = dir / "work folder";
  o.runas = true;  // a plain start all the same
  const RunResult r = RunProcess(ProbePath(), {"x"}, o, velor::testing::WaitCeilingMs(10000));
  ::close(leaky);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.exit_code, 42);
  const auto parts = SplitNul(ReadAll(dir / "out"));
  ASSERT_EQ(parts.size(), 4u);
  // The system reports a working folder with its symlinks resolved, so the expected path is
  // resolved too.
  EXPECT_EQ(parts[2], "cwd=" + std::filesystem::canonical(dir / "work folder").string());
  EXPECT_EQ(parts[3], "fds=0,1,2,") << "only the standard descriptors pass to the child";
}

TEST(SpawnTest, MissingProgramIsNotStarted) {
  // A failed start is reported in both forms: a null child with the errno value in the out
  // parameter, or a RunResult with started false and the same value in error.
  int error = 0;
  EXPECT_EQ(SpawnProcess("/nonexistent/program", {}, {}, &error), nullptr);
  EXPECT_EQ(error, ENOENT);
  const RunResult r = RunProcess("/nonexistent/program", {}, {}, velor::testing::WaitCeilingMs(1000));
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.error, ENOENT);
}

TEST(SpawnTest, WaitIsBoundedAndTheChildKeepsRunning) {
  TempDir dir;
  SetProbeEnv("argv", (dir / "out").string(), {{"VELOR_PROBE_SLEEP_MS", "1500"}, {"VELOR_PROBE_EXIT", "7"}});
  auto child = SpawnProcess(ProbePath(), {});
  ASSERT_NE(child, nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(child->Wait(100), std::nullopt);
  // The limit lies between the 100 ms wait and the child's 1500 ms sleep, so a Wait that blocked
  // until the exit would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
  // The wait that timed out must not have ended the child: its own exit code, 7, still arrives,
  // and exit_code() keeps it afterwards.
  EXPECT_EQ(child->Wait(velor::testing::WaitCeilingMs(10000)), 7);
  EXPECT_EQ(child->exit_code(), 7);
}

TEST(SpawnTest, ChildLeftUnwaitedIsReaped) {
  TempDir dir;
  SetProbeEnv("argv", (dir / "out").string(), {{"VELOR_PROBE_SLEEP_MS", "100"}});
  pid_t pid = 0;
  {
    auto child = SpawnProcess(ProbePath(), {});
    ASSERT_NE(child, nullptr);
    // Copied now because the handle is dropped at the end of this block, while the child is
    // probably still in its 100 ms sleep.
    pid = child->pid();
  }
  // No zombie stays: /proc/<pid> goes away once the background reaper waited.
  EXPECT_TRUE(WaitUntil([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }, 5000));
}

TEST(SpawnTest, DesktopOpenerTakesOnlyWebPagesAndExistingLocalPaths) {
  TempDir dir;
  const auto made = dir.Write("report.txt", "x");
  struct Case {
    std::string target;
    bool opened;
  };
  // Web addresses pass with http or https in either case, local targets only as absolute paths
  // that exist. A file: address is refused even for an existing file, and so is a web address
  // holding a blank, a line break or "$(".
  const std::vector<Case> cases = {
      {"https://example.org/help?a=1&b=2", true},
      {"HTTP://example.org/", true},
      {made.string(), true},
      {dir.path().string(), true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"mailto:a@b.c", false},
      {"ftp://example.org/", false},
      {"relative/path.txt", false},
      {(dir / "missing.txt").string(), false},
      {"-h", false},
      {"https://example.org/a\nb", false},
      {"https://exa mple.org/", false},
      {"https://example.org/$(id)", false},
      {"", false},
  };
  const auto out = dir / "opened.bin";
  // The probe takes the opener's place, so no browser starts and the target it was given can be
  // read back.
  SetDesktopOpenerForTesting(ProbePath());
  for (const auto& c : cases) {
    std::filesystem::remove(out);
    SetProbeEnv("argv", out.string());
    EXPECT_EQ(OpenWithDesktop(c.target), c.opened) << c.target;
    if (c.opened) {
      // The opener may still be running when OpenWithDesktop returns. Waiting for all four parts
      // (program, target, folder, descriptors) avoids reading a half-written file.
      ASSERT_TRUE(WaitUntil([&] { return SplitNul(ReadAll(out)).size() == 4; })) << c.target;
      EXPECT_EQ(SplitNul(ReadAll(out))[1], c.target);
    }
  }
  SetDesktopOpenerForTesting(std::nullopt);
}

}  // namespace
}  // namespace velor::platform
