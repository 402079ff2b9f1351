// The whole program under the X display of the test command: Mapwright is
// started as the launcher starts it, against the local service and a fake
// card, and driven with the real pointer and keyboard (xdotool). Screenshots
// go to the screenshot folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "common/device/AppState.h"
#include "common/device/ServerIFManger.h"
#include "common/device/SetupInfo.h"
#include "common/device/devident/DevInfoFile.h"
#include "common/platform/endpoint.h"
#include "common/platform/profile.h"
#include "common/platform/spawn.h"
#include "common/platform/text.h"
#include "common/service/MessageBox.h"
#include "common/service/StateDocuments.h"
#include "common/service/StateRecords.h"
#include "common/service/VelorParser.h"
#include "tests/support/local_service.h"
#include "tests/support/road_kit.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_scale.h"
#include "tests/support/x_windows.h"
#include "upgrader/Startup.h"

namespace velor::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTitle = "벨로르 매니저";
constexpr const char* kHandOff = "V_SUITE|Begin|kim|pw|0|M01|0";
// The bound of a wait for the program, in ms: generous, as a loaded machine
// makes it slow.
constexpr int kWait = 60000;

// The terminal name comes percent-encoded in the ANSI code page (CP949).
constexpr const char* kMembers = R"(<?xml version="1.0" encoding="UTF-8"?>
<NaviList><Navi Name="QN 700" Code="C-01" ProductCode="QN-700" RegDate="2024-01-02" RecentDownload="2025-11-30"
 TSType="1" TerminalName="%BF%EC%B8%AE%C1%FD%20%B3%BB%BA%F1"/>
<Navi Name="QN 800" Code="C-02" ProductCode="QN-800" RegDate="2025-03-04" TSType="2"/></NaviList>)";
constexpr const char* kVersions = R"(<?xml version="1.0" encoding="UTF-8"?>
<VersionList><Version MapVer="5.12.0030" Memory="4096" ChargeSet="1" AppVer="3.1" AppBuild="1201" RecentData="0"
 ServiceVersion="1101" DataSet="QN_DS" InstallPath="\"/>
<Version MapVer="5.11.0001" Memory="2048" ChargeSet="1" AppVer="3.0" AppBuild="1100" RecentData="0"
 ServiceVersion="1001" DataSet="QN_OLD" InstallPath="\"/></VersionList>)";

std::string U16File(const std::string& s) { return "\xFF\xFE" + text::Utf8ToUtf16LeBytes(s); }

// xdotool's output, or nullopt when it failed.
std::optional<std::string> Xdo(const std::string& args) {
  FILE* p = popen(("xdotool " + args + " 2>/dev/null").c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  return pclose(p) == 0 ? std::optional<std::string>(out) : std::nullopt;
}

struct Geometry {
  int x = 0, y = 0, w = 0, h = 0;
};

std::optional<Geometry> GeometryOf(const std::string& window) {
  const auto place = WindowPlace(window);
  if (!place) return std::nullopt;
  return Geometry{place->x, place->y, place->w, place->h};
}

// The pointer moved to the point (the server has handled it on return).
bool MoveTo(int x, int y) { return PointerMoveTo(x, y); }

std::string ScreenshotFolder() {
  if (const char* env = std::getenv("VELOR_SCREENSHOT_DIR"); env && *env) return env;
  return VELOR_BUILD_DIR "/screenshots";
}

class MapwrightProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !GrabScreen(0, 0, 1, 1)) GTEST_SKIP() << "no X display (run under xvfb-run)";
    prog_ = dir_ / "program";
    fs::create_directories(prog_);
    for (const char* f : {"Mapwright", "libScrambit.so", "libDeviceIdent.so", "libVelorWebView.so"})
      fs::copy_file(fs::path(VELOR_BIN_DIR) / f, prog_ / f);
    dir_.Write("program/servers.ini", "[Servers]\r\nWebHost=" + service_.BaseUrl() + "\r\n");
    settings_ = U16File(
        "[LOGIN]\r\nID=kim\r\n[Product]\r\nProductCount=1\r\nMyProdcut_0=OLD|X|OLD|2020|1\r\n"
        "[POSITION]\r\nUPGRADE_1_X=200\r\nUPGRADE_1_Y=150\r\n");
    dir_.Write("program/StartdeckConfig.ini", settings_);
    const fs::path card = dir_ / "card";
    ASSERT_TRUE(devinfo::WriteDevInfoFile(card / "v3ds" / "devinfo.bin", 256, 1,
                                          {{1, "ID-1"}, {4, "QN-700"}, {7, "3.0"}, {8, "1100"}, {9, "P8RR"}}));
    dir_.Write("volumes.txt", "[volume]\nroot=" + card.string() +
                                  "\nkind=removable\nlabel=VELOR\ntotal=7600M\nfree=3000M\n");
    runtime_ = dir_ / "run";
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
    service_.Page(kUserNaviListPage, kMembers, "text/xml");
    service_.Page("/_Menu/Datadeck/Note/GetVerList.asp", kVersions, "text/xml");
    setenv("VELOR_VOLUMES", (dir_ / "volumes.txt").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    setenv("VELOR_LOG", "1", 1);
    setenv("LANG", "ko_KR.UTF-8", 1);
    // A stable, quiet GTK: X11, no accessibility bus, no settings daemon.
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("GTK_THEME", "Adwaita", 1);
    // The sanitizer build: reports end the run with a code of their own;
    // leaks of the desktop libraries are not ours. The web view's libraries
    // come with its module (dlopen), so their thread-local blocks are
    // dynamic ones, whose bounds this runtime's tracking misreads: the leak
    // check's scan of them crashes. It does without them.
    const std::string supp = std::string(VELOR_SOURCE_DIR) + "/upgrader/tests/lsan.supp";
    setenv("ASAN_OPTIONS", "exitcode=66:abort_on_error=0:intercept_tls_get_addr=0", 1);
    setenv("LSAN_OPTIONS", ("exitcode=67:suppressions=" + supp).c_str(), 1);
    setenv("UBSAN_OPTIONS", "halt_on_error=1:exitcode=68:print_stacktrace=1", 1);
  }
  void TearDown() override {
    for (auto& p : programs_)
      if (p && !p->exit_code()) {
        kill(p->pid(), SIGKILL);
        p->Wait(velor::testing::WaitCeilingMs(5000));
      }
    unsetenv("VELOR_VOLUMES");
    unsetenv("XDG_RUNTIME_DIR");
  }

  platform::ChildProcess* Start(const std::string& log_name, const std::string& hand_off = kHandOff) {
    // The pointer away from where the window comes: one left over the close
    // button's place by the last test gives it the hover picture from the
    // start.
    MoveTo(1, 1);
    platform::SpawnOptions o;
    o.output_file = dir_ / log_name;
    auto child = platform::SpawnProcess(prog_ / "Mapwright", {hand_off}, o);
    EXPECT_TRUE(child);
    programs_.push_back(std::move(child));
    return programs_.back().get();
  }
  std::string Log(const std::string& name) { return dir_.Read(name); }
  // The last part of a log, for a failure message.
  static std::string Tail(const std::string& log) { return log.substr(log.size() > 1500 ? log.size() - 1500 : 0); }
  std::string Settings() { return dir_.Read("program/StartdeckConfig.ini"); }
  fs::path SettingsPath() { return prog_ / "StartdeckConfig.ini"; }

  // The ids of the program's windows on show.
  static std::vector<std::string> ShownIds(platform::ChildProcess* p) {
    std::vector<std::string> ids;
    for (const XWindow& w : ShownWindowsOfProcess(p->pid())) ids.push_back(w.id);
    return ids;
  }
  // The program's visible window of the title.
  std::optional<std::string> FindWindow(platform::ChildProcess* p, const std::string& title) {
    for (const XWindow& w : ShownWindowsOfProcess(p->pid()))
      if (text::Trim(w.name) == title) return w.id;
    return std::nullopt;
  }
  std::optional<std::string> WaitForWindow(platform::ChildProcess* p, const std::string& title,
                                           int timeout_ms = kWait) {
    const auto end =
        std::chrono::steady_clock::now() + velor::testing::WaitCeiling(std::chrono::milliseconds(timeout_ms));
    while (std::chrono::steady_clock::now() < end) {
      if (auto id = FindWindow(p, title)) return id;
      std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
  }
  // The window is the program's only one on show: the wait popup has faded
  // out.
  bool WaitForOnlyWindow(platform::ChildProcess* p, const std::string& window) {
    // Not with the pointer resting where the last test left it (over a
    // button, whose tip would be a window of its own).
    MoveTo(1, 1);
    return WaitUntil([&] { return ShownIds(p) == std::vector<std::string>{window}; });
  }
  bool WaitUntil(const std::function<bool()>& done, int timeout_ms = kWait) {
    const auto end =
        std::chrono::steady_clock::now() + velor::testing::WaitCeiling(std::chrono::milliseconds(timeout_ms));
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return done();
  }
  // The device choice page is filled: the member's list was written and the
  // data sets were asked for.
  bool WaitForDeviceChoice() {
    return WaitUntil([&] {
      return platform::profile::GetString(SettingsPath(), "Product", "ProductCount", "") == "2" &&
             !service_.JournalFor("/_Menu/Datadeck/Note/GetVerList.asp").empty();
    });
  }
  std::string Screenshot(const std::string& name, const Geometry& g) {
    fs::create_directories(ScreenshotFolder());
    const std::string path = ScreenshotFolder() + "/" + name + ".png";
    return SaveScreenPng(path, g.x, g.y, g.w, g.h) ? path : std::string();
  }
  // The screen's pixels of a window's rectangle, read at once (no file): the
  // probes below look again and again until the window shows what they wait
  // for.
  static std::optional<ScreenPixels> Grab(const Geometry& g) { return GrabScreen(g.x, g.y, g.w, g.h); }
  // The colour of one pixel of a grab ("r,g,b"), empty when it cannot be read.
  static std::string PixelAt(const std::optional<ScreenPixels>& grab, int x, int y) {
    return grab ? grab->At(x, y) : std::string();
  }
  // The device choice page has been painted: its Next button stands out
  // from the page's background above it. A loaded machine paints late.
  bool WaitForDeviceChoicePainted(const Geometry& g) {
    return WaitUntil([&] {
      const auto probe = Grab(g);
      const std::string button = PixelAt(probe, 223, 470);
      return !button.empty() && button != PixelAt(probe, 223, 430);
    }, 30000);
  }
  // Whether shown window a of the program stands above its window b.
  static bool Above(platform::ChildProcess* p, const std::string& a, const std::string& b) {
    // The bottom of the stack first.
    const std::vector<std::string> ids = ShownIds(p);
    const auto at_a = std::find(ids.begin(), ids.end(), a), at_b = std::find(ids.begin(), ids.end(), b);
    return at_a != ids.end() && at_b != ids.end() && at_a > at_b;
  }
  // The pixels of a screenshot within 40 of the popup's text colour, RGB(80, 80, 80).
  static int TextInk(const std::optional<ScreenPixels>& grab) {
    int n = 0;
    if (grab)
      for (size_t i = 0; i + 2 < grab->rgb.size(); i += 3)
        n += std::abs(grab->rgb[i] - 80) < 40 && std::abs(grab->rgb[i + 1] - 80) < 40 &&
             std::abs(grab->rgb[i + 2] - 80) < 40;
    return n;
  }
  // The program's other visible window (the wait popup) is centred over
  // the main window, stands above it, and the screen shows its text
  // there (the dark grey ink of its text band).
  // What the last look saw of the program's windows, for a failure's message.
  std::string popup_seen_;
  bool WaitPopupOver(platform::ChildProcess* p, const std::string& main, const Geometry& g) {
    return WaitUntil([&] {
      const std::vector<std::string> ids = ShownIds(p);
      popup_seen_ = "; the window " + main + " at " + std::to_string(g.x) + "," + std::to_string(g.y) +
                    ", the program's shown windows from the bottom:";
      for (const std::string& id : ids) {
        popup_seen_ += " " + id;
        if (id.empty() || id == main) continue;
        auto w = GeometryOf(id);
        if (!w) continue;
        popup_seen_ += " (" + std::to_string(w->x) + "," + std::to_string(w->y) + " " + std::to_string(w->w) + "x" +
                       std::to_string(w->h) + ")";
        if (w->w < 100) continue;
        const int cx = w->x + w->w / 2, cy = w->y + w->h / 2;
        // Centred over the window (or its page, a little lower).
        if (std::abs(cx - (g.x + g.w / 2)) > 30 || std::abs(cy - (g.y + g.h / 2)) > 30 || !Above(p, id, main)) continue;
        const int ink = TextInk(Grab(Geometry{w->x + 10, w->y + 60, 280, 44}));
        if (ink > 40) return true;
        popup_seen_ += " ink " + std::to_string(ink);
      }
      return false;
    }, 10000);
  }
  // While a request is held the window's thread goes on: the window answers
  // the pointer (its close button changes its picture as the pointer comes
  // and goes, well before the held request's one-minute time-out), and the
  // wait popup comes over the window, painted (a popup that nobody paints
  // stays one colour). The pointer goes on and off the button in turn: the
  // picture first seen may be the hover picture that an earlier visit left.
  void ExpectTheWaitShownWhileHeld(platform::ChildProcess* p, const std::string& window, const Geometry& g,
                                   const std::string& log) {
    const std::string first = PixelAt(Grab(g), 418, 11);
    ASSERT_FALSE(first.empty());
    bool on = false;
    EXPECT_TRUE(WaitUntil([&] {
      on = !on;
      if (on) MoveTo(g.x + 423, g.y + 16);
      else MoveTo(g.x + 300, g.y + 20);
      const std::string now = PixelAt(Grab(g), 418, 11);
      return !now.empty() && now != first;
    }, 30000)) << "the close button did not change its picture under the pointer while the request was held; "
                  "the log ends:\n"
               << Tail(Log(log));
    ASSERT_TRUE(MoveTo(g.x + 100, g.y + 200));
    ASSERT_TRUE(WaitPopupOver(p, window, g)) << "no wait popup over the window while the request is held"
                                             << popup_seen_ << "; the log ends:\n"
                                             << Tail(Log(log));
    EXPECT_TRUE(WaitUntil([&] {
      for (const std::string& id : ShownIds(p)) {
        const auto w = id.empty() || id == window ? std::nullopt : GeometryOf(id);
        if (!w || w->w < 100) continue;
        const auto shot = Grab(*w);
        const std::string corner = PixelAt(shot, 3, 3);
        if (!corner.empty() && PixelAt(shot, w->w / 2, w->h / 2 - 10) != corner) {
          Screenshot("mapwright_wait_after_next", *w);
          return true;
        }
      }
      return false;
    })) << "the wait popup was not painted";
  }
  void Click(int x, int y) { ASSERT_TRUE(MoveTo(x, y) && PointerClick(1)); }
  // A clean end: exit code 0, the closing lines, no sanitizer report.
  void ExpectCleanEnd(platform::ChildProcess* p, const std::string& log_name) {
    const auto code = p->Wait(kWait);
    ASSERT_TRUE(code) << "still running " << kWait / 1000 << " s after the end was asked for; the log ends:\n"
                      << Tail(Log(log_name));
    EXPECT_EQ(*code, 0) << Log(log_name);
    const std::string log = Log(log_name);
    if (log.find("END APP") == std::string::npos) {
      std::string crashes;
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(prog_ / "Log", ec)) crashes += dir_.Read(fs::relative(e.path(), dir_.path()).string());
      ADD_FAILURE() << "no closing lines; the log ends:\n" << Tail(log)
                    << "\ncrash reports:\n" << crashes;
    }
    EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
    EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
  }

  TempDir dir_;
  LocalService service_;
  fs::path prog_, runtime_;
  std::string settings_;
  std::vector<std::unique_ptr<platform::ChildProcess>> programs_;
};

TEST_F(MapwrightProgram, ReachesTheDeviceChoiceWithTheMembersDevicesAndClosesFromThere) {
  auto* p = Start("run.log");
  ASSERT_TRUE(WaitForDeviceChoice()) << Log("run.log") << platform::profile::GetString(SettingsPath(), "Product", "ProductCount", "") << service_.Journal().size();
  const auto window = WaitForWindow(p, kTitle);
  ASSERT_TRUE(window) << "no window '" << kTitle << "'; the log ends:\n" << Tail(Log("run.log"));
  const auto g = GeometryOf(*window);
  ASSERT_TRUE(g);
  ASSERT_TRUE(WaitForDeviceChoicePainted(*g)) << "the device choice page was not painted; the log ends:\n"
                                              << Tail(Log("run.log"));
  ASSERT_TRUE(WaitForOnlyWindow(p, *window)) << "the wait popup did not go; the log ends:\n" << Tail(Log("run.log"));
  EXPECT_EQ(g->w, 447);
  EXPECT_EQ(g->h, 517);
  EXPECT_EQ(g->x, 200);  // the saved position
  EXPECT_EQ(g->y, 150);
  EXPECT_FALSE(Screenshot("mapwright_device_choice", *g).empty());
  // The member's two devices replaced the launcher's list; nothing else changed.
  EXPECT_EQ(platform::profile::GetString(SettingsPath(), "Product", "MyProdcut_0", ""),
            "QN 700|C-01|QN 700|2024-01-02|1");
  EXPECT_EQ(platform::profile::GetString(SettingsPath(), "Product", "MyProdcut_1", ""),
            "QN 800|C-02|QN 800|2025-03-04|2");
  // The version list was asked for the chosen device's product.
  const auto versions = service_.JournalFor("/_Menu/Datadeck/Note/GetVerList.asp");
  ASSERT_FALSE(versions.empty());
  EXPECT_EQ(versions.back().decoded.at("ProductCode"), "QN-700");
  EXPECT_EQ(versions.back().Field("ModelCode"), "QN 700");
  // The close button on the device choice ends the program.
  Click(g->x + 417 + 7, g->y + 10 + 7);
  ExpectCleanEnd(p, "run.log");
  EXPECT_NE(Log("run.log").find("종료 버튼 클릭1"), std::string::npos);
  // Not moved: the position keys are as they were.
  EXPECT_EQ(platform::profile::GetString(SettingsPath(), "POSITION", "UPGRADE_1_X", ""), "200");
}

TEST_F(MapwrightProgram, AStartWhoseMemberListFailsLeavesTheSettingsByteIdentical) {
  service_.InjectFault(kUserNaviListPage, Fault::Status(500, -1));
  auto* p = Start("fail.log");
  // The server-trouble question (예 / 아니오), then the device-information message (확인).
  for (int box = 0; box < 2; ++box) {
    const auto id = WaitForWindow(p, "안내");
    ASSERT_TRUE(id) << "no message box " << box + 1 << " ('안내'); the log ends:\n" << Tail(Log("fail.log"));
    const auto g = GeometryOf(*id);
    ASSERT_TRUE(g);
    if (box == 0) Screenshot("mapwright_member_list_failed", *g);
    Click(g->x + g->w / 2 + (box == 0 ? 42 : 0), g->y + g->h - 25);
    // The answered box goes before the next one is looked for.
    ASSERT_TRUE(WaitUntil([&] { return FindWindow(p, "안내") != id; }))
        << "message box " << box + 1 << " stayed open after the click; the log ends:\n" << Tail(Log("fail.log"));
  }
  ExpectCleanEnd(p, "fail.log");
  EXPECT_NE(Log("fail.log").find("사용자 정보 가져오기 실패"), std::string::npos);
  EXPECT_EQ(Settings(), settings_);
}

// While the member's list or the version list is held by the host, the
// window paints, shows its wait over itself and takes the close button's
// road at once (long before the request's time-out); a held list that then
// fails shows the server-trouble text as soon as the host answers.
class MapwrightHeldList : public MapwrightProgram {
 protected:
  void SetUp() override {
    MapwrightProgram::SetUp();
    if (IsSkipped()) return;
    // Away from the screen's centre, where a popup placed without regard to
    // the window would land.
    settings_ = U16File("[LOGIN]\r\nID=kim\r\n[POSITION]\r\nUPGRADE_1_X=760\r\nUPGRADE_1_Y=0\r\n");
    dir_.Write("program/StartdeckConfig.ini", settings_);
  }
  // The run of both data sets ended well with their versions (the
  // documents are named after the member device row); card_state: the card
  // holds the state of the last one.
  void WriteFinishedRuns(bool card_state) {
    const struct {
      const char* memory;
      const char* map_version;
      const char* app_version;
      const char* app_build;
    } runs[] = {{"4096", "5.12.0030", "3.1", "1201"}, {"2048", "5.11.0001", "3.0", "1100"}};
    for (const auto& run : runs) {
      _SETUPINFO finished;
      finished.eUpgradeStep = 4004;
      finished.PDAName = "QN 700";
      finished.MemType = CapacityClassFromMB(static_cast<uint32_t>(std::stoul(run.memory)));
      finished.MapVer = run.map_version;
      finished.VelorVer = run.app_version;
      finished.AppBuild = run.app_build;
      fs::create_directories(prog_ / "Download");
      ASSERT_TRUE(CVelorParser::WriteSetupInfoList(
          prog_ / "Download" / (std::string("QN 700_") + run.memory + "MB.xml"), finished));
      if (!card_state) continue;
      fs::create_directories(dir_ / "card/v3ds/Mapdata");
      ASSERT_TRUE(CVelorParser::WriteSetupInfoList(dir_ / "card/v3ds/Mapdata/Manager.xml", finished));
    }
  }
  // The window's caption band and its page area differ once it is painted
  // (an unpainted window is one colour).
  bool WaitForPainted(const Geometry& g) {
    return WaitUntil([&] {
      const auto shot = Grab(g);
      const std::string caption = PixelAt(shot, 300, 20);
      return !caption.empty() && caption != PixelAt(shot, 223, 300);
    }, 30000);
  }
};

class MapwrightHeldPage : public MapwrightHeldList, public ::testing::WithParamInterface<const char*> {};

TEST_P(MapwrightHeldPage, TheWindowPaintsAndItsCloseButtonEndsTheProgram) {
  const std::string page = GetParam();
  service_.InjectFault(page, Fault::Stall(-1, -1));
  auto* p = Start("held.log");
  ASSERT_TRUE(service_.WaitForRequests(page, 1, 60000)) << Log("held.log");
  const auto window = WaitForWindow(p, kTitle);
  ASSERT_TRUE(window);
  const auto g = GeometryOf(*window);
  ASSERT_TRUE(g);
  EXPECT_TRUE(WaitForPainted(*g)) << "the window did not paint while the list was held";
  EXPECT_TRUE(WaitPopupOver(p, *window, *g)) << "the wait text is not over the window" << popup_seen_;
  // 다음 while the lists are not in yet has nothing to act on, and is drawn
  // so: not with the face of a button that works, even under the pointer
  // (the drag below is handled after the click: no box by then means none).
  Click(g->x + 223, g->y + 470);
  {
    // The working button's face, and its face under the pointer.
    constexpr const char* kNextFace = "30,107,184";
    constexpr const char* kNextHover = "42,125,208";
    std::string face;
    EXPECT_TRUE(WaitUntil([&] {
      const auto shot = Grab(*g);
      face = PixelAt(shot, 150, 470);
      return !face.empty() && face != kNextFace && face != kNextHover && face != PixelAt(shot, 150, 430);
    }, 30000)) << "다음 is drawn as a button that works: " << face;
  }
  // Dragged by its caption band, the window takes its popup along. The drag
  // reaches a busy window's thread late (held here with SIGSTOP from before
  // the press until the pointer has gone on to the screen's corner): the
  // window goes where it was dropped, not where the pointer went after.
  ASSERT_TRUE(StopOutsideServerGrab(p->pid()));
  bool dragged = MoveTo(g->x + 200, g->y + 20) && PointerButton(1, true);
  for (int step = 1; dragged && step <= 6; ++step) dragged = MoveTo(g->x + 200 - 10 * step, g->y + 20 + 8 * step);
  dragged = dragged && PointerButton(1, false) && MoveTo(1, 1);
  ASSERT_EQ(kill(p->pid(), SIGCONT), 0);
  ASSERT_TRUE(dragged);
  std::optional<Geometry> moved;
  ASSERT_TRUE(WaitUntil([&] {
    moved = GeometryOf(*window);
    return moved && moved->x == g->x - 60 && moved->y == g->y + 48;
  }, 30000)) << "the window did not go where it was dropped: " << (moved ? std::to_string(moved->x) + "," + std::to_string(moved->y) : "");
  {
    // The pointer over the close button, which the window handles after the
    // release, changes the button's picture where the window was dropped.
    const std::string before = PixelAt(Grab(*moved), 418, 11);
    ASSERT_FALSE(before.empty());
    ASSERT_TRUE(MoveTo(moved->x + 423, moved->y + 16));
    EXPECT_TRUE(WaitUntil([&] {
      const std::string now = PixelAt(Grab(*moved), 418, 11);
      return !now.empty() && now != before;
    }, 30000)) << "no close button under the pointer where the window was dropped";
    const auto now = GeometryOf(*window);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->x, moved->x) << "the window went after the pointer past its release";
    EXPECT_EQ(now->y, moved->y) << "the window went after the pointer past its release";
  }
  EXPECT_TRUE(WaitPopupOver(p, *window, *moved)) << "the wait text stayed behind the dragged window" << popup_seen_;
  EXPECT_FALSE(FindWindow(p, "안내")) << "다음 acted while the lists were held";
  // A second start brings the window forward: its wait stays over it.
  auto* second = Start(page == kUserNaviListPage ? "second_members.log" : "second_versions.log");
  EXPECT_TRUE(second->Wait(kWait).has_value()) << "the second start did not end";
  EXPECT_TRUE(WaitPopupOver(p, *window, *moved)) << "the window came over its wait" << popup_seen_
                                                 << "; the log ends:\n" << Tail(Log("held.log"));
  Screenshot(page == kUserNaviListPage ? "mapwright_wait_at_start_after_drag" : "mapwright_wait_versions_after_drag",
             Geometry{moved->x - 20, moved->y - 20, moved->w + 40, moved->h + 40});
  Click(moved->x + 417 + 7, moved->y + 10 + 7);
  ExpectCleanEnd(p, "held.log");  // within 30 s: the held request alone would wait a minute
  EXPECT_NE(Log("held.log").find("종료 버튼 클릭1"), std::string::npos);
  service_.ReleaseStalls();
}

INSTANTIATE_TEST_SUITE_P(MemberAndVersionLists, MapwrightHeldPage,
                         ::testing::Values(kUserNaviListPage, "/_Menu/Datadeck/Note/GetVerList.asp"));

TEST_F(MapwrightHeldList, AHeldMemberListThatFailsShowsTheServerTroubleText) {
  service_.InjectFault(kUserNaviListPage, Fault::Stall(-1, 1));
  service_.InjectFault(kUserNaviListPage, Fault::Status(500, -1));
  auto* p = Start("held_fail.log");
  ASSERT_TRUE(service_.WaitForRequests(kUserNaviListPage, 1, 60000));
  const auto window = WaitForWindow(p, kTitle);
  ASSERT_TRUE(window);
  const auto g = GeometryOf(*window);
  ASSERT_TRUE(g);
  EXPECT_TRUE(WaitForPainted(*g));
  EXPECT_FALSE(FindWindow(p, "안내"));
  service_.ReleaseStalls();
  // The server-trouble question (예 / 아니오), then the device-information message (확인).
  for (int box = 0; box < 2; ++box) {
    const auto id = WaitForWindow(p, "안내");
    ASSERT_TRUE(id) << Log("held_fail.log");
    const auto b = GeometryOf(*id);
    ASSERT_TRUE(b);
    Click(b->x + b->w / 2 + (box == 0 ? 42 : 0), b->y + b->h - 25);
    ASSERT_TRUE(WaitUntil([&] { return FindWindow(p, "안내") != id; }, 10000));
  }
  ExpectCleanEnd(p, "held_fail.log");
  EXPECT_NE(Log("held_fail.log").find("사용자 정보 가져오기 실패"), std::string::npos);
}

// A finished earlier run of the chosen data set, whose state the card holds,
// makes the device choice's road a partial update, whose install scope asks
// for the firmware list. While the host holds it the window paints, shows
// its wait over itself and answers the pointer and its close button; once
// the list comes the page is left alone, Next takes it.
class MapwrightHeldFirmware : public MapwrightHeldList, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    MapwrightHeldList::SetUp();
    if (IsSkipped()) return;
    WriteFinishedRuns(true);
    service_.Page(kCheckFirmwarePage,
                  R"(<?xml version="1.0" encoding="UTF-8"?><Firmware><Version pdatype="QN 700" path="http://127.0.0.1/fw.zip" yn="0" Version="2.0" fileNameChangeTarget="0"/></Firmware>)",
                  "text/xml");
  }
};

TEST_P(MapwrightHeldFirmware, TheWindowAnswersWhileTheInstallScopesFirmwareListIsHeld) {
  const bool released = GetParam();
  service_.InjectFault(kCheckFirmwarePage, Fault::Hold());
  auto* p = Start("firmware_held.log");
  ASSERT_TRUE(service_.WaitForRequests(kCheckFirmwarePage, 1, kWait)) << Tail(Log("firmware_held.log"));
  const auto window = WaitForWindow(p, kTitle);
  ASSERT_TRUE(window);
  const auto g = GeometryOf(*window);
  ASSERT_TRUE(g);
  EXPECT_TRUE(WaitForPainted(*g)) << "the window did not paint while the firmware list was held";
  ExpectTheWaitShownWhileHeld(p, *window, *g, "firmware_held.log");
  if (released) {
    service_.ReleaseStalls();
    ASSERT_TRUE(WaitForDeviceChoicePainted(*g)) << Tail(Log("firmware_held.log"));
    EXPECT_TRUE(WaitForOnlyWindow(p, *window)) << "the wait popup did not go; the log ends:\n"
                                               << Tail(Log("firmware_held.log"));
    EXPECT_FALSE(FindWindow(p, "안내")) << "a message box is open";
    EXPECT_FALSE(Screenshot("mapwright_firmware_scope", *g).empty());
  }
  Click(g->x + 417 + 7, g->y + 10 + 7);
  ExpectCleanEnd(p, "firmware_held.log");
  EXPECT_NE(Log("firmware_held.log").find("종료 버튼 클릭1"), std::string::npos);
  EXPECT_EQ(service_.JournalFor(kCheckFirmwarePage).size(), 1u);
  service_.ReleaseStalls();
}

INSTANTIATE_TEST_SUITE_P(ClosedWhileHeldOrAnswered, MapwrightHeldFirmware, ::testing::Bool());

// A finished earlier run whose state the card lost: Next would back the card
// up, format it and install everything, and the page says so before Next
// (a firmware list is not asked for a full install).
TEST_F(MapwrightHeldList, AFinishedRunWhoseCardLostItsStateShowsTheFullInstall) {
  WriteFinishedRuns(false);
  auto* p = Start("lost_state.log");
  const auto window = WaitForWindow(p, kTitle);
  ASSERT_TRUE(window);
  const auto g = GeometryOf(*window);
  ASSERT_TRUE(g);
  ASSERT_TRUE(WaitUntil([&] { return Log("lost_state.log").find("설치 범위 : ") != std::string::npos; }, kWait))
      << Tail(Log("lost_state.log"));
  ASSERT_TRUE(WaitForDeviceChoicePainted(*g)) << Tail(Log("lost_state.log"));
  const std::string log = Log("lost_state.log");
  EXPECT_NE(log.find("설치 범위 : 전체설치"), std::string::npos) << Tail(log);
  EXPECT_EQ(log.find("설치 범위 : 유가정보"), std::string::npos) << Tail(log);
  EXPECT_EQ(log.find("설치 범위 : 펌웨어"), std::string::npos) << Tail(log);
  EXPECT_TRUE(service_.JournalFor(kCheckFirmwarePage).empty());
  EXPECT_FALSE(Screenshot("mapwright_scope_full_install", *g).empty());
  Click(g->x + 417 + 7, g->y + 10 + 7);
  ExpectCleanEnd(p, "lost_state.log");
}

TEST_F(MapwrightProgram, SigtermWhileAMessageIsOpenEndsWithoutAnAnswer) {
  service_.InjectFault(kUserNaviListPage, Fault::Status(500, -1));
  auto* p = Start("box_term.log");
  ASSERT_TRUE(WaitForWindow(p, "안내")) << "no server-trouble box ('안내'); the log ends:\n" << Tail(Log("box_term.log"));
  kill(p->pid(), SIGTERM);
  ExpectCleanEnd(p, "box_term.log");
  EXPECT_EQ(Settings(), settings_);
}

TEST_F(MapwrightProgram, AVersionListThatCannotBeFetchedIsToldBeforeTheEnd) {
  service_.InjectFault("/_Menu/Datadeck/Note/GetVerList.asp", Fault::Status(404, -1));
  auto* p = Start("versions.log");
  const auto id = WaitForWindow(p, "안내");
  ASSERT_TRUE(id) << "no message box ('안내'); the log ends:\n" << Tail(Log("versions.log"));
  const auto g = GeometryOf(*id);
  ASSERT_TRUE(g);
  Click(g->x + g->w / 2, g->y + g->h - 25);
  ExpectCleanEnd(p, "versions.log");
}

TEST_F(MapwrightProgram, ASecondStartRaisesTheFirstAndEnds) {
  auto* first = Start("first.log");
  ASSERT_TRUE(WaitForDeviceChoice()) << "no device choice; the log ends:\n" << Tail(Log("first.log"));
  ASSERT_TRUE(WaitForWindow(first, kTitle)) << "no window '" << kTitle << "'; the log ends:\n" << Tail(Log("first.log"));
  auto* second = Start("second.log");
  const auto code = second->Wait(kWait);
  ASSERT_TRUE(code) << "the second start did not end; its log:\n" << Tail(Log("second.log"));
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(WaitUntil([&] { return Log("first.log").find("다른 실행 요청") != std::string::npos; }))
      << "the first did not log the second's request ('다른 실행 요청'); its log ends:\n" << Tail(Log("first.log"));
  // The second one wrote nothing and asked nothing.
  EXPECT_EQ(Log("second.log").find("GetUserNaviList"), std::string::npos);
  EXPECT_EQ(Log("second.log").find("END APP"), std::string::npos);
  EXPECT_FALSE(first->Wait(0));  // the first runs on
  kill(first->pid(), SIGTERM);
  ExpectCleanEnd(first, "first.log");
}

// Second starts that ask the running one to come forward while it ends
// (each asks as a second start does, through the endpoint, one after
// another): the request that arrives as the window's loop ends waits for a
// window that handles no more messages, and the program ends all the same.
TEST_F(MapwrightProgram, SecondStartsAskingWhileItEndsDoNotHoldTheEnd) {
  auto* first = Start("asked.log");
  ASSERT_TRUE(WaitForDeviceChoice()) << "no device choice; the log ends:\n" << Tail(Log("asked.log"));
  ASSERT_TRUE(WaitForWindow(first, kTitle)) << "no window '" << kTitle << "'; the log ends:\n" << Tail(Log("asked.log"));
  std::atomic<bool> ended{false};
  std::vector<std::thread> seconds;
  for (int i = 0; i < 3; ++i)
    seconds.emplace_back([&] {
      while (!ended)
        platform::SendToEndpoint(platform::EndpointForClass(upgrader::kWindowClass),
                                 platform::EndpointRequest::Activate(), 3000);
    });
  EXPECT_TRUE(WaitUntil([&] { return Log("asked.log").find("다른 실행 요청") != std::string::npos; }))
      << "no request reached the window; the log ends:\n" << Tail(Log("asked.log"));
  kill(first->pid(), SIGTERM);
  first->Wait(kWait);
  ended = true;
  for (std::thread& t : seconds) t.join();
  ExpectCleanEnd(first, "asked.log");
}

TEST_F(MapwrightProgram, DraggingTheCaptionMovesTheWindowAndEscSavesItsPosition) {
  auto* p = Start("drag.log");
  ASSERT_TRUE(WaitForDeviceChoice()) << "no device choice; the log ends:\n" << Tail(Log("drag.log"));
  const auto window = WaitForWindow(p, kTitle);
  ASSERT_TRUE(window) << "no window '" << kTitle << "'; the log ends:\n" << Tail(Log("drag.log"));
  const auto before = GeometryOf(*window);
  ASSERT_TRUE(before);
  ASSERT_TRUE(WaitForDeviceChoicePainted(*before));
  // Press in the caption (away from the buttons), move in steps, release.
  const int sx = before->x + 250, sy = before->y + 20;
  ASSERT_TRUE(MoveTo(sx, sy));
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(PointerButton(1, true));
  for (int i = 1; i <= 10; ++i) {
    ASSERT_TRUE(MoveTo(sx + 13 * i, sy + 7 * i));
    std::this_thread::sleep_for(30ms);
  }
  ASSERT_TRUE(PointerButton(1, false));
  ASSERT_TRUE(WaitUntil([&] {
    auto g = GeometryOf(*window);
    return g && g->x == before->x + 130 && g->y == before->y + 70;
  })) << "the window did not follow the caption drag";
  // Esc takes the close button's road: on the device choice the program ends.
  Xdo("windowfocus --sync " + *window);
  ASSERT_TRUE(Xdo("key Escape"));
  ExpectCleanEnd(p, "drag.log");
  EXPECT_EQ(platform::profile::GetString(SettingsPath(), "POSITION", "UPGRADE_1_X", ""),
            std::to_string(before->x + 130));
  EXPECT_EQ(platform::profile::GetString(SettingsPath(), "POSITION", "UPGRADE_1_Y", ""),
            std::to_string(before->y + 70));
}

TEST_F(MapwrightProgram, SigtermWhileThePageWaitsEndsThroughTheShutdown) {
  auto* p = Start("term.log");
  ASSERT_TRUE(WaitForDeviceChoice()) << "no device choice; the log ends:\n" << Tail(Log("term.log"));
  ASSERT_TRUE(WaitForWindow(p, kTitle)) << "no window '" << kTitle << "'; the log ends:\n" << Tail(Log("term.log"));
  kill(p->pid(), SIGTERM);
  ExpectCleanEnd(p, "term.log");
  const std::string log = Log("term.log");
  EXPECT_NE(log.find("종료 요청"), std::string::npos);
  EXPECT_NE(log.find("END MUTEX"), std::string::npos);
  // The lock went with the program: a new start runs.
  auto* again = Start("again.log");
  ASSERT_TRUE(WaitForWindow(again, kTitle)) << "no window '" << kTitle << "' on the new start; its log ends:\n"
                                            << Tail(Log("again.log"));
  kill(again->pid(), SIGTERM);
  ExpectCleanEnd(again, "again.log");
}

// The member id reaches the service as the launcher sent it, whatever the
// locale Mapwright runs under: in Hangul, as UTF-8 or as the older
// launchers' CP949, under C, C.UTF-8 or a locale that is not installed
// (which the C library reads as C). The id the service decodes from the
// request's "userid" is the member's own; read through the locale, it was
// empty or all '?'.
struct ForeignLocaleCase {
  const char* name;
  const char* locale;
  const char* member_id;  // as it stands on the command line
};
void PrintTo(const ForeignLocaleCase& c, std::ostream* os) { *os << c.name; }
class MapwrightMemberIdUnderLocale : public MapwrightProgram,
                                     public ::testing::WithParamInterface<ForeignLocaleCase> {
 protected:
  void TearDown() override {
    MapwrightProgram::TearDown();
    unsetenv("LC_ALL");
  }
};

TEST_P(MapwrightMemberIdUnderLocale, TheServiceGetsTheMembersOwnId) {
  setenv("LC_ALL", GetParam().locale, 1);
  auto* p = Start("locale.log", std::string("V_SUITE|Begin|") + GetParam().member_id + "|pw|0|M01|0");
  std::vector<JournalEntry> asked;
  ASSERT_TRUE(WaitUntil([&] { return !(asked = service_.JournalFor(kUserNaviListPage)).empty(); }))
      << "the member's devices were never asked for; the log ends:\n" << Tail(Log("locale.log"));
  ASSERT_TRUE(asked.front().decoded.count("userid")) << asked.front().query;
  EXPECT_EQ(asked.front().decoded.at("userid"), "김철수") << asked.front().query;
  kill(p->pid(), SIGTERM);
  ExpectCleanEnd(p, "locale.log");
}

INSTANTIATE_TEST_SUITE_P(
    HangulIds, MapwrightMemberIdUnderLocale,
    ::testing::Values(ForeignLocaleCase{"Cp949UnderCUtf8", "C.UTF-8", "\xb1\xe8\xc3\xb6\xbc\xf6"},
                      ForeignLocaleCase{"Utf8UnderC", "C", "김철수"},
                      // A locale that is not installed.
                      ForeignLocaleCase{"Cp949UnderKoKr", "ko_KR.UTF-8", "\xb1\xe8\xc3\xb6\xbc\xf6"},
                      ForeignLocaleCase{"Utf8UnderKoKr", "ko_KR.UTF-8", "김철수"}));

// One navigation upgrade through the window: the device choice's Next, the
// upgrade page with the card's backup, format and restore and the jobs, the
// completion page and its close button, pressed from outside. A screenshot
// of each page goes to the screenshot folder.
class MapwrightRoad : public MapwrightProgram {
 protected:
  void SetUp() override {
    MapwrightProgram::SetUp();
    if (IsSkipped()) return;
    catalogue_.AddPackage({.name = "map.zip",
                           .extract = "\\v3ds\\Mapdata",
                           .entries = {{"roads/seoul.rd", RandomBytes(400000, 1), 0, false},
                                       {"map.dat", "new map 5.12.0035", 0, true}}});
    catalogue_.AddPackage({.name = "voice.zip",
                           .extract = "\\v3ds\\Voice",
                           .entries = {{"안내/turn_left.wav", RandomBytes(200000, 2), 0, true}}});
    catalogue_.AddPackage({.name = "app.zip",
                           .extract = "\\v3ds",
                           .entries = {{"navi.bin", RandomBytes(300000, 3), 0, false}},
                           .application = true});
    // A good run is followed by the firmware dialog.
    catalogue_.firmware = RoadFirmware{.bytes = RandomBytes(150000, 4)};
    ASSERT_TRUE(catalogue_.Build());
    service_.SetCatalogue(catalogue_.folder());
    catalogue_.Serve(service_);
    ASSERT_TRUE(WriteServersTable(prog_ / "servers.ini", service_.BaseUrl()));
    ASSERT_TRUE(card_.Build());
    setenv("VELOR_TEST_DISKPREP", VELOR_BIN_DIR "/libDiskprepFolderCard.so", 1);
  }
  void TearDown() override {
    unsetenv("VELOR_TEST_DISKPREP");
    MapwrightProgram::TearDown();
  }
  // An earlier run of the device and data set the page chooses, at step.
  _SETUPINFO RunOfTheChoice(int32_t step) const {
    const RoadProduct& product = catalogue_.product();
    _SETUPINFO run;
    run.eUpgradeStep = step;
    run.PDAName = product.name;
    run.MemType = CapacityClassFromMB(static_cast<uint32_t>(std::stoul(product.memory_mb)));
    run.MapVer = product.new_map_version;
    run.VelorVer = "7.2";
    run.AppBuild = "B7";
    return run;
  }
  // The PC's upgrade-state document of run.
  bool WritePcRecord(const _SETUPINFO& run) {
    const RoadProduct& product = catalogue_.product();
    fs::create_directories(prog_ / "Download");
    return CVelorParser::WriteSetupInfoList(prog_ / "Download" / (product.name + "_" + product.memory_mb + "MB.xml"),
                                            run);
  }
  // The PC's upgrade-state document says the run has ended with step.
  bool RunEnded(int step) {
    const fs::path doc = prog_ / "Download" / "QN700_4096MB.xml";
    std::ifstream in(doc);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    return text.find("eUpgradeStep=\"" + std::to_string(step) + "\"") != std::string::npos;
  }

  // Waits for the device choice page to be painted with nothing over it;
  // its window and geometry.
  std::optional<std::pair<std::string, Geometry>> DeviceChoiceShown(platform::ChildProcess* p, const std::string& log) {
    EXPECT_TRUE(WaitUntil([&] { return !service_.JournalFor("/_Menu/Datadeck/Note/GetVerList.asp").empty(); }))
        << Log(log);
    const auto window = WaitForWindow(p, kTitle);
    EXPECT_TRUE(window) << "no window '" << kTitle << "'; the log ends:\n" << Tail(Log(log));
    if (!window) return std::nullopt;
    const auto g = GeometryOf(*window);
    if (!g) return std::nullopt;
    EXPECT_TRUE(WaitForDeviceChoicePainted(*g)) << "the device choice page was not painted; the log ends:\n"
                                                << Tail(Log(log));
    EXPECT_TRUE(WaitForOnlyWindow(p, *window)) << "the wait popup did not go; the log ends:\n" << Tail(Log(log));
    return std::pair{*window, *g};
  }
  // Next, with the data set's map list (the first request it makes) held by
  // the host until ReleaseStalls, then answered; true once it is held.
  bool NextWithTheListHeld(const Geometry& g) {
    const std::string list = catalogue_.MapListPath();
    const size_t before = service_.JournalFor(list).size();
    service_.InjectFault(list, Fault::Hold());
    Click(g.x + 223, g.y + 470);
    return service_.WaitForRequests(list, before + 1, kWait);
  }
  RoadCatalogue catalogue_{dir_ / "catalogue"};
  RoadCard card_{dir_ / "roadcard", dir_ / "volumes.txt"};

 public:
  // The box buttons' places from the box's middle: 예 (or 확인 of a box with
  // one button) and 아니오 of a two-button box.
  static constexpr int kYes = -42, kOnly = 0, kNo = 42;
  size_t CountInLog(const std::string& log, const std::string& text) {
    const std::string all = Log(log);
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++n;
    return n;
  }
  // Waits for one more message box whose trace line holds text, answers it
  // by the button at dx from its middle (a screenshot of it first) and waits
  // for it to go; false when any of that did not happen.
  bool AnswerTheBox(platform::ChildProcess* p, const std::string& log, const std::string& text, int dx,
                    const char* screenshot, Geometry* placed = nullptr) {
    const size_t before = CountInLog(log, text);
    if (!WaitUntil([&] { return CountInLog(log, text) > before; })) return false;
    const auto id = WaitForWindow(p, "안내");
    if (!id) return false;
    // Where it stands once placed (a window is mapped at the corner and then
    // moved), on top there: the same place twice, the topmost window at its
    // middle.
    std::optional<Geometry> g, last;
    const auto same = [](const std::optional<Geometry>& a, const std::optional<Geometry>& b) {
      return a && b && a->x == b->x && a->y == b->y && a->w == b->w && a->h == b->h;
    };
    if (!WaitUntil([&] {
          last = std::exchange(g, GeometryOf(*id));
          const auto top = g ? TopLevelAt(g->x + g->w / 2, g->y + g->h / 2) : std::nullopt;
          if (!top || std::stoul(top->id, nullptr, 0) != std::stoul(*id, nullptr, 0) || !same(g, last)) {
            std::this_thread::sleep_for(50ms);
            return false;
          }
          return true;
        }))
      return false;
    Screenshot(screenshot, *g);
    if (placed) *placed = *g;
    const std::string answered = "answered " + std::to_string(dx == kNo ? kMbResultNo : kMbResultOk);
    const size_t answers = CountInLog(log, answered);
    Click(g->x + g->w / 2 + dx, g->y + g->h - 25);
    return WaitUntil([&] { return FindWindow(p, "안내") != id && CountInLog(log, answered) > answers; });
  }
  static bool SameFile(const fs::path& file, const std::string& bytes) {
    std::ifstream in(file, std::ios::binary);
    return in.good() && std::string(std::istreambuf_iterator<char>(in), {}) == bytes;
  }
};

TEST_F(MapwrightRoad, ACloseWhileNextsListIsHeldEndsTheProgramAtOnce) {
  auto* p = Start("next_held.log");
  const auto shown = DeviceChoiceShown(p, "next_held.log");
  ASSERT_TRUE(shown);
  const auto& [window, g] = *shown;
  ASSERT_TRUE(NextWithTheListHeld(g)) << Tail(Log("next_held.log"));
  ExpectTheWaitShownWhileHeld(p, window, g, "next_held.log");
  Click(g.x + 417 + 7, g.y + 10 + 7);
  ExpectCleanEnd(p, "next_held.log");  // the held request alone would wait a minute, then ask
  const std::string log = Log("next_held.log");
  EXPECT_NE(log.find("종료 버튼 클릭1"), std::string::npos) << Tail(log);
  EXPECT_NE(log.find("END MUTEX"), std::string::npos) << Tail(log);
  service_.ReleaseStalls();
}

// The member presses 다음 and then the close button while the window's
// thread is still busy with what came before 다음's release (held here with
// SIGSTOP from the moment it has taken 다음's press until the close button
// has been pressed and released): the close must still reach the window,
// whose answer at this step ends the program at once. While the buttons
// held the pointer with a grab of their own until their release was
// handled, the close went to 다음, whose page its click had just disabled,
// and was lost: no line, no box, and the run went on.
TEST_F(MapwrightRoad, ACloseWhileTheWindowIsBusyWithNextsReleaseReachesTheWindow) {
  constexpr int kNextButton = 1006;
  auto* p = Start("busy_next.log");
  const auto shown = DeviceChoiceShown(p, "busy_next.log");
  ASSERT_TRUE(shown);
  const Geometry g = shown->second;
  ASSERT_TRUE(MoveTo(g.x + 223, g.y + 470) && PointerButton(1, true));
  const std::string pressed = "button " + std::to_string(kNextButton) + ": pressed";
  ASSERT_TRUE(WaitUntil([&] { return Log("busy_next.log").find(pressed) != std::string::npos; }))
      << Tail(Log("busy_next.log"));
  ASSERT_TRUE(StopOutsideServerGrab(p->pid()));
  const bool sent = PointerButton(1, false) && MoveTo(g.x + 417 + 7, g.y + 10 + 7) && PointerClick(1);
  ASSERT_EQ(kill(p->pid(), SIGCONT), 0);
  ASSERT_TRUE(sent);
  EXPECT_TRUE(WaitUntil([&] { return Log("busy_next.log").find("종료 버튼 클릭") != std::string::npos; }, 20000))
      << "the close did not reach the window; the log ends:\n" << Tail(Log("busy_next.log"));
  ExpectCleanEnd(p, "busy_next.log");
  EXPECT_NE(Log("busy_next.log").find("종료 버튼 클릭1"), std::string::npos) << Tail(Log("busy_next.log"));
}

TEST_F(MapwrightRoad, AnUpgradeFromTheDeviceChoiceToTheCompletionPage) {
  auto* p = Start("road.log");
  const auto shown = DeviceChoiceShown(p, "road.log");
  ASSERT_TRUE(shown);
  // Named, not bound: a wait below takes the window into a lambda.
  const auto& window = shown->first;
  const Geometry* g = &shown->second;
  EXPECT_FALSE(Screenshot("mapwright_road_1_device_choice", *g).empty());
  const auto choice = Grab(*g);
  // Next, its first list held a while by the host: the window shows its
  // wait meanwhile, and the run goes on when the answer comes.
  ASSERT_TRUE(NextWithTheListHeld(*g)) << Tail(Log("road.log"));
  ExpectTheWaitShownWhileHeld(p, window, *g, "road.log");
  // The firmware follow-up's list is held too, once the run has ended well.
  service_.InjectFault(kCheckFirmwarePage, Fault::Hold());
  service_.ReleaseStalls();
  // The upgrade page once the card is formatted (it came back under its new
  // root) and the packages come.
  ASSERT_TRUE(WaitUntil([&] { return card_.CurrentRoot() != card_.root(); })) << Log("road.log");
  // While the run goes on the window shows the upgrade page: where the
  // device choice had its Next button the upgrade page has its strip (once
  // the window's thread has painted it).
  const std::string next_button = PixelAt(choice, 223, 470);
  ASSERT_FALSE(next_button.empty());
  EXPECT_TRUE(WaitUntil([&] {
    const std::string now = PixelAt(Grab(*g), 223, 470);
    if (now.empty() || now == next_button) return false;
    Screenshot("mapwright_road_2_upgrade", *g);
    return true;
  })) << "the device choice page is still on show mid-run; the log ends:\n" << Tail(Log("road.log"));
  EXPECT_FALSE(FindWindow(p, "안내")) << "a message box is open";
  // While the firmware list is held the window answers and shows its wait;
  // the completion page comes once the list does.
  ASSERT_TRUE(service_.WaitForRequests(kCheckFirmwarePage, 1, 120000)) << Tail(Log("road.log"));
  ExpectTheWaitShownWhileHeld(p, window, *g, "road.log");
  // The firmware dialog comes without the wait popup (held at its package
  // meanwhile): the program's windows are the main one and the dialog.
  service_.InjectFault(catalogue_.FirmwarePath(), Fault::Hold());
  service_.ReleaseStalls();
  ASSERT_TRUE(service_.WaitForRequests(catalogue_.FirmwarePath(), 1, kWait)) << Tail(Log("road.log"));
  const auto firmware_dialog = WaitForWindow(p, "펌웨어 다운로드");
  ASSERT_TRUE(firmware_dialog) << Tail(Log("road.log"));
  MoveTo(1, 1);
  EXPECT_TRUE(WaitUntil([&] {
    const std::vector<std::string> ids = ShownIds(p);
    return std::set<std::string>(ids.begin(), ids.end()) == std::set<std::string>{window, *firmware_dialog};
  })) << "a window besides the main one and the firmware dialog (the wait popup) is on show";
  service_.ReleaseStalls();
  // The completion page.
  ASSERT_TRUE(WaitUntil([&] { return RunEnded(4004); }, 120000)) << Log("road.log");
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(Screenshot("mapwright_road_3_complete", *g).empty());
  EXPECT_FALSE(FindWindow(p, "안내")) << "a message box is open";
  // Every package entry and the user's own files on the card, under the
  // root the format gave it, with the product's label.
  const fs::path card = card_.CurrentRoot();
  EXPECT_NE(card, card_.root());
  EXPECT_EQ(card_.CurrentLabel(), "QN700");
  for (const auto& [rel, bytes] : catalogue_.CardFiles()) {
    std::ifstream in(card / rel, std::ios::binary);
    EXPECT_TRUE(in.good() && std::string(std::istreambuf_iterator<char>(in), {}) == bytes) << rel;
  }
  for (const auto& [rel, bytes] : card_.user_files) {
    std::ifstream in(card / rel, std::ios::binary);
    EXPECT_TRUE(in.good() && std::string(std::istreambuf_iterator<char>(in), {}) == bytes) << rel;
  }
  EXPECT_TRUE(fs::exists(card / "v3ds/Mapdata/Manager.xml"));
  // The completion page reported the run's result to the service, the
  // firmware dialog the firmware's (its contents type 201).
  const auto run_report = [&]() -> std::optional<JournalEntry> {
    for (const JournalEntry& e : service_.JournalFor(kStatisticsPage))
      if (e.Field("ContentsType") != "201") return e;
    return std::nullopt;
  };
  ASSERT_TRUE(WaitUntil([&] { return run_report().has_value(); }, 10000));
  EXPECT_EQ(run_report()->Field("RCode"), "0");
  bool firmware_report = false;
  for (const JournalEntry& e : service_.JournalFor(kStatisticsPage))
    firmware_report |= e.Field("ContentsType") == "201" && e.Field("FirmVersion") == "2.1.7";
  EXPECT_TRUE(firmware_report);
  // The completion page's close button ends the program.
  Click(g->x + 180, g->y + 367);
  ExpectCleanEnd(p, "road.log");
}

// A file stands where the settings' download folder goes: Next is refused
// with the suite's box, which names the folder, before anything of the run
// is fetched or made. The box is laid out in lines that keep it no wider
// than the window it stands over; its button ends it with the member still
// on the device choice, whose Next asks again.
TEST_F(MapwrightRoad, AFileWhereTheDownloadFolderGoesIsToldInABoxNoWiderThanTheWindow) {
  const fs::path taken = dir_.Write("pc/Download", "the member's own file");
  ASSERT_TRUE(
      platform::profile::WriteString(SettingsPath(), "FILE DOWNLOAD", "DefaultDownloadFolder", taken.string()));
  auto* p = Start("folder_taken.log");
  const auto shown = DeviceChoiceShown(p, "folder_taken.log");
  ASSERT_TRUE(shown);
  const Geometry g = shown->second;
  for (const char* shot : {"mapwright_download_folder_taken", "mapwright_download_folder_taken_again"}) {
    Click(g.x + 223, g.y + 470);  // 다음
    Geometry box;
    ASSERT_TRUE(AnswerTheBox(p, "folder_taken.log", "다운로드 폴더를 만들 수 없어", kOnly, shot, &box))
        << Tail(Log("folder_taken.log"));
    EXPECT_LE(box.w, g.w) << "the box is wider than the window";
    EXPECT_GE(box.x, g.x) << "the box stands out at the window's left";
    EXPECT_LE(box.x + box.w, g.x + g.w) << "the box stands out at the window's right";
    // The folder is named whole in what the box was given.
    EXPECT_NE(Log("folder_taken.log").find("다운로드 폴더 : " + taken.string()), std::string::npos)
        << Tail(Log("folder_taken.log"));
  }
  EXPECT_TRUE(SameFile(taken, "the member's own file"));
  EXPECT_TRUE(service_.JournalFor(catalogue_.MapListPath()).empty()) << "the run's lists were asked for";
  EXPECT_EQ(card_.CurrentRoot(), card_.root()) << "the card was formatted";
  Click(g.x + 417 + 7, g.y + 10 + 7);  // 닫기
  ExpectCleanEnd(p, "folder_taken.log");
}

// The close button while a package stalls on a host that has gone silent:
// the run is at work, so the member is asked first; 예 stops the run, the
// stalled transfer ends as stopped (not at its own time-out, as a failure),
// the completion page comes and the close button then ends the program.
TEST_F(MapwrightRoad, ACloseWhileAPackageStallsAsksFirstAndItsYesStopsTheRun) {
  std::vector<std::string> packages;
  for (const RoadPackage& pkg : catalogue_.packages()) {
    packages.push_back(catalogue_.PackagePath(pkg));
    service_.InjectFault(packages.back(), Fault::Stall(40000, -1));
  }
  const auto stalled = [&] {
    for (const std::string& path : packages)
      if (!service_.JournalFor(path).empty()) return path;
    return std::string();
  };
  auto* p = Start("stalled.log");
  const auto shown = DeviceChoiceShown(p, "stalled.log");
  ASSERT_TRUE(shown);
  const Geometry g = shown->second;
  Click(g.x + 223, g.y + 470);
  // A package has been asked for, and the card has been backed up,
  // formatted and given its files back: the run waits on the silent host
  // alone.
  ASSERT_TRUE(WaitUntil([&] {
    return !stalled().empty() && Log("stalled.log").find("백업 인스톨 쓰레드 종료 성공") != std::string::npos;
  }, 120000)) << Tail(Log("stalled.log"));
  // The window's thread handles the pointer: the close button takes its
  // hover picture under it.
  MoveTo(1, 1);
  const std::string plain = PixelAt(Grab(g), 418, 11);
  ASSERT_FALSE(plain.empty());
  ASSERT_TRUE(WaitUntil([&] {
    MoveTo(g.x + 300, g.y + 20);
    MoveTo(g.x + 423, g.y + 16);
    const std::string now = PixelAt(Grab(g), 418, 11);
    return !now.empty() && now != plain;
  }, 30000)) << Tail(Log("stalled.log"));
  Click(g.x + 417 + 7, g.y + 10 + 7);
  const auto box = WaitForWindow(p, "안내");
  ASSERT_TRUE(box) << "no question ('안내') after the close; the log ends:\n" << Tail(Log("stalled.log"));
  EXPECT_NE(Log("stalled.log").find("종료 버튼 클릭3"), std::string::npos) << Tail(Log("stalled.log"));
  EXPECT_TRUE(FindWindow(p, kTitle)) << "the window went";
  const auto b = GeometryOf(*box);
  ASSERT_TRUE(b);
  Click(b->x + b->w / 2 - 42, b->y + b->h - 25);  // 예
  ASSERT_TRUE(WaitUntil([&] { return RunEnded(4006); }, 120000)) << Tail(Log("stalled.log"));
  const std::string log = Log("stalled.log");
  EXPECT_NE(log.find("종료 버튼 클릭4"), std::string::npos) << Tail(log);
  EXPECT_NE(log.find("파일 다운로드 완료 : 결과 = 3014"), std::string::npos) << Tail(log);
  EXPECT_EQ(log.find("결과 = 3012"), std::string::npos) << "a download ran to its time-out after the stop";
  Click(g.x + 417 + 7, g.y + 10 + 7);
  ExpectCleanEnd(p, "stalled.log");
  service_.ReleaseStalls();
}

// A start after a finished run of a device that takes aerial data, whose
// card no longer names its map (its mapdatainfo.bin is gone): the records
// make it a partial update, which the validation at Next turns into a full
// install. The page says 전체설치 from the first, and the first Next backs
// the card up and formats it without sending the member back to the page.
TEST_F(MapwrightRoad, AfterAFinishedRunTheFirstScopeIsTheOneNextTakes) {
  catalogue_.AddPackage(AerialPhotoPackage(RandomBytes(30000, 5)));
  ASSERT_TRUE(catalogue_.Build());
  catalogue_.Serve(service_);
  const _SETUPINFO finished = RunOfTheChoice(4004);
  ASSERT_TRUE(WritePcRecord(finished));
  ASSERT_TRUE(CVelorParser::WriteSetupInfoList(card_.root() / "v3ds/Mapdata/Manager.xml", finished));
  ASSERT_TRUE(fs::remove(card_.root() / "v3ds/Mapdata/mapdatainfo.bin"));

  auto* p = Start("rerun.log");
  const auto shown = DeviceChoiceShown(p, "rerun.log");
  ASSERT_TRUE(shown);
  const Geometry g = shown->second;
  ASSERT_TRUE(WaitUntil([&] { return Log("rerun.log").find("설치 범위 : ") != std::string::npos; }))
      << Tail(Log("rerun.log"));
  EXPECT_FALSE(Screenshot("mapwright_rerun_scope", g).empty());
  std::string log = Log("rerun.log");
  EXPECT_NE(log.find("설치 범위 : 전체설치"), std::string::npos) << Tail(log);
  EXPECT_EQ(log.find("설치 범위 : 펌웨어"), std::string::npos) << Tail(log);
  EXPECT_EQ(log.find("설치 범위 : 유가정보"), std::string::npos) << Tail(log);
  Click(g.x + 223, g.y + 470);
  // The first Next goes on: the card is backed up and formatted.
  EXPECT_TRUE(WaitUntil([&] { return card_.CurrentRoot() != card_.root(); }, 120000)) << Tail(Log("rerun.log"));
  log = Log("rerun.log");
  EXPECT_EQ(log.find("설치 범위 변경"), std::string::npos) << Tail(log);
  EXPECT_FALSE(FindWindow(p, "안내")) << "a message box is open";
  // The run goes no further here: the program is ended with the test.
}

// A run of a partial update killed before its end, started again: the page
// says 부분 업데이트, and Next asks whether to take the downloads up. 아니오 is
// the member's choice of a new run (the question says so): the run goes on
// at once along a full install's road (the card backed up and formatted),
// not back to the device choice to be asked again.
TEST_F(MapwrightRoad, AnInterruptedPartialUpdateDeclinedStartsAFullInstallAtOnce) {
  _SETUPINFO interrupted = RunOfTheChoice(4003);
  interrupted.InstallType = StoredInstallType(6);
  ASSERT_TRUE(WritePcRecord(interrupted));

  auto* p = Start("partial.log");
  const auto shown = DeviceChoiceShown(p, "partial.log");
  ASSERT_TRUE(shown);
  const Geometry g = shown->second;
  ASSERT_TRUE(WaitUntil([&] { return Log("partial.log").find("설치 범위 : ") != std::string::npos; }))
      << Tail(Log("partial.log"));
  // A partial update's scope names what it brings, not 전체설치.
  EXPECT_EQ(Log("partial.log").find("설치 범위 : 전체설치"), std::string::npos) << Tail(Log("partial.log"));
  Screenshot("mapwright_resume_partial_scope", g);
  Click(g.x + 223, g.y + 470);
  ASSERT_TRUE(AnswerTheBox(p, "partial.log", "계속해서 이어받기를 하시겠습니까?", kNo,
                           "mapwright_resume_download_question"))
      << Tail(Log("partial.log"));
  EXPECT_TRUE(WaitUntil([&] { return card_.CurrentRoot() != card_.root(); }, 120000)) << Tail(Log("partial.log"));
  ASSERT_TRUE(WaitUntil([&] { return RunEnded(4004) || RunEnded(4005); }, 120000)) << Tail(Log("partial.log"));
  const std::string log = Log("partial.log");
  EXPECT_TRUE(RunEnded(4004)) << Tail(log);
  EXPECT_NE(log.find("설치 범위 변경 : 전체설치 (회원 선택)"), std::string::npos) << Tail(log);
  EXPECT_EQ(log.find("설치 범위가 바뀌었습니다"), std::string::npos) << Tail(log);
  EXPECT_EQ(CountInLog("partial.log", "계속해서 이어받기를 하시겠습니까?"), 1u) << Tail(log);
  // Every package fetched (nothing was taken up) and on the card with the
  // member's own files.
  for (const RoadPackage& pkg : catalogue_.packages())
    EXPECT_EQ(service_.JournalFor(catalogue_.PackagePath(pkg)).size(), 1u) << pkg.name;
  const fs::path card = card_.CurrentRoot();
  for (const auto& [rel, bytes] : catalogue_.CardFiles()) EXPECT_TRUE(SameFile(card / rel, bytes)) << rel;
  for (const auto& [rel, bytes] : card_.user_files) EXPECT_TRUE(SameFile(card / rel, bytes)) << rel;
}

// A run killed right after its format (the road as a program of its own),
// started again through the window. On the device choice the member
// turns the backup off (the box says what that means: 확인) and on again;
// Next asks whether to take the interrupted backup up: 예 takes the whole run
// up and asks nothing more. The run ends with the card formatted once, no
// package the killed run had whole fetched again, and every file on the card.
TEST_F(MapwrightRoad, AnInterruptedBackupTakenUpAsksNoSecondQuestion) {
  {
    platform::SpawnOptions so;
    so.output_file = dir_ / "killed.log";
    fs::create_directories(dir_ / "runtime");
    fs::permissions(dir_ / "runtime", fs::perms::owner_all);
    auto first = platform::SpawnProcess(VELOR_ROAD_CHILD, {dir_.path().string(), "slow"}, so);
    ASSERT_TRUE(first);
    const fs::path doc = prog_ / "Download" / "QN700_4096MB.xml";
    // The card came back from its format (the restore to come), a package
    // whole on the PC.
    const auto formatted = [&] {
      std::ifstream in(doc);
      const std::string text(std::istreambuf_iterator<char>(in), {});
      return text.find("eDownloadStatus=\"5\"") != std::string::npos &&
             Log("killed.log").find("the card came back at") != std::string::npos;
    };
    ASSERT_TRUE(WaitUntil([&] { return formatted() || first->Wait(0); })) << Log("killed.log");
    ASSERT_TRUE(formatted()) << "the killed run never came back from its format:\n" << Tail(Log("killed.log"));
    kill(first->pid(), SIGKILL);
    ASSERT_TRUE(first->Wait(kWait));
  }
  std::vector<std::string> whole;
  {
    _SETUPXMLINFO header;
    statedoc::SetupInfoLists lists;
    ASSERT_TRUE(statedoc::ReadSetupInfoList(prog_ / "Download" / "QN700_4096MB.xml", header, lists));
    for (const auto& item : lists.items)
      if (item.eDownloadStatus == 5 || item.eDownloadStatus == 6) whole.push_back(item.FileName);
  }
  ASSERT_FALSE(whole.empty());
  service_.ClearJournal();

  auto* p = Start("backup.log");
  const auto shown = DeviceChoiceShown(p, "backup.log");
  ASSERT_TRUE(shown);
  const Geometry g = shown->second;
  // The backup option off: the box that says what it means, 확인.
  Click(g.x + 303, g.y + 225);
  ASSERT_TRUE(AnswerTheBox(p, "backup.log", "message box 0/3", kOnly, "mapwright_backup_option_box"))
      << Tail(Log("backup.log"));
  Click(g.x + 303, g.y + 225);  // and on again: the card is backed up
  EXPECT_FALSE(FindWindow(p, "안내")) << "a box when the backup was turned on";
  Click(g.x + 223, g.y + 470);
  ASSERT_TRUE(AnswerTheBox(p, "backup.log", "이어서 백업/포맷을 진행하시겠습니까?", kYes,
                           "mapwright_resume_backup_question"))
      << Tail(Log("backup.log"));
  ASSERT_TRUE(WaitUntil([&] { return RunEnded(4004) || RunEnded(4005); }, 120000)) << Tail(Log("backup.log"));
  const std::string log = Log("backup.log");
  EXPECT_TRUE(RunEnded(4004)) << Tail(log);
  EXPECT_EQ(CountInLog("backup.log", "이어서 백업/포맷을 진행하시겠습니까?"), 1u) << Tail(log);
  EXPECT_EQ(log.find("계속해서 이어받기를 하시겠습니까?"), std::string::npos) << Tail(log);
  EXPECT_EQ(log.find("설치 범위가 바뀌었습니다"), std::string::npos) << Tail(log);
  for (const std::string& name : whole)
    for (const RoadPackage& pkg : catalogue_.packages())
      if (pkg.name == name) EXPECT_TRUE(service_.JournalFor(catalogue_.PackagePath(pkg)).empty()) << name;
  // Formatted once, by the killed run: the run taken up restores the files.
  EXPECT_EQ(card_.CurrentRoot().filename().string(), card_.root().filename().string() + "-fmt1");
  const fs::path card = card_.CurrentRoot();
  for (const auto& [rel, bytes] : catalogue_.CardFiles()) EXPECT_TRUE(SameFile(card / rel, bytes)) << rel;
  for (const auto& [rel, bytes] : card_.user_files) EXPECT_TRUE(SameFile(card / rel, bytes)) << rel;
}

// On a display that offers OpenGL, as a member's desktop does (the other
// entries' displays offer none): the advertisement strip of the upgrade page
// and of the completion page shows the host's page. There WebKit's content
// process started in its compositing mode and died as the view was placed
// and shown, and the strip stayed white with nothing asked of the host.
class MapwrightAdvertisement : public MapwrightRoad {
 protected:
  static constexpr const char* kAdPage = "/_Menu/Datadeck/Note/AutoPopUpManager.asp";
  static std::string AdOfColour(const std::string& colour) {
    return "<html><body style='margin:0;background:" + colour + "'></body></html>";
  }
  // The strip's pixels that are not rgb (-1: no grab). The strip is the
  // page's (1, 393), 445 x 89: (1, 426) of the window.
  static int NotOfColour(const Geometry& window, int r, int g, int b) {
    const auto grab = GrabScreen(window.x + 1, window.y + 426, 445, 89);
    if (!grab) return -1;
    int n = 0;
    for (size_t i = 0; i + 2 < grab->rgb.size(); i += 3)
      n += grab->rgb[i] != r || grab->rgb[i + 1] != g || grab->rgb[i + 2] != b;
    return n;
  }
  // The program's WebKit content processes: its children of that name.
  static std::vector<pid_t> WebProcessesOf(pid_t parent) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
      const std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream in(e.path() / "stat");
      std::string stat;
      std::getline(in, stat);
      const size_t open = stat.find('('), close = stat.rfind(')');
      if (open == std::string::npos || close == std::string::npos || close + 2 > stat.size()) continue;
      char state = 0;
      long ppid = 0;
      std::istringstream(stat.substr(close + 2)) >> state >> ppid;
      if (ppid == parent && stat.compare(open + 1, 15, "WebKitWebProces") == 0) found.push_back(std::stoi(name));
    }
    return found;
  }
};

TEST_F(MapwrightAdvertisement, TheStripShowsTheHostsPageOnTheUpgradeAndCompletionPages) {
  if (!DisplayHasExtension("GLX")) {
    // The entry that asked its display for OpenGL must have it.
    const char* asked = std::getenv("VELOR_DISPLAY_GLX");
    ASSERT_FALSE(asked && std::string(asked) == "1") << "the display was asked for GLX and offers none";
    GTEST_SKIP() << "the display offers no OpenGL: run by the test entry whose display does";
  }
  service_.Page(kAdPage, AdOfColour("#3060A0"), "text/html; charset=utf-8");
  // The first package is held: the upgrade page stays on show until its
  // strip has been seen.
  const std::string package = catalogue_.PackagePath(catalogue_.packages()[0]);
  service_.InjectFault(package, Fault::Hold());
  auto* p = Start("ad.log");
  const auto shown = DeviceChoiceShown(p, "ad.log");
  ASSERT_TRUE(shown);
  const Geometry g = shown->second;
  Click(g.x + 223, g.y + 470);
  ASSERT_TRUE(service_.WaitForRequests(package, 1, 120000)) << Tail(Log("ad.log"));
  int left = -1;
  EXPECT_TRUE(WaitUntil([&] { return (left = NotOfColour(g, 0x30, 0x60, 0xA0)) == 0; }))
      << left << " pixels of the upgrade page's strip are not the host's page; the log ends:\n"
      << Tail(Log("ad.log"));
  Screenshot("mapwright_ad_1_upgrade", g);
  // The completion page's own view asks the host again: its page has
  // another colour by then.
  service_.Page(kAdPage, AdOfColour("#A03060"), "text/html; charset=utf-8");
  service_.ReleaseStalls();
  ASSERT_TRUE(WaitUntil([&] { return RunEnded(4004); }, 120000)) << Tail(Log("ad.log"));
  EXPECT_TRUE(WaitUntil([&] { return (left = NotOfColour(g, 0xA0, 0x30, 0x60)) == 0; }))
      << left << " pixels of the completion page's strip are not the host's page; the log ends:\n"
      << Tail(Log("ad.log"));
  Screenshot("mapwright_ad_2_complete", g);
  const auto asked = service_.JournalFor(kAdPage);
  ASSERT_EQ(asked.size(), 2u);
  for (const JournalEntry& e : asked) {
    EXPECT_EQ(e.query.rfind("strType=", 0), 0u) << e.query;
    EXPECT_NE(e.query.find("&ADID=FI4374"), std::string::npos) << e.query;
  }
  // No content process died on the way; one that dies now is told in the
  // trace.
  constexpr const char* kEnded = "web view: the browser's web process ended (it crashed)";
  EXPECT_EQ(Log("ad.log").find("web process ended"), std::string::npos) << Tail(Log("ad.log"));
  const std::vector<pid_t> web = WebProcessesOf(p->pid());
  ASSERT_FALSE(web.empty()) << "the program runs no WebKit content process";
  for (pid_t pid : web) kill(pid, SIGKILL);
  EXPECT_TRUE(WaitUntil([&] { return Log("ad.log").find(kEnded) != std::string::npos; })) << Tail(Log("ad.log"));
  Click(g.x + 180, g.y + 367);
  ExpectCleanEnd(p, "ad.log");
}

// A crash writes a report that says which program died (by the name its
// user knows), for which member, and what the trace said last: the program's
// trace goes to standard error alone, so those lines come from memory.
TEST_F(MapwrightProgram, ACrashReportNamesTheProgramTheMemberAndTheTracesLastLines) {
  auto* p = Start("crash.log", "V_SUITE|Begin|kimcrash|pw|0|M01|0");
  ASSERT_TRUE(WaitForDeviceChoice()) << Tail(Log("crash.log"));
  // The last trace line written before the crash: the fetch of the version
  // list has been traced by the time its request reached the service.
  const auto last_trace_line = [&] {
    std::string last;
    for (const std::string& line : text::Split(Log("crash.log"), '\n'))
      if (line.rfind("[", 0) == 0 && line.find("]: ") != std::string::npos) last = text::Trim(line);
    return last;
  };
  ASSERT_TRUE(WaitUntil([&] { return !last_trace_line().empty(); })) << Tail(Log("crash.log"));
  ASSERT_EQ(kill(p->pid(), SIGSEGV), 0);
  ASSERT_TRUE(p->Wait(kWait)) << "the program did not die of the signal";
  const std::string last = last_trace_line();
  std::vector<fs::path> reports;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(prog_ / "Log", ec))
    if (e.path().filename().string().rfind("crash-Mapwright-", 0) == 0) reports.push_back(e.path());
  ASSERT_EQ(reports.size(), 1u) << "no crash report in the program's Log folder; the log ends:\n"
                                << Tail(Log("crash.log"));
  const std::string report = dir_.Read(fs::relative(reports[0], dir_.path()).string());
  EXPECT_NE(report.find("Application: 벨로르 매니저\n"), std::string::npos) << report;
  EXPECT_NE(report.find("User: kimcrash\n"), std::string::npos) << report;
  EXPECT_NE(report.find("Signal: 11 (SIGSEGV)"), std::string::npos) << report;
  const size_t tail = report.find("Log tail");
  ASSERT_NE(tail, std::string::npos) << report;
  EXPECT_NE(report.find(last, tail), std::string::npos) << "the trace's last line (" << last << ") is not in:\n"
                                                         << report;
}

}  // namespace
}  // namespace velor::testing
