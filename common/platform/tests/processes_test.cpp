/*
 * Starts copies of the probe under chosen names, then looks them up and ends them by process id.
 * Each copy signals through a ready file that it is set up, and the tests wait for that and for
 * the expected process name before they query or signal it.
 */
#include "common/platform/processes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "common/platform/spawn.h"
#include "common/platform/tests/probe_util.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_scale.h"

namespace velor::platform {
namespace {

using velor::testing::ProbePath;
using velor::testing::SetProbeEnv;
using velor::testing::TempDir;
using velor::testing::WaitUntil;

// The probe under another name, started to sleep.
std::unique_ptr<ChildProcess> StartAs(const TempDir& dir, const std::string& name, bool ignore_term = false) {
  // A process is named after its executable, so copying the probe is what gives it the wanted
  // name.
  const auto copy = dir / name;
  std::filesystem::copy_file(ProbePath(), copy, std::filesystem::copy_options::overwrite_existing);
  const auto ready = dir / (name + ".ready");
  SetProbeEnv("sleep", ready.string(), {{"VELOR_PROBE_IGNORE_TERM", ignore_term ? "1" : "0"}});
  auto child = SpawnProcess(copy, {});
  EXPECT_NE(child, nullptr);
  // The probe writes this file after it has arranged to ignore SIGTERM, so a signal sent once this
  // returns cannot arrive too early.
  EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(ready); })) << name;
  return child;
}

bool Contains(const std::vector<pid_t>& pids, pid_t pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

TEST(ProcessesTest, NamesAreFoundWithoutRegardToCaseAndUncut) {
  TempDir dir;
  auto short_one = StartAs(dir, "Plugwatch");
  auto long_one = StartAs(dir, "Velor-Long-Program-Name");
  ASSERT_TRUE(WaitUntil([&] { return ProcessName(long_one->pid()) == "Velor-Long-Program-Name"; }))
      << ProcessName(long_one->pid());
  struct Case {
    const char* query;
    // Zero means that neither probe may be found under the query.
    pid_t expected;
  };
  const Case cases[] = {
      {"Plugwatch", short_one->pid()},
      {"PLUGWATCH", short_one->pid()},
      {"plugwatch", short_one->pid()},
      {"velor-long-program-name", long_one->pid()},
      {"Velor-Long-Prog", 0},  // the kernel's cut name is not the name
      {"Plugwatch.exe", 0},    // Windows names pass the module name mapping first
      {"Plug", 0},
  };
  for (const auto& c : cases) {
    const auto found = FindProcessesByName(c.query);
    if (c.expected) {
      // Looks for membership rather than an exact list, since the machine may run other processes
      // of the same name.
      EXPECT_TRUE(Contains(found, c.expected)) << c.query;
    } else {
      EXPECT_FALSE(Contains(found, short_one->pid()) || Contains(found, long_one->pid())) << c.query;
    }
  }
  const auto all = ListProcesses();
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](auto& a, auto& b) { return a.pid < b.pid; }));
  auto self = std::find_if(all.begin(), all.end(), [](auto& p) { return p.pid == ::getpid(); });
  ASSERT_NE(self, all.end());
  // At 21 characters this name is also longer than the 15 the kernel keeps, so it too must come
  // back uncut.
  EXPECT_EQ(self->name, "platform_system_tests");
  EXPECT_TRUE(EndProcess(short_one->pid(), 5000));
  EXPECT_TRUE(EndProcess(long_one->pid(), 5000));
}

TEST(ProcessesTest, EndProcessAsksAndWaitsWithinItsBound) {
  TempDir dir;
  auto polite = StartAs(dir, "Polite");
  ASSERT_TRUE(WaitUntil([&] { return ProcessName(polite->pid()) == "Polite"; }));
  EXPECT_TRUE(EndProcess(polite->pid(), 5000));
  // Death by a signal is reported as 128 plus its number, so SIGTERM gives 143.
  EXPECT_EQ(polite->Wait(velor::testing::WaitCeilingMs(1000)), 128 + SIGTERM);
  EXPECT_TRUE(EndProcess(polite->pid(), 100)) << "a process gone already has ended";

  auto stubborn = StartAs(dir, "Stubborn", /*ignore_term=*/true);
  ASSERT_TRUE(WaitUntil([&] { return ProcessName(stubborn->pid()) == "Stubborn"; }));
  const auto t0 = std::chrono::steady_clock::now();
  // The process ignores the request, so the call has to give up after about 300 ms and report
  // failure. The limits below leave 50 ms of slack downwards and much more upwards for a busy
  // machine.
  EXPECT_FALSE(EndProcess(stubborn->pid(), 300));
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, std::chrono::milliseconds(250));
  EXPECT_LT(took, std::chrono::milliseconds(2000));
  ::kill(stubborn->pid(), SIGKILL);
  // SIGKILL cannot be ignored, so the stubborn probe is gone before its folder is removed.
  EXPECT_EQ(stubborn->Wait(velor::testing::WaitCeilingMs(5000)), 128 + SIGKILL);
}

}  // namespace
}  // namespace velor::platform
