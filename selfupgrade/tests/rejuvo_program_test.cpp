// Rejuvo started as a user starts it, from a copy in a folder that plays the
// program folder, against the local service and under the X display: the
// self-update chain through Swapling, a new Rejuvo that is not the listed
// one, and the update dialog in the middle of a download. A stand-in
// Startdeck records that it was started and with what.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/platform/named_lock.h"
#include "common/platform/spawn.h"
#include "common/service/VelorParser.h"
#include "selfupgrade/RejuvoCore.h"
#include "tests/support/local_service.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace velor::selfupgrade {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Fault;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<std::string> Shell(const std::string& cmd) { return velor::testing::ShellOutput(cmd); }

class RejuvoProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (run under xvfb-run)";
    fs::create_directories(program_);
    fs::create_directories(dir_ / "catalogue/_ZARO_Data/VELORSTATIONREAL_NEW");
    fs::copy_file(REJUVO_PROGRAM, program_ / "Rejuvo");
    fs::copy_file(SWAPLING_PROGRAM, program_ / "Swapling");
    std::ofstream(program_ / "Startdeck") << "#!/bin/sh\necho \"startdeck $*\" >> '" << log_.string() << "'\n";
    fs::permissions(program_ / "Startdeck", fs::perms::owner_all);
    service_.SetCatalogue(dir_ / "catalogue");
    dir_.Write("servers.ini", "[Servers]\nWebHost=" + service_.BaseUrl() + "\nFileHost=" + service_.BaseUrl() +
                                  "\nPictureHost=" + service_.BaseUrl() + "\n");
    fs::create_directories(dir_ / "runtime");
    fs::permissions(dir_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    setenv("VELOR_SERVERS", (dir_ / "servers.ini").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir_ / "runtime").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    service_.Page("/_Menu/Datadeck/Info/Intergration_XmlList.xml", "<root/>", "text/xml");
    SuiteList("");
  }
  void SelfList(const std::string& version, size_t size) {
    service_.Page(kSelfListPath,
                  "<root><file Name=\"Rejuvo.exe\" Version=\"" + version + "\" Size=\"" + std::to_string(size) +
                      "\">Rejuvo</file></root>",
                  "text/xml");
  }
  void SuiteList(const std::string& files) { service_.Page(kSuiteListPath, "<root>" + files + "</root>", "text/xml"); }
  void ServeNextRejuvo() {
    fs::copy_file(REJUVO_NEXT_PROGRAM, dir_ / "catalogue/_ZARO_Data/VELORSTATIONREAL_NEW/RejuvoVISTA.exe");
  }
  static std::optional<std::string> WaitForWindow(const platform::ChildProcess& p, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (auto id = Shell("xdotool search --onlyvisible --pid " + std::to_string(p.pid()) + " 2>/dev/null | tail -1");
          id && !id->empty())
        return id;
      std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
  }
  std::string Log() const { return fs::exists(log_) ? ReadFile(log_) : std::string(); }
  bool WaitForLog(int ms) const {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      if (!Log().empty()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  size_t Requests(const std::string& name) const {
    return service_.JournalFor("/_ZARO_Data/VELORSTATIONREAL_NEW/" + name).size();
  }

  velor::testing::TempDir dir_;
  fs::path program_ = dir_ / "program";
  fs::path log_ = dir_ / "started.log";
  velor::testing::LocalService service_;
};

TEST_F(RejuvoProgramTest, OutdatedSelfGoesThroughSwaplingAndStartsTheLauncher) {
  ServeNextRejuvo();
  SelfList("9,9,9,9", fs::file_size(REJUVO_NEXT_PROGRAM));
  auto rejuvo = platform::SpawnProcess(program_ / "Rejuvo", {});
  ASSERT_NE(rejuvo, nullptr);
  EXPECT_EQ(rejuvo->Wait(30000), 0);  // the old one ends after handing over
  ASSERT_TRUE(WaitForLog(60000)) << "Startdeck was not started";
  EXPECT_EQ(Log(), "startdeck V_SUITE\n");
  EXPECT_EQ(CVelorParser::GetFileVersionText(program_ / "Rejuvo"), "9,9,9,9");
  EXPECT_FALSE(fs::exists(program_ / "1.tmp"));
  EXPECT_EQ(Requests("RejuvoVISTA.exe"), 1u);
  EXPECT_EQ(service_.JournalFor(kSelfListPath).size(), 2u);   // the old and the new Rejuvo
  EXPECT_EQ(service_.JournalFor(kSuiteListPath).size(), 1u);  // only the new one opened the dialog
}

TEST_F(RejuvoProgramTest, ANewRejuvoThatIsNotTheListedOneIsNotSwappedIn) {
  ServeNextRejuvo();
  SelfList("9,9,9,8", fs::file_size(REJUVO_NEXT_PROGRAM));
  const std::string before = ReadFile(program_ / "Rejuvo");
  auto rejuvo = platform::SpawnProcess(program_ / "Rejuvo", {});
  ASSERT_NE(rejuvo, nullptr);
  EXPECT_EQ(rejuvo->Wait(60000), 0);
  EXPECT_EQ(Log(), "startdeck V_SUITE\n");  // the dialog ran and ended with the launcher
  EXPECT_TRUE(ReadFile(program_ / "Rejuvo") == before);
  EXPECT_FALSE(fs::exists(program_ / "1.tmp"));
  EXPECT_EQ(Requests("RejuvoVISTA.exe"), 1u);
}

TEST_F(RejuvoProgramTest, RefusedStartsFetchAndStartNothing) {
  ServeNextRejuvo();
  SelfList("9,9,9,9", fs::file_size(REJUVO_NEXT_PROGRAM));
  struct Case {
    const char* name;
    const char* elevation;  // the elevation override for the started program
    bool suite_running;     // another start-up holds the suite's mutex
  };
  const Case cases[] = {{"not elevated", "limited", false}, {"second start-up", nullptr, true}};
  for (const Case& c : cases) {
    if (c.elevation) setenv("VELOR_ELEVATION", c.elevation, 1);
    auto held = c.suite_running ? platform::NamedLock::TryAcquire("VELOR_MUTEX") : nullptr;
    auto rejuvo = platform::SpawnProcess(program_ / "Rejuvo", {});
    unsetenv("VELOR_ELEVATION");
    ASSERT_NE(rejuvo, nullptr) << c.name;
    if (c.elevation) {  // the refusal is a message box; its OK ends the start
      const auto box = WaitForWindow(*rejuvo, 20s);
      ASSERT_TRUE(box) << c.name;
      // Its one button sits centred near the bottom edge.
      const auto geometry = Shell("xdotool getwindowgeometry --shell " + *box);
      ASSERT_TRUE(geometry) << c.name;
      int x = 0, y = 0, w = 0, h = 0;
      std::sscanf(geometry->c_str(), "WINDOW=%*d\nX=%d\nY=%d\nWIDTH=%d\nHEIGHT=%d", &x, &y, &w, &h);
      Shell("xdotool mousemove " + std::to_string(x + w / 2) + " " + std::to_string(y + h - 25) + " click 1");
    }
    EXPECT_EQ(rejuvo->Wait(20000), 0) << c.name;
    EXPECT_TRUE(service_.Journal().empty()) << c.name;
    EXPECT_EQ(Log(), "") << c.name;
  }
}

TEST_F(RejuvoProgramTest, UpdateDialogShowsTheDownloadUnderWay) {
  SelfList("0", 0);
  std::string maps(3 << 20, 'm');
  dir_.Write("catalogue/_ZARO_Data/VELORSTATIONREAL_NEW/maps.dat", maps);
  SuiteList("<file Name=\"maps.dat\" Version=\"0\" Size=\"" + std::to_string(maps.size()) + "\"/>");
  dir_.Write("program/Rejuvo.keep", "");  // any other file stays as it is
  service_.InjectFault("/_ZARO_Data/VELORSTATIONREAL_NEW/maps.dat", Fault::Stall(1 << 20));
  auto rejuvo = platform::SpawnProcess(program_ / "Rejuvo", {});
  ASSERT_NE(rejuvo, nullptr);
  const auto window = WaitForWindow(*rejuvo, 20s);
  ASSERT_TRUE(window) << "no update dialog";
  ASSERT_TRUE(service_.WaitForRequests("/_ZARO_Data/VELORSTATIONREAL_NEW/maps.dat", 1, 10000));
  std::this_thread::sleep_for(1500ms);  // the bars and lines catch up with the stalled transfer
  fs::create_directories(SCREENSHOT_DIR);
  EXPECT_EQ(std::system(("import -window " + *window + " " + SCREENSHOT_DIR + "/rejuvo_update_dialog.png").c_str()), 0);
  EXPECT_FALSE(fs::exists(program_ / "maps.dat"));  // nothing in place before it is whole
  service_.ReleaseStalls();
  EXPECT_EQ(rejuvo->Wait(60000), 0);
  EXPECT_EQ(Log(), "startdeck V_SUITE\n");
  EXPECT_TRUE(ReadFile(program_ / "maps.dat") == maps);
}

}  // namespace
}  // namespace velor::selfupgrade
