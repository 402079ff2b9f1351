// The swap without windows: the command-line gate and the renames in a
// folder that plays the program folder, with a stand-in old Rejuvo that may
// still be running.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/platform/spawn.h"
#include "selfupgrade/SwaplingCore.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_scale.h"

namespace velor::selfupgrade {
namespace {

using namespace velor::platform;

// The first argument that does not start with "/" or "-" decides, and later ones are not looked
// at: {"/x", "-y", "V_SUITE"} passes on its third entry, while {"other", "V_SUITE"} fails on its
// first.
TEST(SwaplingGate, FirstPlainArgumentMustCarryTheToken) {
  struct Case {
    std::vector<std::string> args;
    bool pass;
  };
  const Case cases[] = {
      {{}, false},                                  // double-click
      {{"V_SUITE"}, true},                          // as Rejuvo passes it
      {{"V_SUITE|Begin|42"}, true},                 // token with further fields
      {{"/V_SUITE"}, false},                        // written as a switch
      {{"-V_SUITE"}, false},
      {{"/x", "-y", "V_SUITE"}, true},              // switches are passed over
      {{"v_suite"}, false},                         // letter case counts
      {{"other", "V_SUITE"}, false},                // only the first plain one
  };
  for (const Case& c : cases) {
    std::string shown;
    // Brackets keep argument boundaries visible on failure, as in "[/x][-y][V_SUITE]"; the empty
    // list prints nothing.
    for (const auto& a : c.args) shown += "[" + a + "]";
    EXPECT_EQ(CheckCommandLine(c.args), c.pass) << shown;
  }
}

TEST(SwaplingGate, CaptionCountsSeconds) {
  EXPECT_EQ(FormatCaption(5), "5 초 후 시작합니다.");
  EXPECT_EQ(FormatCaption(0), "0 초 후 시작합니다.");
}

// Each test gets a new fixture, so it starts with its own folder and a countdown count of zero.
// The swap runs inside the test process, with a counting callback in place of the box.
class SwapTest : public ::testing::Test {
 protected:
  fs::path Write(const std::string& name, const std::string& body, fs::perms mode) {
    const fs::path p = dir_ / name;
    // The temporary stream closes at the end of this statement, so the body is on file before the
    // mode is set or the swap reads it.
    std::ofstream(p) << body;
    // Set explicitly because a newly created file gets no execute bits and its mode depends on the
    // umask.
    fs::permissions(p, mode);
    return p;
  }
  std::string Read(const std::string& name) { return dir_.Read(name); }
  static constexpr SwapTimings kQuick{.settle_ms = 0, .old_end_ms = 1500};

  velor::testing::TempDir dir_;
  int countdowns_ = 0;
  std::function<void()> countdown_ = [this] { ++countdowns_; };
};

TEST_F(SwapTest, NewFileTakesTheOldOnesNameAndMode) {
  Write("Rejuvo", "old", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  // Mode 0600 differs from the old file's 0750, so finding 0750 afterwards shows that the mode
  // came from the old file.
  Write("1.tmp", "new", fs::perms::owner_read | fs::perms::owner_write);
  const auto target = SwapInNewRejuvo(dir_.path(), countdown_, kQuick);
  ASSERT_TRUE(target);
  EXPECT_EQ(*target, dir_ / "Rejuvo");
  EXPECT_EQ(Read("Rejuvo"), "new");
  EXPECT_EQ(fs::status(dir_ / "Rejuvo").permissions(),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_FALSE(fs::exists(dir_ / "1.tmp"));
  EXPECT_FALSE(fs::exists(dir_ / "Rejuvo.old"));
  EXPECT_EQ(countdowns_, 1);
}

// The names of the folder after every change the swap made to them, as the
// folder's change notices tell them: a kill may come between any two.
TEST_F(SwapTest, TheFolderHoldsARejuvoAfterEveryStepOfTheSwap) {
  Write("Rejuvo", "old", fs::perms::owner_all);
  Write("1.tmp", "new", fs::perms::owner_all);
  // Non-blocking, so the read loop below ends once the queue is empty instead of waiting for
  // another event.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // Added after both files are written, so their creation is not among the events. The kernel
  // queues the swap's events until they are read.
  ASSERT_GE(::inotify_add_watch(watch, dir_.path().c_str(), IN_MOVE | IN_CREATE | IN_DELETE), 0);
  ASSERT_TRUE(SwapInNewRejuvo(dir_.path(), countdown_, kQuick));
  EXPECT_EQ(Read("Rejuvo"), "new");

  // Must match the folder as it was when the watch began, since the events are replayed onto it.
  std::set<std::string> names = {"Rejuvo", "1.tmp"};
  std::vector<std::string> steps;
  alignas(inotify_event) char buf[8192];
  for (ssize_t n; (n = ::read(watch, buf, sizeof buf)) > 0;) {
    for (char* at = buf; at < buf + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(at);
      const std::string name = e->len ? e->name : "";
      if (e->mask & (IN_MOVED_FROM | IN_DELETE)) names.erase(name);
      if (e->mask & (IN_MOVED_TO | IN_CREATE)) names.insert(name);
      steps.push_back(((e->mask & (IN_MOVED_FROM | IN_DELETE)) ? "-" : "+") + name);
      // Checked after each event, not only at the end. Renaming 1.tmp over Rejuvo gives "-1.tmp",
      // "+Rejuvo" and passes; moving Rejuvo away first would fail at "-Rejuvo".
      EXPECT_EQ(names.count("Rejuvo"), 1u) << "no Rejuvo after " << ::testing::PrintToString(steps);
      // Records vary in length: a fixed header, then len bytes of name including its padding.
      at += sizeof(inotify_event) + e->len;
    }
  }
  ::close(watch);
  // Without any events the loop's checks would pass without having tested anything.
  EXPECT_FALSE(steps.empty());
  EXPECT_EQ(names, std::set<std::string>{"Rejuvo"});
}

TEST_F(SwapTest, NothingIsTouchedWithoutBothRegularFiles) {
  struct Case {
    const char* what;
    bool old_file, new_file, new_as_link;
  };
  const Case cases[] = {
      {"no Rejuvo", false, true, false},
      {"no 1.tmp", true, false, false},
      {"1.tmp a link", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one folder. Without this, the 1.tmp left by the first case would give the
    // second both files, and the swap would go ahead.
    for (const auto& e : fs::directory_iterator(dir_.path())) fs::remove_all(e.path());
    if (c.old_file) Write("Rejuvo", "old", fs::perms::owner_all);
    if (c.new_file) Write("1.tmp", "new", fs::perms::owner_all);
    if (c.new_as_link) {
      // The link's target is a regular file, so a check that followed links would wrongly accept
      // it.
      Write("elsewhere", "new", fs::perms::owner_all);
      fs::create_symlink(dir_ / "elsewhere", dir_ / "1.tmp");
    }
    countdowns_ = 0;
    EXPECT_FALSE(SwapInNewRejuvo(dir_.path(), countdown_, kQuick));
    EXPECT_EQ(countdowns_, 0) << "the box showed without a swap to make";
    if (c.old_file) {
      EXPECT_EQ(Read("Rejuvo"), "old");
    }
    if (c.new_file) {
      EXPECT_EQ(Read("1.tmp"), "new");
    }
    EXPECT_EQ(fs::is_symlink(dir_ / "1.tmp"), c.new_as_link);
  }
}

TEST_F(SwapTest, WaitsABoundedTimeForTheOldRejuvoToEnd) {
  // A real binary, because a script would run as its interpreter and not as the folder's Rejuvo.
  fs::copy_file("/bin/sleep", dir_ / "Rejuvo");
  Write("1.tmp", "new", fs::perms::owner_all);

  // Still running after the bound: nothing changes, nothing is to be started.
  auto stuck = SpawnProcess(dir_ / "Rejuvo", {"30"});
  ASSERT_NE(stuck, nullptr);
  // Makes sure the refusal below is met with the old program really running.
  ASSERT_FALSE(ProcessesRunning(dir_ / "Rejuvo").empty());
  EXPECT_FALSE(SwapInNewRejuvo(dir_.path(), countdown_, kQuick));
  // The second half reuses both files, so the refused swap must leave them in place.
  EXPECT_EQ(Read("1.tmp"), "new");
  EXPECT_TRUE(fs::exists(dir_ / "Rejuvo"));
  ::kill(stuck->pid(), SIGKILL);
  // The signal alone does not wait; the killed process must be gone before the next swap looks for
  // a running Rejuvo.
  stuck->Wait(velor::testing::WaitCeilingMs(5000));

  // Ending within the bound: the swap follows its end.
  auto ending = SpawnProcess(dir_ / "Rejuvo", {"0.5"});
  ASSERT_NE(ending, nullptr);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(SwapInNewRejuvo(dir_.path(), countdown_, {.settle_ms = 0, .old_end_ms = 10000}));
  // A zero wait only asks whether the process has already ended.
  EXPECT_TRUE(ending->Wait(0)) << "swapped while the old one ran";
  // Five seconds lies between the 0.5 s run and the 10 s bound, so a swap that always sat out the
  // full bound would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(Read("Rejuvo"), "new");
}

}  // namespace
}  // namespace velor::selfupgrade
