// Plugwatch started as a program with its own runtime, configuration and
// volume list, fed fake cards through the volume manifest; the card's
// upgrader is a script that records each start.
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/platform/endpoint.h"
#include "common/platform/named_lock.h"
#include "common/platform/processes.h"
#include "common/platform/registry.h"
#include "common/platform/spawn.h"
#include "tests/support/machine_lock.h"
#include "tests/support/temp_dir.h"
#include "tests/support/traced_run.h"
#include "usbwatch/PlugwatchCore.h"
#include "tests/support/wait_scale.h"

namespace velor::usbwatch {
namespace {

using namespace velor::platform;
using Clock = std::chrono::steady_clock;

using velor::testing::PollUntil;

std::vector<std::string> Lines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class PlugwatchTest : public ::testing::Test {
 protected:
  // A running upgrader is looked for by its name on the whole machine.
  velor::testing::MachineWideLock upgrader_name_{"Cardlift"};
  void SetUp() override {
    setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    setenv("HOME", dir_.path().c_str(), 1);
    setenv("VELOR_VOLUMES", manifest_.c_str(), 1);
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    WriteManifest("");
    // An upgrader that would run from a place outside any card.
    outside_ = MakeUpgrader(dir_ / "outside", false);
    // The watcher's reads of the volume list, to know when it has seen one.
    reads_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(reads_, 0);
    ASSERT_GE(::inotify_add_watch(reads_, dir_.path().c_str(), IN_OPEN), 0);
  }
  void TearDown() override {
    std::ofstream(release_) << "";  // upgraders still holding end now
    if (reads_ >= 0) ::close(reads_);
    if (watcher_) {
      SendToEndpoint(EndpointForClass(kPlugwatchWindowName), EndpointRequest::Close(), 1000);
      if (!watcher_->Wait(velor::testing::WaitCeilingMs(5000))) ::kill(watcher_->pid(), SIGKILL);
      watcher_->Wait(velor::testing::WaitCeilingMs(5000));
    }
    PollUntil([] { return !IsProcessRunning("Cardlift"); }, 10000);
    for (const char* v : {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "HOME", "VELOR_VOLUMES"}) unsetenv(v);
  }

  void WriteManifest(const std::string& body) {
    const fs::path tmp = manifest_.string() + ".new";
    std::ofstream(tmp) << body;
    fs::rename(tmp, manifest_);
  }

  // Counts the opens of the volume list since the last call (0 on timeout).
  int ManifestOpens(int wait_ms) {
    int opens = 0;
    pollfd p{reads_, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) <= 0) return 0;
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = ::read(reads_, buf, sizeof buf)) > 0;) {
      for (char* at = buf; at < buf + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(at);
        if (e->len && std::string(e->name) == manifest_.filename().string()) ++opens;
        at += sizeof(inotify_event) + e->len;
      }
    }
    return opens;
  }

  // Writes the volume list and returns once Plugwatch has acted on it. The
  // watcher reads the list once a round and posts what changed before its
  // next read, so at the third read after the write the round that saw the
  // new list has posted its arrivals; a request sent to the window then is
  // handled after them.
  void WriteManifestAndSettle(const std::string& body) {
    ManifestOpens(0);
    WriteManifest(body);
    int opens = 0;
    const auto end = Clock::now() + velor::testing::WaitCeiling(std::chrono::seconds(30));
    while (opens < 3 && Clock::now() < end) opens += ManifestOpens(500);
    ASSERT_GE(opens, 3) << "Plugwatch does not read the volume list";
    ASSERT_TRUE(SendToEndpoint(EndpointForTitle(kPlugwatchWindowName), EndpointRequest::Activate(), 10000));
  }

  // A card's upgrader: records its own path; a holding one then runs until
  // the test lets it go (or it is asked to end).
  fs::path MakeUpgrader(const fs::path& folder, bool hold) {
    fs::create_directories(folder);
    const fs::path program = folder / "Cardlift";
    std::ofstream(program) << "#!/bin/sh\necho \"$0\" >> '" << log_.string() << "'\n"
                           << (hold ? "trap 'exit 0' TERM\nwhile [ ! -e '" + release_.string() +
                                          "' ]; do sleep 0.05; done\n"
                                    : "");
    fs::permissions(program, fs::perms::owner_all);
    return program;
  }

  struct Card {
    std::string name;
    std::string kind = "removable";
    std::string total = "64M";
    bool ident = true;       // NaviIdent.sys in the root
    bool dashcam = false;    // setting/setup.cfg in the root
    enum { kProgram, kNone, kLink, kFolder } upgrader = kProgram;
    bool hold = false;
  };
  fs::path MakeCard(const Card& c) {
    const fs::path root = dir_ / "cards" / c.name;
    fs::create_directories(root);
    if (c.ident) std::ofstream(root / "NaviIdent.sys") << "ident";
    if (c.dashcam) {
      fs::create_directories(root / "setting");
      std::ofstream(root / "setting" / "setup.cfg") << "cfg";
    }
    if (c.upgrader == Card::kProgram) MakeUpgrader(root, c.hold);
    if (c.upgrader == Card::kLink) fs::create_symlink(outside_, root / "Cardlift");
    if (c.upgrader == Card::kFolder) fs::create_directories(root / "Cardlift");
    return root;
  }
  static std::string VolumeLines(const Card& c, const fs::path& root) {
    return "[volume]\nroot=" + root.string() + "\nkind=" + c.kind + "\ntotal=" + c.total + "\n";
  }

  void StartWatcher() {
    watcher_ = SpawnProcess(PLUGWATCH_PROGRAM, {});
    ASSERT_NE(watcher_, nullptr);
    ASSERT_TRUE(PollUntil([] { return EndpointExists(EndpointForTitle(kPlugwatchWindowName)); }, 5000))
        << "Plugwatch did not come up";
  }

  void WriteAppPath(const std::string& folder) {
    auto key = RegistryKey::Create(HKEY_LOCAL_MACHINE, platform::kRejuvoAppPathKey);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->WriteString("Path", folder));
  }

  velor::testing::TempDir dir_;
  fs::path manifest_ = dir_ / "volumes.ini";
  fs::path log_ = dir_ / "started.log";
  fs::path release_ = dir_ / "release";
  fs::path outside_;
  int reads_ = -1;
  std::unique_ptr<ChildProcess> watcher_;
};

TEST_F(PlugwatchTest, StartsTheUpgraderOfAnAddedCardOnlyWhenItQualifies) {
  StartWatcher();
  // Cards that must not start anything, then one that must: the watcher
  // handles arrivals in manifest order, so once the last one has started,
  // every earlier one has been looked at.
  const std::vector<Card> refused = {
      {.name = "no-marker", .ident = false},
      {.name = "link-out", .upgrader = Card::kLink},
      {.name = "folder-named-like-it", .upgrader = Card::kFolder},
      {.name = "no-upgrader", .dashcam = true, .upgrader = Card::kNone},
      {.name = "fixed-disk", .kind = "fixed"},
      {.name = "reader-without-card", .total = "0"},
  };
  std::string manifest;
  for (const Card& c : refused) manifest += VolumeLines(c, MakeCard(c));
  const Card good{.name = "navi"};
  const fs::path good_root = MakeCard(good);
  manifest += VolumeLines(good, good_root);
  WriteManifestAndSettle(manifest);

  // The upgrader was started; its line follows once its shell runs.
  ASSERT_TRUE(PollUntil([&] { return !Lines(log_).empty(); }, 20000)) << "the qualifying card started nothing";
  // Later rounds of the volume list do not start it again.
  WriteManifestAndSettle(manifest);
  EXPECT_EQ(Lines(log_), std::vector<std::string>{(good_root / "Cardlift").string()});

  // A dashcam card while an upgrader still runs: nothing more starts.
  const Card busy{.name = "busy", .ident = false, .dashcam = true, .hold = true};
  const Card later{.name = "dashcam", .ident = false, .dashcam = true};
  const fs::path busy_root = MakeCard(busy);
  const fs::path later_root = MakeCard(later);
  WriteManifestAndSettle(manifest + VolumeLines(busy, busy_root));
  ASSERT_TRUE(PollUntil([&] { return Lines(log_).size() == 2; }, 20000));
  ASSERT_TRUE(IsProcessRunning("Cardlift"));
  WriteManifestAndSettle(manifest + VolumeLines(busy, busy_root) + VolumeLines(later, later_root));
  EXPECT_EQ(Lines(log_).size(), 2u) << "a second upgrader started beside a running one";

  // Once it has ended, the card put in again starts its upgrader.
  std::ofstream(release_) << "";
  ASSERT_TRUE(PollUntil([] { return !IsProcessRunning("Cardlift"); }, 20000));
  WriteManifestAndSettle(manifest + VolumeLines(busy, busy_root));
  EXPECT_EQ(Lines(log_).size(), 2u);
  WriteManifestAndSettle(manifest + VolumeLines(busy, busy_root) + VolumeLines(later, later_root));
  ASSERT_TRUE(PollUntil([&] { return Lines(log_).size() == 3; }, 20000));
  EXPECT_EQ(Lines(log_).back(), (later_root / "Cardlift").string());
}

TEST_F(PlugwatchTest, ALaterChangeOfTheSameRootStartsTheUpgraderAgain) {
  const Card card{.name = "navi"};
  const fs::path root = MakeCard(card);
  StartWatcher();
  WriteManifestAndSettle(VolumeLines(card, root));
  ASSERT_TRUE(PollUntil([&] { return Lines(log_).size() == 1; }, 20000)) << "the card started nothing";
  ASSERT_TRUE(PollUntil([] { return !IsProcessRunning("Cardlift"); }, 20000));
  // The card stays; a file arrives in its root folder whole, by one rename:
  // a file written in place gives two notices (its creation, then its
  // close), and this upgrader ends so fast that each of them starts it.
  std::ofstream(dir_ / "NEWMAP.DAT") << "x";
  fs::rename(dir_ / "NEWMAP.DAT", root / "NEWMAP.DAT");
  ASSERT_TRUE(PollUntil([&] { return Lines(log_).size() >= 2; }, 20000)) << "the change started nothing";
  // Once more, to see that the change started it once.
  WriteManifestAndSettle(VolumeLines(card, root));
  EXPECT_EQ(Lines(log_), std::vector<std::string>(2, (root / "Cardlift").string()));
}

TEST_F(PlugwatchTest, RegistersAtLogonRunsOnceAndEndsOnClose) {
  const fs::path suite = dir_ / "my suite";
  fs::create_directories(suite);
  fs::copy_file(PLUGWATCH_PROGRAM, suite / "Plugwatch");
  WriteAppPath(suite.string() + "/");
  StartWatcher();

  std::string run;
  auto key = RegistryKey::Open(HKEY_LOCAL_MACHINE, kRunKeyPath);
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->ReadString(kPlugwatchRunValue, &run));
  EXPECT_EQ(run, (suite / "Plugwatch").string());
  std::ifstream entry(AutostartEntryPath(kPlugwatchRunValue));
  ASSERT_TRUE(entry) << "no autostart entry";
  std::stringstream body;
  body << entry.rdbuf();
  EXPECT_NE(body.str().find("Exec=\"" + (suite / "Plugwatch").string() + "\""), std::string::npos) << body.str();

  // A second start ends at once and leaves the first one serving.
  const RunResult second = RunProcess(PLUGWATCH_PROGRAM, {}, {}, velor::testing::WaitCeilingMs(5000));
  ASSERT_TRUE(second.finished);
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_TRUE(EndpointExists(EndpointForClass(kPlugwatchWindowName)));
  EXPECT_TRUE(NamedLock::Exists(kPlugwatchMutex));

  // Closed through the endpoint its class names, as Rejuvo does.
  ASSERT_TRUE(SendToEndpoint(EndpointForClass(kPlugwatchWindowName), EndpointRequest::Close(), 2000));
  EXPECT_EQ(watcher_->Wait(velor::testing::WaitCeilingMs(5000)), 0);
  watcher_.reset();
  EXPECT_FALSE(EndpointExists(EndpointForTitle(kPlugwatchWindowName)));
  EXPECT_FALSE(NamedLock::Exists(kPlugwatchMutex));

  // Closed through its title with the posted system command, as Startdeck does.
  StartWatcher();
  ASSERT_TRUE(SendToEndpoint(EndpointForTitle(kPlugwatchWindowName),
                             EndpointRequest::Message(WM_SYSCOMMAND, SC_CLOSE), 2000));
  EXPECT_EQ(watcher_->Wait(velor::testing::WaitCeilingMs(5000)), 0);
  watcher_.reset();
}

// Under VELOR_LOG=1 the program's trace reaches standard error: a start
// while another Plugwatch holds the lock says so and ends.
TEST_F(PlugwatchTest, WritesItsTraceUnderVelorLog) {
  auto held = NamedLock::TryAcquire(kPlugwatchMutex);
  ASSERT_TRUE(held);
  const auto r = velor::testing::TracedRun(PLUGWATCH_PROGRAM, {}, dir_ / "plugwatch.trace", 10000);
  ASSERT_TRUE(r.run.finished);
  EXPECT_EQ(r.run.exit_code, 0);
  EXPECT_TRUE(velor::testing::Missing(r.output, {"[Plugwatch.cpp(", "Plugwatch 시작", "Plugwatch 종료 0"}).empty())
      << r.output;
}

TEST_F(PlugwatchTest, RunValueNeedsTheRecordedSuiteFolder) {
  struct Case {
    const char* what;
    std::optional<std::string> path;  // nullopt: no App Paths key
    bool written;
  };
  const Case cases[] = {
      {"no key", std::nullopt, false},
      {"127 characters", std::string(126, 'a') + "/", true},
      {"128 characters", std::string(127, 'a') + "/", false},
      {"127 UTF-16 units of Korean", std::string("/") + [] {
         std::string s;
         for (int i = 0; i < 126; ++i) s += "가";
         return s;
       }(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegistryKey::DeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE");
    if (c.path) WriteAppPath(*c.path);
    EXPECT_EQ(RegisterRunAtLogon(), c.written);
    const auto key = RegistryKey::Open(HKEY_LOCAL_MACHINE, kRunKeyPath);
    std::string run;
    EXPECT_EQ(key && key->ReadString(kPlugwatchRunValue, &run), c.written);
    EXPECT_EQ(fs::exists(AutostartEntryPath(kPlugwatchRunValue)), c.written);
  }
}

// The marker rule is the suite's: either marker name, the card's names in any
// letter case, the dashcam settings file too; a folder of a marker's name is
// no marker.
TEST_F(PlugwatchTest, TheSuitesMarkersInAnyLetterCaseMarkACard) {
  const struct {
    const char* file;
    bool marked;
  } cases[] = {
      {"NaviIdent.sys", true},  {"NAVIIDENT.SYS", true},      {"NaviIdentEx.sys", true},
      {"naviidentex.SYS", true}, {"SETTING/Setup.CFG", true}, {"NaviIdent.sys/inside", false},
      {"NaviIdent.bak", false},  {"setting/other.cfg", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path root = dir_ / "markers" / std::to_string(n++);
    fs::create_directories((root / c.file).parent_path());
    std::ofstream(root / c.file) << "x";
    EXPECT_EQ(HasDeviceMarker(root.string()), c.marked);
    EXPECT_EQ(HasDeviceMarker(root.string() + "/"), c.marked);
  }
}

TEST_F(PlugwatchTest, ARunningUpgraderIsFoundByItsExactName) {
  const fs::path program = MakeUpgrader(dir_ / "elsewhere", true);
  auto child = SpawnProcess(program, {});
  ASSERT_NE(child, nullptr);
  ASSERT_TRUE(PollUntil([] { return IsProcessRunning("Cardlift"); }, 5000));
  EXPECT_FALSE(IsProcessRunning("cardlift"));
  EXPECT_FALSE(IsProcessRunning("Cardlift.exe"));
  ::kill(child->pid(), SIGTERM);
  child->Wait(velor::testing::WaitCeilingMs(5000));
}

}  // namespace
}  // namespace velor::usbwatch
