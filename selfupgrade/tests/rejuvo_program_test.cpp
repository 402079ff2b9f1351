// Rejuvo started as a user starts it, from a copy in a folder that plays the
// program folder, against the local service and under the X display: the
// self-update chain through Swapling, a new Rejuvo that is not the listed
// one, and the update dialog in the middle of a download. A stand-in
// Startdeck records that it was started and with what.
#include <chrono>
#include <csignal>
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
#include "common/platform/text.h"
#include "common/service/FileDownloader.h"
#include "common/service/VelorParser.h"
#include "selfupgrade/RejuvoCore.h"
#include "tests/support/leftovers.h"
#include "tests/support/local_service.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_windows.h"
#include "tests/support/wait_scale.h"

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
  // A failed test leaves nothing running: the Rejuvos, Swapling and the
  // stand-in launcher all come from the program folder.
  void TearDown() override { velor::testing::EndProgramsFrom(program_); }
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
    const auto end = Clock::now() + velor::testing::WaitCeiling(limit);
    while (Clock::now() < end) {
      if (const auto shown = velor::testing::ShownWindowsOfProcess(p.pid()); !shown.empty()) return shown.back().id;
      std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
  }
  std::string StallOneDownload();
  // The shown window of the program with that title ("" when none).
  static std::string ShownWindowTitled(const platform::ChildProcess& p, const std::string& title) {
    for (const velor::testing::XWindow& w : velor::testing::ShownWindowsOfProcess(p.pid()))
      if (w.name == title) return w.id;
    return "";
  }
  struct Geometry {
    int x = 0, y = 0, w = 0, h = 0;
  };
  static std::optional<Geometry> GeometryOf(const std::string& window) {
    const auto place = velor::testing::WindowPlace(window);
    if (!place) return std::nullopt;
    return Geometry{place->x, place->y, place->w, place->h};
  }
  // The colour of one pixel of the screen as "r,g,b".
  static std::string ScreenPixel(int x, int y) {
    const auto grab = velor::testing::GrabScreen(x, y, 1, 1);
    return grab ? grab->At(0, 0) : "-1,-1,-1";
  }

  std::string Log() const { return fs::exists(log_) ? ReadFile(log_) : std::string(); }
  // A screenshot of one window once it has painted.
  static bool Shoot(const std::string& window, const std::string& name) {
    std::this_thread::sleep_for(500ms);  // the window paints
    fs::create_directories(SCREENSHOT_DIR);
    return velor::testing::SaveWindowPng(std::string(SCREENSHOT_DIR) + "/" + name, window);
  }
  // A person's next press comes once no window holds the pointer. A dragged
  // window lets go of it when it has handled the release, a moment after
  // the server sent it, and until then the server gives every press to
  // that window wherever the pointer is: the dialog took a press on its
  // close button, just after a drag, for the start of another drag of its
  // title strip. False when a window still holds it at the end of the wait:
  // a press then would go to that window, so none is sent.
  static bool WaitForFreePointer() {
    return velor::testing::PollUntil([] { return !velor::testing::PointerHeld(); }, 10000);
  }
  // A left click at the point; false when none could be sent there.
  static bool ClickAt(int x, int y) {
    return WaitForFreePointer() && velor::testing::PointerMoveTo(x, y) && velor::testing::PointerClick(1);
  }
  // A press at the first point, six moves by the step, a release: a drag.
  static bool Drag(int from_x, int from_y, int step_x, int step_y) {
    if (!WaitForFreePointer()) return false;
    if (!velor::testing::PointerMoveTo(from_x, from_y) || !velor::testing::PointerButton(1, true)) return false;
    for (int step = 1; step <= 6; ++step)
      if (!velor::testing::PointerMoveTo(from_x + step_x * step, from_y + step_y * step)) return false;
    return velor::testing::PointerButton(1, false);
  }
  // Clicks at the point until no box is on show (a box that is mapped may
  // not take clicks yet); false when one stays.
  static bool ClickUntilNoBox(int x, int y) {
    const auto end = Clock::now() + velor::testing::WaitCeiling(20s);
    while (velor::testing::MappedWindowNamed("안내") && Clock::now() < end) {
      ClickAt(x, y);
      std::this_thread::sleep_for(500ms);
    }
    return !velor::testing::MappedWindowNamed("안내").has_value();
  }
  // Rejuvo with its trace on (VELOR_LOG=1), its standard error in `trace`.
  std::unique_ptr<platform::ChildProcess> StartTraced(const fs::path& trace) {
    platform::SpawnOptions o;
    o.output_file = trace;
    setenv("VELOR_LOG", "1", 1);
    auto child = platform::SpawnProcess(program_ / "Rejuvo", {}, o);
    unsetenv("VELOR_LOG");
    return child;
  }
  bool WaitForLog(int ms) const {
    const auto end = Clock::now() + velor::testing::WaitCeiling(std::chrono::milliseconds(ms));
    while (Clock::now() < end) {
      if (!Log().empty()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  // The titles of the dialog and a covering xmessage, the top of the stack first.
  static std::vector<std::string> Stacking() {
    std::vector<std::string> order;
    for (const auto& w : velor::testing::MappedTopLevelWindows())
      if (w.name == kDialogTitle || w.name == "xmessage") order.push_back(w.name);
    return order;
  }
  template <class Pred>
  static bool WaitFor(Pred pred, int ms) {
    const auto end = Clock::now() + velor::testing::WaitCeiling(std::chrono::milliseconds(ms));
    while (Clock::now() < end) {
      if (pred()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return pred();
  }
  static constexpr const char* kDialogTitle = "벨로르 자동 업그레이드";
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
  EXPECT_EQ(rejuvo->Wait(velor::testing::WaitCeilingMs(30000)), 0);  // the old one ends after handing over
  ASSERT_TRUE(WaitForLog(velor::testing::WaitCeilingMs(60000))) << "Startdeck was not started";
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
  EXPECT_EQ(rejuvo->Wait(velor::testing::WaitCeilingMs(60000)), 0);
  // The dialog ran and ended with the launcher, whose line follows once it runs.
  EXPECT_TRUE(WaitForLog(velor::testing::WaitCeilingMs(60000))) << "the launcher was not started again within 60 s";
  EXPECT_EQ(Log(), "startdeck V_SUITE\n");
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
      const auto box = WaitForWindow(*rejuvo, 60s);
      ASSERT_TRUE(box) << c.name << ": no refusal box within 60 s";
      // Its one button sits centred near the bottom edge.
      const auto geometry = GeometryOf(*box);
      ASSERT_TRUE(geometry) << c.name;
      // A box that is mapped may not take clicks yet: click until it goes.
      const auto end = Clock::now() + velor::testing::WaitCeiling(60s);
      while (!rejuvo->Wait(500) && Clock::now() < end) ClickAt(geometry->x + geometry->w / 2, geometry->y + geometry->h - 25);
    }
    EXPECT_EQ(rejuvo->Wait(velor::testing::WaitCeilingMs(60000)), 0) << c.name;
    EXPECT_TRUE(service_.Journal().empty()) << c.name;
    EXPECT_EQ(Log(), "") << c.name;
  }
}

// While the host holds Rejuvo's own list or the suite's, the dialog is up
// with its status line, follows a drag of its title strip and ends on its
// close button (the stop question answered 예); the held list is left to
// the host.
TEST_F(RejuvoProgramTest, TheDialogStaysLiveWhileTheHostHoldsAList) {
  const struct {
    const char* name;
    const char* path;
  } cases[] = {{"own list", kSelfListPath}, {"suite list", kSuiteListPath}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SelfList("0", 0);
    service_.ClearFaults();
    service_.InjectFault(c.path, Fault::Stall(-1, -1));
    const size_t asked = service_.JournalFor(c.path).size();
    const fs::path trace = dir_ / (std::string(c.path == kSelfListPath ? "own" : "suite") + "_list.trace");
    auto rejuvo = StartTraced(trace);
    ASSERT_NE(rejuvo, nullptr);
    ASSERT_TRUE(service_.WaitForRequests(c.path, asked + 1, 60000)) << "the list was not asked for";
    std::optional<velor::testing::XWindow> dialog;
    ASSERT_TRUE(WaitFor([&] { return (dialog = velor::testing::MappedWindowNamed(kDialogTitle)).has_value(); }, 30000))
        << "no dialog while the list is held";
    const auto window = WaitForWindow(*rejuvo, 30s);
    ASSERT_TRUE(window);
    const auto at = GeometryOf(*window);
    ASSERT_TRUE(at);
    fs::create_directories(SCREENSHOT_DIR);
    velor::testing::SaveWindowPng(std::string(SCREENSHOT_DIR) + "/rejuvo_held_" +
                                      (c.path == kSelfListPath ? "own_list" : "suite_list") + ".png",
                                  *window);
    ASSERT_TRUE(Drag(at->x + 150, at->y + 20, 10, 5));
    EXPECT_TRUE(WaitFor([&] {
      const auto moved = GeometryOf(*window);
      return moved && moved->x == at->x + 60 && moved->y == at->y + 30;
    }, 30000)) << "the dialog did not follow the drag";
    const auto now = GeometryOf(*window);
    ASSERT_TRUE(now);
    // The close button, then 예 of the stop question, until Rejuvo ends.
    ASSERT_TRUE(ClickAt(now->x + 464, now->y + 20)) << "the dialog kept the pointer after the drag";
    std::optional<velor::testing::XWindow> box;
    ASSERT_TRUE(WaitFor([&] { return (box = velor::testing::MappedWindowNamed("안내")).has_value(); }, 30000))
        << "the close button asked nothing";
    // A list held past the receive time-out ends in the server failure box,
    // which has the same title and one button: only the stop question is
    // answered here.
    ASSERT_TRUE(WaitFor([&] { return ReadFile(trace).find("message box 5/0: 중지하시겠습니까?") != std::string::npos; },
                        20000))
        << "the box is not the stop question: " << ReadFile(trace);
    const auto end = Clock::now() + velor::testing::WaitCeiling(30s);
    while (!rejuvo->Wait(500) && Clock::now() < end) ClickAt(box->x + box->w / 2 - 42, box->y + box->h - 25);
    EXPECT_EQ(rejuvo->Wait(velor::testing::WaitCeilingMs(30000)), 0) << "Rejuvo did not end on its close button";
    EXPECT_EQ(service_.JournalFor(c.path).back().status, 0) << "the host was not holding the list";
    service_.ReleaseStalls();
    velor::testing::EndProgramsFrom(program_);  // the launcher the stop started
  }
}

// The suite's list names one file whose transfer the service holds after its
// first MiB, so that the dialog stays open with the download under way.
std::string RejuvoProgramTest::StallOneDownload() {
  SelfList("0", 0);
  std::string maps(3 << 20, 'm');
  dir_.Write("catalogue/_ZARO_Data/VELORSTATIONREAL_NEW/maps.dat", maps);
  SuiteList("<file Name=\"maps.dat\" Version=\"0\" Size=\"" + std::to_string(maps.size()) + "\"/>");
  service_.InjectFault("/_ZARO_Data/VELORSTATIONREAL_NEW/maps.dat", Fault::Stall(1 << 20));
  return maps;
}

TEST_F(RejuvoProgramTest, UpdateDialogShowsTheDownloadUnderWay) {
  const std::string maps = StallOneDownload();
  dir_.Write("program/Rejuvo.keep", "");  // any other file stays as it is
  auto rejuvo = platform::SpawnProcess(program_ / "Rejuvo", {});
  ASSERT_NE(rejuvo, nullptr);
  const auto window = WaitForWindow(*rejuvo, 60s);
  ASSERT_TRUE(window) << "no update dialog within 60 s";
  ASSERT_TRUE(service_.WaitForRequests("/_ZARO_Data/VELORSTATIONREAL_NEW/maps.dat", 1, 60000))
      << "maps.dat was not asked for within 60 s";
  std::this_thread::sleep_for(1500ms);  // the bars and lines catch up with the stalled transfer
  fs::create_directories(SCREENSHOT_DIR);
  EXPECT_TRUE(velor::testing::SaveWindowPng(std::string(SCREENSHOT_DIR) + "/rejuvo_update_dialog.png", *window));
  EXPECT_FALSE(fs::exists(program_ / "maps.dat"));  // nothing in place before it is whole
  service_.ReleaseStalls();
  EXPECT_EQ(rejuvo->Wait(velor::testing::WaitCeilingMs(60000)), 0);
  EXPECT_TRUE(WaitForLog(velor::testing::WaitCeilingMs(60000))) << "the launcher was not started again within 60 s";
  EXPECT_EQ(Log(), "startdeck V_SUITE\n");
  EXPECT_TRUE(ReadFile(program_ / "maps.dat") == maps);
}

// Rejuvo killed while the third of three files comes down: the two before it
// were flushed and put in place while it came (each flushed before its
// rename, away from the downloads), the third is the old file, whole, and
// its partial copy lies staged; the next start clears that and finishes.
TEST_F(RejuvoProgramTest, AKilledUpdateLeavesEachFileOldOrNewAndTheNextStartFinishes) {
  SelfList("0", 0);
  const char* names[] = {"a.dat", "b.dat", "c.dat"};
  std::string lists, fresh[3];
  for (int i = 0; i < 3; ++i) {
    fresh[i] = std::string((i + 1) << 20, static_cast<char>('a' + i));
    dir_.Write(std::string("catalogue/_ZARO_Data/VELORSTATIONREAL_NEW/") + names[i], fresh[i]);
    dir_.Write(std::string("program/") + names[i], std::string("old ") + names[i]);
    lists += "<file Name=\"" + std::string(names[i]) + "\" Version=\"0\" Size=\"" + std::to_string(fresh[i].size()) +
             "\"/>";
  }
  SuiteList(lists);
  service_.InjectFault("/_ZARO_Data/VELORSTATIONREAL_NEW/c.dat", Fault::Stall(1 << 20));
  auto rejuvo = platform::SpawnProcess(program_ / "Rejuvo", {});
  ASSERT_NE(rejuvo, nullptr);
  ASSERT_TRUE(service_.WaitForRequests("/_ZARO_Data/VELORSTATIONREAL_NEW/c.dat", 1, 60000))
      << "c.dat was not asked for within 60 s";
  const fs::path staged = program_ / kStagingFolder / "c.dat";
  EXPECT_TRUE(WaitFor(
      [&] {
        return ReadFile(program_ / "a.dat") == fresh[0] && ReadFile(program_ / "b.dat") == fresh[1] &&
               fs::exists(staged) && fs::file_size(staged) > 0;
      },
      60000))
      << "the files before the held one were not put in place while it came";
  ::kill(rejuvo->pid(), SIGKILL);
  rejuvo->Wait(velor::testing::WaitCeilingMs(30000));
  EXPECT_TRUE(ReadFile(program_ / "a.dat") == fresh[0]);
  EXPECT_TRUE(ReadFile(program_ / "b.dat") == fresh[1]);
  EXPECT_EQ(ReadFile(program_ / "c.dat"), "old c.dat");
  EXPECT_EQ(Log(), "");

  service_.ClearFaults();
  service_.ReleaseStalls();
  rejuvo = platform::SpawnProcess(program_ / "Rejuvo", {});
  ASSERT_NE(rejuvo, nullptr);
  EXPECT_EQ(rejuvo->Wait(velor::testing::WaitCeilingMs(60000)), 0);
  EXPECT_TRUE(WaitForLog(velor::testing::WaitCeilingMs(60000))) << "the launcher was not started within 60 s";
  EXPECT_EQ(Log(), "startdeck V_SUITE\n");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ReadFile(program_ / names[i]) == fresh[i]) << names[i];
  EXPECT_EQ(Requests("a.dat"), 1u);  // what was in place is not fetched again
  EXPECT_EQ(Requests("c.dat"), 2u);
  EXPECT_TRUE(fs::is_empty(program_ / kStagingFolder));
}

// A second start while the dialog runs brings the dialog to the front and
// ends without starting anything.
TEST_F(RejuvoProgramTest, ASecondStartRaisesTheRunningDialog) {
  StallOneDownload();
  auto rejuvo = platform::SpawnProcess(program_ / "Rejuvo", {});
  ASSERT_NE(rejuvo, nullptr);
  ASSERT_TRUE(WaitForWindow(*rejuvo, 20s)) << "no update dialog";
  ASSERT_TRUE(service_.WaitForRequests("/_ZARO_Data/VELORSTATIONREAL_NEW/maps.dat", 1, 10000));
  std::optional<velor::testing::XWindow> dialog;
  ASSERT_TRUE(WaitFor([&] { return (dialog = velor::testing::MappedWindowNamed(kDialogTitle)).has_value(); }, 20000));
  // Another program's window covers the dialog.
  auto cover = platform::SpawnProcess("xmessage", {"-geometry", "1280x1024+0+0", "-bg", "#00ff00", "cover"});
  if (!cover) GTEST_SKIP() << "xmessage is missing: nothing to cover the dialog with";
  ASSERT_TRUE(WaitFor([&] { return Stacking() == std::vector<std::string>{"xmessage", kDialogTitle}; }, 20000))
      << "the cover did not come over the dialog";

  auto second = platform::SpawnProcess(program_ / "Rejuvo", {});
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Wait(velor::testing::WaitCeilingMs(30000)), 0);
  EXPECT_TRUE(WaitFor([&] { return Stacking() == std::vector<std::string>{kDialogTitle, "xmessage"}; }, 20000))
      << "the dialog stayed covered";
  ::kill(cover->pid(), SIGTERM);
  cover->Wait(velor::testing::WaitCeilingMs(5000));
  service_.ReleaseStalls();
  EXPECT_EQ(rejuvo->Wait(velor::testing::WaitCeilingMs(60000)), 0);
  EXPECT_TRUE(WaitForLog(velor::testing::WaitCeilingMs(20000)));
  EXPECT_EQ(Log(), "startdeck V_SUITE\n");  // the first start only
}

// The connection breaks every time the file is asked for: nothing is put in
// place, and the user is told of the failure before the launcher starts.
TEST_F(RejuvoProgramTest, AFailedDownloadIsReportedAndPutsNothingInPlace) {
  service_.Page(kSelfListPath, "<root/>", "text/xml");
  const std::string maps(64 << 10, 'n');
  dir_.Write("catalogue/_ZARO_Data/VELORSTATIONREAL_NEW/maps.dat", maps);
  SuiteList("<file Name=\"maps.dat\" Version=\"0\" Size=\"" + std::to_string(maps.size()) + "\"/>");
  service_.InjectFault("/_ZARO_Data/VELORSTATIONREAL_NEW/maps.dat", Fault::DropAfter(1000, -1));
  auto rejuvo = platform::SpawnProcess(program_ / "Rejuvo", {});
  ASSERT_NE(rejuvo, nullptr);
  std::optional<velor::testing::XWindow> box;
  ASSERT_TRUE(WaitFor([&] { return (box = velor::testing::MappedWindowNamed("안내")).has_value(); }, 60000))
      << "no box told of the failure";
  EXPECT_EQ(Log(), "");  // the launcher waits for the box
  EXPECT_TRUE(Shoot(box->id, "rejuvo_failed_download.png"));
  // Its one button sits centred near the bottom edge.
  EXPECT_TRUE(ClickUntilNoBox(box->x + box->w / 2, box->y + box->h - 25));
  EXPECT_EQ(rejuvo->Wait(velor::testing::WaitCeilingMs(30000)), 0);
  EXPECT_TRUE(WaitForLog(velor::testing::WaitCeilingMs(20000)));
  EXPECT_FALSE(fs::exists(program_ / "maps.dat"));
}

// The stop button asks with OK and Cancel: Cancel lets the download go on,
// OK stops it, and the launcher starts after the stopped update. What was
// asked and answered is read from the program's trace (VELOR_LOG=1).
TEST_F(RejuvoProgramTest, TheStopQuestionAsksOkOrCancel) {
  StallOneDownload();
  const fs::path trace = dir_ / "rejuvo.trace";
  auto rejuvo = StartTraced(trace);
  ASSERT_NE(rejuvo, nullptr);
  const auto window = WaitForWindow(*rejuvo, 60s);
  ASSERT_TRUE(window) << "no update dialog within 60 s";
  ASSERT_TRUE(service_.WaitForRequests("/_ZARO_Data/VELORSTATIONREAL_NEW/maps.dat", 1, 60000));
  const auto at = GeometryOf(*window);
  ASSERT_TRUE(at);
  // Close button, then one of the box's two buttons (left: 확인, right: 취소)
  // until the box is gone.
  auto ask_and_answer = [&](bool ok, const char* shot) {
    std::optional<velor::testing::XWindow> box;
    const auto end = Clock::now() + velor::testing::WaitCeiling(60s);
    while (!(box = velor::testing::MappedWindowNamed("안내")) && Clock::now() < end) {
      ClickAt(at->x + 464, at->y + 20);
      std::this_thread::sleep_for(500ms);
    }
    if (!box) return false;
    Shoot(box->id, shot);
    return ClickUntilNoBox(box->x + box->w / 2 + (ok ? -42 : 42), box->y + box->h - 25);
  };
  ASSERT_TRUE(ask_and_answer(false, "rejuvo_stop_question.png")) << "no stop question, or it stayed";
  EXPECT_TRUE(WaitFor([&] { return ReadFile(trace).find("message box 5 answered 1") != std::string::npos; }, 20000))
      << ReadFile(trace);
  EXPECT_NE(ReadFile(trace).find("message box 5/0: 중지하시겠습니까?"), std::string::npos) << ReadFile(trace);
  EXPECT_FALSE(rejuvo->Wait(500)) << "Cancel ended the update";
  ASSERT_TRUE(ask_and_answer(true, "rejuvo_stop_question_again.png"));
  EXPECT_EQ(rejuvo->Wait(velor::testing::WaitCeilingMs(60000)), 0);
  EXPECT_NE(ReadFile(trace).find("message box 5 answered 0"), std::string::npos) << ReadFile(trace);
  EXPECT_NE(ReadFile(trace).find(text::Format("update worker ended: %d", kDownloadStopped)), std::string::npos)
      << ReadFile(trace);
  EXPECT_TRUE(WaitForLog(velor::testing::WaitCeilingMs(60000))) << "the launcher was not started after the stop";
  EXPECT_FALSE(fs::exists(program_ / "maps.dat"));
  service_.ReleaseStalls();
}

// A listed name that this PC cannot store (longer than a file name may be):
// the update ends with the failure text and its code instead of silently,
// and nothing after that file is fetched.
TEST_F(RejuvoProgramTest, ANameThatCannotBeStoredEndsWithTheFailureText) {
  service_.Page(kSelfListPath, "<root/>", "text/xml");
  const std::string long_name = std::string(300, 'n') + ".dat";
  service_.Page("/_ZARO_Data/VELORSTATIONREAL_NEW/" + long_name, "0123456789", "application/octet-stream");
  dir_.Write("catalogue/_ZARO_Data/VELORSTATIONREAL_NEW/after.dat", "after");
  SuiteList("<file Name=\"" + long_name + "\" Version=\"0\" Size=\"10\"/><file Name=\"after.dat\" Version=\"0\" Size=\"5\"/>");
  const fs::path trace = dir_ / "rejuvo.trace";
  auto rejuvo = StartTraced(trace);
  ASSERT_NE(rejuvo, nullptr);
  std::optional<velor::testing::XWindow> box;
  ASSERT_TRUE(WaitFor([&] { return (box = velor::testing::MappedWindowNamed("안내")).has_value(); }, 60000))
      << "no box told of the failure: " << ReadFile(trace);
  const std::string want = LocalFailureText(kDownloadFileOpenFailed);
  EXPECT_NE(want.find("3034"), std::string::npos);
  EXPECT_TRUE(WaitFor([&] { return ReadFile(trace).find("message box 0/0: " + want) != std::string::npos; }, 20000))
      << ReadFile(trace);
  EXPECT_TRUE(Shoot(box->id, "rejuvo_name_not_stored.png"));
  EXPECT_TRUE(ClickUntilNoBox(box->x + box->w / 2, box->y + box->h - 25));
  EXPECT_EQ(rejuvo->Wait(velor::testing::WaitCeilingMs(30000)), 0);
  EXPECT_EQ(Requests("after.dat"), 0u);
  EXPECT_TRUE(WaitForLog(velor::testing::WaitCeilingMs(20000)));
  const std::string lines = ReadFile(trace);
  EXPECT_NE(lines.find("[Rejuvo.cpp("), std::string::npos) << lines;
  EXPECT_NE(lines.find(text::Format("update worker ended: %d", kDownloadFileOpenFailed)), std::string::npos) << lines;
}

TEST_F(RejuvoProgramTest, TitleStripDragsTheWindowAndOpensTheAboutBox) {
  StallOneDownload();
  auto rejuvo = platform::SpawnProcess(program_ / "Rejuvo", {});
  ASSERT_NE(rejuvo, nullptr);
  const auto window = WaitForWindow(*rejuvo, 60s);
  ASSERT_TRUE(window) << "no update dialog within 60 s";
  ASSERT_TRUE(service_.WaitForRequests("/_ZARO_Data/VELORSTATIONREAL_NEW/maps.dat", 1, 60000))
      << "maps.dat was not asked for within 60 s";
  const auto at = GeometryOf(*window);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->w, 485);
  EXPECT_EQ(at->h, 294);

  // Pressed on the strip and moved by (120, 90): the window follows. Below
  // the strip nothing moves it.
  // The drag below the strip goes by another distance, and a strip drag
  // follows it: the events are handled in order, so once the window has
  // followed the second one the first has been handled too, and had it
  // moved the window the second would have started outside it.
  ASSERT_TRUE(Drag(at->x + 200, at->y + 100, 10, 5));
  ASSERT_TRUE(Drag(at->x + 150, at->y + 20, 20, 15));
  auto moved = GeometryOf(*window);
  for (const auto end = Clock::now() + velor::testing::WaitCeiling(60s);
       moved && (moved->x != at->x + 120 || moved->y != at->y + 90) && Clock::now() < end;) {
    std::this_thread::sleep_for(50ms);
    moved = GeometryOf(*window);
  }
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->x, at->x + 120) << "the window did not follow the strip alone";
  EXPECT_EQ(moved->y, at->y + 90);

  // The rounded outline: the screen shows through the very corner, the
  // title strip fills the pixels just inside it.
  const std::string black = "0,0,0";  // the test display's root
  EXPECT_EQ(ScreenPixel(moved->x, moved->y), black);
  EXPECT_EQ(ScreenPixel(moved->x + moved->w - 1, moved->y + moved->h - 1), black);
  EXPECT_NE(ScreenPixel(moved->x + 4, moved->y + 4), black);
  fs::create_directories(SCREENSHOT_DIR);
  EXPECT_TRUE(velor::testing::SaveScreenPng(std::string(SCREENSHOT_DIR) + "/rejuvo_dialog_moved.png", moved->x - 10,
                                            moved->y - 10, moved->w + 20, moved->h + 20));

  // The strip's menu stands for the system menu: its one item opens the
  // about box, whose button closes it again.
  std::optional<std::string> about;
  const int item_x = moved->x + 130, item_y = moved->y + 32;
  // The menu is up once a window of the program other than the dialog holds
  // the item's place: the toolkit maps a menu's windows one after another,
  // and a window more than before may still be one the item is not on yet.
  auto menu_up = [&] {
    for (const velor::testing::XWindow& w : velor::testing::ShownWindowsOfProcess(rejuvo->pid()))
      if ((w.x != moved->x || w.y != moved->y) && item_x >= w.x && item_x < w.x + w.w && item_y >= w.y &&
          item_y < w.y + w.h)
        return true;
    return false;
  };
  // The item is clicked once the menu is up (a click before it lands on the
  // dialog); a menu that a busy toolkit did not open is asked for again.
  for (const auto end = Clock::now() + velor::testing::WaitCeiling(60s); !about && Clock::now() < end;) {
    velor::testing::PointerMoveTo(moved->x + 100, moved->y + 20);
    velor::testing::PointerClick(3);
    for (const auto until = Clock::now() + velor::testing::WaitCeiling(20s); !menu_up() && Clock::now() < until;)
      std::this_thread::sleep_for(50ms);
    // The open menu holds the pointer, and the click is meant for it.
    if (velor::testing::PointerMoveTo(item_x, item_y)) velor::testing::PointerClick(1);
    for (const auto until = Clock::now() + velor::testing::WaitCeiling(20s); !about && Clock::now() < until;) {
      if (auto id = ShownWindowTitled(*rejuvo, "Rejuvo 정보"); !id.empty()) about = id;
      else std::this_thread::sleep_for(50ms);
    }
  }
  ASSERT_TRUE(about) << "no about box";
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(velor::testing::SaveWindowPng(std::string(SCREENSHOT_DIR) + "/rejuvo_about.png", *about));

  // The download ends while the box is open: the dialog waits for the box.
  service_.ReleaseStalls();
  const auto end = Clock::now() + velor::testing::WaitCeiling(60s);
  while (!fs::exists(program_ / "maps.dat") && Clock::now() < end) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(fs::exists(program_ / "maps.dat")) << "maps.dat not in place within 60 s of the download's release";
  EXPECT_FALSE(rejuvo->Wait(velor::testing::WaitCeilingMs(1500))) << "ended under its open about box";
  EXPECT_EQ(ShownWindowTitled(*rejuvo, "Rejuvo 정보"), *about);

  // Its button closes it, and then the dialog ends as it should.
  for (const auto until = Clock::now() + velor::testing::WaitCeiling(60s);
       !ShownWindowTitled(*rejuvo, "Rejuvo 정보").empty() && Clock::now() < until;) {
    Shell("xdotool windowfocus --sync " + *about + " key Return");
    std::this_thread::sleep_for(250ms);
  }
  EXPECT_EQ(rejuvo->Wait(velor::testing::WaitCeilingMs(60000)), 0);
  EXPECT_TRUE(WaitForLog(velor::testing::WaitCeilingMs(60000))) << "the launcher was not started again within 60 s";
  EXPECT_EQ(Log(), "startdeck V_SUITE\n");
}

}  // namespace
}  // namespace velor::selfupgrade
