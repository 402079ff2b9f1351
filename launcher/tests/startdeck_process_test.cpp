// Startdeck as a program under the test's X display: the suite token, the
// web view module (its advertisement, and the window without it), the single
// instance, the raise of the running launcher (and of its open box)
// through its endpoint, the close request, a start with and without a tray
// host, and a tool started from the tray icon's menu. The program runs from
// a program folder of its own, against the local service; windows are found
// and clicked with xdotool, and what the screen shows is read back from the
// X server.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "common/platform/endpoint.h"
#include "common/platform/folders.h"
#include "common/platform/named_lock.h"
#include "common/platform/spawn.h"
#include "common/platform/text.h"
#include "tests/support/local_service.h"
#include "tests/support/road_kit.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_windows.h"
#include "tests/support/wait_scale.h"

namespace velor::launcher {
namespace {

namespace fs = std::filesystem;
using platform::ChildProcess;

const std::string kEndpoint = platform::EndpointForClass("VELOR_LAUNCHER");

bool WaitFor(const std::function<bool()>& test, int ms) {
  for (const auto end = std::chrono::steady_clock::now() + velor::testing::WaitCeiling(std::chrono::milliseconds(ms));
       std::chrono::steady_clock::now() < end;) {
    if (test()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return test();
}

std::string ScreenshotFolder() {
  if (const char* env = std::getenv("VELOR_SCREENSHOT_DIR"); env && *env) return env;
  return (platform::ProgramFolder().parent_path() / "screenshots").string();
}

// The rows of a grab that hold dark pixels, in bands of rows close to each
// other (a menu's entries), each with its strokes' thickness: the mean
// length of the dark runs down the columns of the box round its ink. A bold
// text's strokes are thicker than a regular one's.
struct InkBand {
  int top = 0, bottom = 0;
  double stroke = 0;
};
std::vector<InkBand> InkBands(const velor::testing::ScreenPixels& g) {
  auto sum = [&g](int x, int y) {
    const unsigned char* p = &g.rgb[3 * (static_cast<size_t>(y) * g.w + x)];
    return p[0] + p[1] + p[2];
  };
  std::vector<InkBand> bands;
  int left = g.w, right = -1;
  auto close_band = [&] {
    InkBand& b = bands.back();
    int runs = 0, pixels = 0;
    for (int x = left; x <= right; ++x)
      for (int y = b.top, run = 0; y <= b.bottom + 1; ++y) {
        if (y <= b.bottom && sum(x, y) < 3 * 160) {
          ++run;
          continue;
        }
        if (run > 0) ++runs, pixels += run;
        run = 0;
      }
    b.stroke = runs > 0 ? static_cast<double>(pixels) / runs : 0;
    left = g.w, right = -1;
  };
  // A glyph's parts may stand a few rows apart (the dot over a letter): a
  // band ends only at a wider gap.
  constexpr int kGap = 4;
  bool in_band = false;
  for (int y = 0; y < g.h; ++y) {
    bool inked = false;
    for (int x = 4; x < g.w - 4; ++x)
      if (sum(x, y) < 3 * 110) {
        if (!inked && !in_band) bands.push_back({y, y, 0});
        inked = in_band = true;
        left = std::min(left, x);
        right = std::max(right, x);
      }
    if (inked) bands.back().bottom = y;
    if (!inked && in_band && y - bands.back().bottom > kGap) {
      close_band();
      in_band = false;
    }
  }
  if (in_band) close_band();
  return bands;
}

class StartdeckProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display: run under xvfb-run";
    program_ = dir_ / "program";
    fs::create_directories(program_);
    fs::copy_file(STARTDECK, program_ / "Startdeck");
    for (const char* lib : {"libScrambit.so", "libVelorWebView.so"})
      fs::create_symlink(platform::ProgramFolder() / lib, program_ / lib);
    fs::create_directories(dir_ / "runtime");
    fs::permissions(dir_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    setenv("XDG_RUNTIME_DIR", (dir_ / "runtime").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    service_ = std::make_unique<velor::testing::LocalService>();
    service_->Page("/_Menu/Datadeck/Note/AutoPopUpManager.asp",
                   "<html><body id='https://127.0.0.1/ad' style='margin:0;background:#1e6bb8;color:#fff;"
                   "font:bold 20px sans-serif'>AD0008</body></html>",
                   "text/html; charset=utf-8");
    const std::string base = service_->BaseUrl();
    dir_.Write("servers.ini", "[Servers]\r\nWebHost=" + base + "\r\nWebHostSecure=" + base +
                                  "\r\nMemberSite=" + base + "\r\nMemberSiteSecure=" + base + "\r\n");
    setenv("VELOR_SERVERS", (dir_ / "servers.ini").c_str(), 1);
  }
  void TearDown() override {
    for (auto* p : {&first_, &second_})
      if (*p && !(*p)->Wait(0)) {
        platform::SendToEndpoint(kEndpoint, platform::EndpointRequest::Close(), 2000);
        if (!(*p)->Wait(velor::testing::WaitCeilingMs(10000)))
          ::kill((*p)->pid(), SIGKILL), (*p)->Wait(velor::testing::WaitCeilingMs(5000));
      }
    for (auto* helper : {&tray_host_, &cover_})
      if (*helper && !(*helper)->Wait(0)) {
        ::kill((*helper)->pid(), SIGTERM);
        (*helper)->Wait(velor::testing::WaitCeilingMs(5000));
      }
    unsetenv("VELOR_SERVERS");
  }

  // What a helper program prints (its standard output and error).
  std::string Capture(const std::string& program, const std::vector<std::string>& args) {
    platform::SpawnOptions options;
    options.output_file = dir_ / "capture.out";
    const auto r = platform::RunProcess(program, args, options, velor::testing::WaitCeilingMs(20000));
    if (!r.finished) return {};
    std::ifstream in(options.output_file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The colour of one screen pixel as "#RRGGBB".
  std::string PixelAt(int x, int y) {
    const auto grab = velor::testing::GrabScreen(x, y, 1, 1);
    if (!grab) return {};
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02X%02X%02X", grab->rgb[0], grab->rgb[1], grab->rgb[2]);
    return hex;
  }

  static bool Click(int x, int y, int button = 1) {
    return velor::testing::PointerMoveTo(x, y) && velor::testing::PointerClick(button);
  }

  // The ids of the mapped top-level windows.
  static std::set<std::string> MappedTopLevelIds() {
    std::set<std::string> ids;
    for (const auto& w : velor::testing::MappedTopLevelWindows()) ids.insert(w.id);
    return ids;
  }

  std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& args) {
    platform::SpawnOptions options;
    options.output_file = dir_ / ("out" + std::to_string(++starts_) + ".log");
    return platform::SpawnProcess(program_ / "Startdeck", args, options);
  }

  // A launcher started with its trace (VELOR_LOG=1) in its output file.
  std::unique_ptr<ChildProcess> StartTraced() {
    setenv("VELOR_LOG", "1", 1);
    auto child = Start({"V_SUITE"});
    unsetenv("VELOR_LOG");
    return child;
  }
  static std::string ReadText(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // A window of that name once it is mapped and has kept its place and size
  // for half a second: a box settles its size after it is mapped, which a
  // loaded machine can take a while over. (Its colour is not read: a box the
  // machine had not yet painted kept the colour of what lay under it that
  // long, and was then taken for the box's.)
  static std::optional<velor::testing::XWindow> SettledWindowNamed(const std::string& name) {
    std::optional<velor::testing::XWindow> window;
    if (!WaitFor([&] {
          const auto before = velor::testing::MappedWindowNamed(name);
          std::this_thread::sleep_for(std::chrono::milliseconds(500));
          window = velor::testing::MappedWindowNamed(name);
          return before && window && before->x == window->x && before->y == window->y && before->w == window->w &&
                 before->h == window->h;
        }, 60000))
      return std::nullopt;
    return window;
  }

  // Another program's window over the whole screen, in green; false when it
  // cannot be started (xmessage is missing).
  bool StartCover() {
    cover_ = platform::SpawnProcess("xmessage", {"-geometry", "1280x1024+0+0", "-bg", "#00ff00", "cover"});
    return cover_ != nullptr;
  }
  bool Covered(int x, int y) { return PixelAt(x, y) == "#00FF00"; }

  // The names of the mapped top-level windows among `names`, top first.
  static std::vector<std::string> StackingOf(const std::set<std::string>& names) {
    std::vector<std::string> order;
    for (const auto& w : velor::testing::MappedTopLevelWindows())
      if (names.count(w.name)) order.push_back(w.name);
    return order;
  }

  void Screenshot(const std::string& name) {
    fs::create_directories(ScreenshotFolder());
    velor::testing::SaveScreenPng(ScreenshotFolder() + "/" + name + ".png");
  }

  velor::testing::TempDir dir_;
  fs::path program_;
  std::unique_ptr<velor::testing::LocalService> service_;
  std::unique_ptr<ChildProcess> first_, second_, tray_host_, cover_;
  int starts_ = 0;
};

TEST_F(StartdeckProgram, WithoutTheSuiteTokenItEndsSilently) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"v_suite"}, {"--start", "V_SUIT"}}) {
    first_ = Start(args);
    ASSERT_TRUE(first_);
    const auto code = first_->Wait(velor::testing::WaitCeilingMs(60000));
    ASSERT_TRUE(code.has_value()) << "still running";
    EXPECT_FALSE(platform::EndpointExists(kEndpoint));
    EXPECT_FALSE(platform::NamedLock::Exists("VELOR_MUTEX"));
    // No window was made: the settings file is not even created.
    EXPECT_FALSE(fs::exists(program_ / "StartdeckConfig.ini"));
  }
}

// The browser is a module beside the program, loaded once the window is on
// show: with it the advertisement appears in its place at the window's foot;
// without it the window comes all the same, the place stays empty, the trace
// says why, and the launcher answers and ends as always.
TEST_F(StartdeckProgram, ItsWebViewModuleIsOnlyNeededForTheAdvertisement) {
  constexpr const char* kAdBlue = "#1E6BB8";  // the service's advertisement page
  for (const bool module : {true, false}) {
    SCOPED_TRACE(module ? "with the module" : "without the module");
    if (!module) fs::remove(program_ / "libVelorWebView.so");
    first_ = StartTraced();
    ASSERT_TRUE(first_);
    const fs::path out = dir_ / ("out" + std::to_string(starts_) + ".log");
    const auto trace = [&] { return ReadText(out); };
    std::optional<velor::testing::XWindow> frame;
    ASSERT_TRUE(WaitFor([&] { return (frame = velor::testing::CentredWindowNamed("벨로르 퀵메뉴")).has_value(); }, 60000))
        << "no launcher window '벨로르 퀵메뉴' on show, centred";
    const int ad_x = frame->x + 200, ad_y = frame->y + 650;
    if (module) {
      std::string seen;
      EXPECT_TRUE(WaitFor([&] { return (seen = PixelAt(ad_x, ad_y)) == kAdBlue; }, 60000))
          << "no advertisement (the place shows " << seen << "): " << trace();
    } else {
      ASSERT_TRUE(WaitFor([&] { return trace().find("web view: no browser") != std::string::npos; }, 60000))
          << trace();
      EXPECT_NE(trace().find("libVelorWebView.so"), std::string::npos) << trace();
      EXPECT_NE(PixelAt(ad_x, ad_y), kAdBlue);
      // The view that could not start its page tells the window so, every
      // second.
      const auto told = [&] {
        const std::string t = trace();
        size_t n = 0;
        for (size_t at = t.find("the page could not be opened"); at != std::string::npos;
             at = t.find("the page could not be opened", at + 1))
          ++n;
        return n;
      };
      EXPECT_TRUE(WaitFor([&] { return told() >= 2; }, 60000)) << trace();
    }
    Screenshot(module ? "startdeck_with_web_view" : "startdeck_without_web_view");
    EXPECT_EQ(platform::SendToEndpoint(kEndpoint, platform::EndpointRequest::Activate(), velor::testing::WaitCeilingMs(10000)), 1);
    ASSERT_TRUE(platform::SendToEndpoint(kEndpoint, platform::EndpointRequest::Close(), velor::testing::WaitCeilingMs(10000)).has_value());
    const auto code = first_->Wait(velor::testing::WaitCeilingMs(30000));
    ASSERT_TRUE(code.has_value()) << "the launcher did not end";
    EXPECT_EQ(*code, 0);
    ASSERT_TRUE(WaitFor([] { return !platform::EndpointExists(kEndpoint); }, 60000));
  }
}

// The service's integration list is read once the window is on show: a host
// that holds it holds neither the window nor its close, and a list that comes
// is read and said so. The close is timed once the advertisement is on show:
// the browser engine starts on the window's thread after the first paint,
// and on a busy machine that start alone (its libraries, its processes) held
// the window's thread for half a minute, which is not the list's doing.
TEST_F(StartdeckProgram, TheIntegrationListIsReadAfterTheWindowShows) {
  const std::string list = "/_Menu/Datadeck/Info/Intergration_XmlList.xml";
  service_->Page(list, "<?xml version=\"1.0\"?><List><SNews Flag=\"N\" Name=\"n\">http://example.test/</SNews></List>",
                 "text/xml");
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "a host that holds the list" : "a host that answers");
    if (held) service_->InjectFault(list, velor::testing::Fault::Stall(-1, -1));
    first_ = StartTraced();
    ASSERT_TRUE(first_);
    const fs::path out = dir_ / ("out" + std::to_string(starts_) + ".log");
    const auto trace = [&] { return ReadText(out); };
    if (held) {
      ASSERT_TRUE(WaitFor([&] { return service_->WaitForRequests(list, 1, 0); }, 60000)) << trace();
      EXPECT_TRUE(WaitFor([] { return velor::testing::MappedWindowNamed("벨로르 퀵메뉴").has_value(); }, 30000))
          << "no launcher window while the list is held: " << trace();
      EXPECT_EQ(trace().find("integration list was"), std::string::npos) << trace();
    } else {
      EXPECT_TRUE(WaitFor([&] { return trace().find("the integration list was read, 1 notices") != std::string::npos; },
                          60000))
          << trace();
    }
    ASSERT_TRUE(WaitFor([&] { return trace().find("the advertisement is on show") != std::string::npos; }, 60000))
        << trace();
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(platform::SendToEndpoint(kEndpoint, platform::EndpointRequest::Close(), velor::testing::WaitCeilingMs(10000)).has_value());
    const auto code = first_->Wait(velor::testing::WaitCeilingMs(30000));
    ASSERT_TRUE(code.has_value()) << "the launcher did not end: " << trace();
    EXPECT_EQ(*code, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, velor::testing::WaitCeiling(std::chrono::seconds(20)))
        << "the close waited for the list: " << trace();
    ASSERT_TRUE(WaitFor([] { return !platform::EndpointExists(kEndpoint); }, 60000));
    if (held) {
      service_->ClearFaults();
      service_->ReleaseStalls();
    }
  }
}

// Arguments are bytes: one that is not UTF-8 but holds the token starts the
// launcher as any other, and nothing of the toolkit's own (English) is shown.
TEST_F(StartdeckProgram, AnArgumentThatIsNotUtf8IsTakenAsItsBytes) {
  first_ = Start({"\xff\xfe", "\xc0V_SUITE\x80"});
  ASSERT_TRUE(first_);
  ASSERT_TRUE(WaitFor([] { return platform::EndpointExists(kEndpoint); }, 60000)) << "the launcher did not start";
  ASSERT_TRUE(platform::SendToEndpoint(kEndpoint, platform::EndpointRequest::Close(), velor::testing::WaitCeilingMs(10000)).has_value());
  const auto code = first_->Wait(velor::testing::WaitCeilingMs(30000));
  ASSERT_TRUE(code.has_value()) << "the launcher did not end";
  EXPECT_EQ(*code, 0);
  std::ifstream in(dir_ / "out1.log");
  const std::string out((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(out.find("Unicode"), std::string::npos) << out;
  EXPECT_EQ(out.find("converted"), std::string::npos) << out;
}

TEST_F(StartdeckProgram, OneLauncherASecondStartRaisesItAndACloseEndsIt) {
  first_ = Start({"x", "V_SUITE", "y"});  // the token anywhere
  ASSERT_TRUE(first_);
  ASSERT_TRUE(WaitFor([] { return platform::EndpointExists(kEndpoint); }, 60000)) << "the launcher did not listen";
  EXPECT_TRUE(platform::NamedLock::Exists("VELOR_MUTEX"));
  ASSERT_TRUE(WaitFor([] { return velor::testing::MappedWindowNamed("벨로르 퀵메뉴").has_value(); }, 60000))
      << "no launcher window '벨로르 퀵메뉴' on show";
  EXPECT_TRUE(fs::exists(program_ / "StartdeckConfig.ini"));
  Screenshot("startdeck_logged_out");

  // A second start hands over and ends; the first keeps running.
  second_ = Start({"V_SUITE"});
  ASSERT_TRUE(second_);
  const auto second_code = second_->Wait(velor::testing::WaitCeilingMs(60000));
  ASSERT_TRUE(second_code.has_value()) << "the second start kept running";
  EXPECT_FALSE(first_->Wait(0).has_value());
  // The running launcher answers an activation itself.
  EXPECT_EQ(platform::SendToEndpoint(kEndpoint, platform::EndpointRequest::Activate(), velor::testing::WaitCeilingMs(10000)), 1);

  // The close request ends it (nobody logged in: no question), and the
  // lock goes with it.
  ASSERT_TRUE(platform::SendToEndpoint(kEndpoint, platform::EndpointRequest::Close(), velor::testing::WaitCeilingMs(10000)).has_value());
  ASSERT_TRUE(first_->Wait(velor::testing::WaitCeilingMs(30000)).has_value()) << "the launcher did not end";
  EXPECT_FALSE(platform::NamedLock::Exists("VELOR_MUTEX"));
  EXPECT_FALSE(platform::EndpointExists(kEndpoint));
}

TEST_F(StartdeckProgram, StartsWithAndWithoutATrayHost) {
  // Without a tray host first: the icon is missing, the launcher runs.
  first_ = Start({"V_SUITE"});
  ASSERT_TRUE(first_);
  EXPECT_TRUE(WaitFor([] { return platform::EndpointExists(kEndpoint); }, 60000)) << "no launcher without a tray";
  ASSERT_TRUE(platform::SendToEndpoint(kEndpoint, platform::EndpointRequest::Close(), velor::testing::WaitCeilingMs(10000)).has_value());
  ASSERT_TRUE(first_->Wait(velor::testing::WaitCeilingMs(60000)).has_value())
      << "the launcher did not end on the close request";

  const std::set<std::string> before = MappedTopLevelIds();
  tray_host_ = platform::SpawnProcess("trayer", {"--edge", "bottom", "--align", "right", "--widthtype", "pixel",
                                                 "--width", "120", "--height", "32", "--transparent", "false"});
  if (!tray_host_) GTEST_SKIP() << "trayer is not installed: the start with a tray host is not tried";
  // The tray host is up once its panel is on show.
  ASSERT_TRUE(WaitFor([&] { return MappedTopLevelIds().size() > before.size(); }, 60000)) << "the tray host showed no panel";
  first_ = Start({"V_SUITE"});
  ASSERT_TRUE(first_);
  EXPECT_TRUE(WaitFor([] { return platform::EndpointExists(kEndpoint); }, 60000)) << "no launcher with a tray";
  EXPECT_TRUE(WaitFor([] { return velor::testing::MappedWindowNamed("벨로르 퀵메뉴").has_value(); }, 60000))
      << "no launcher window '벨로르 퀵메뉴' on show with a tray";
  Screenshot("startdeck_with_tray");
}

}  // namespace
}  // namespace velor::launcher

namespace velor::launcher {
namespace {

TEST_F(StartdeckProgram, ASecondStartRaisesTheFirstWithItsOpenBox) {
  // No card anywhere: whatever the login button asks first, it asks in a box.
  dir_.Write("volumes.txt", "");
  setenv("VELOR_VOLUMES", (dir_ / "volumes.txt").c_str(), 1);
  first_ = Start({"V_SUITE"});
  unsetenv("VELOR_VOLUMES");
  ASSERT_TRUE(first_);
  ASSERT_TRUE(WaitFor([] { return platform::EndpointExists(kEndpoint); }, 60000)) << "the launcher did not listen";
  std::optional<velor::testing::XWindow> frame;
  ASSERT_TRUE(WaitFor([&] { return (frame = velor::testing::CentredWindowNamed("벨로르 퀵메뉴")).has_value(); }, 60000))
      << "no launcher window '벨로르 퀵메뉴' on show";
  // The login button with empty fields opens a box.
  ASSERT_TRUE(Click(frame->x + 334, frame->y + 97));
  std::optional<velor::testing::XWindow> box;
  ASSERT_TRUE(WaitFor([&] { return (box = velor::testing::MappedWindowNamed("안내")).has_value(); }, 60000))
      << "no box ('안내') opened after a click on the login button";
  box = SettledWindowNamed("안내");
  ASSERT_TRUE(box) << "the box ('안내') did not settle";
  const int bx = box->x + box->w / 2, by = box->y + 30;  // in the box, above its buttons

  // Another program's window covers the whole screen.
  if (!StartCover()) GTEST_SKIP() << "xmessage is missing: nothing to cover the launcher with";
  ASSERT_TRUE(WaitFor([&] { return Covered(bx, by); }, 60000)) << "the cover did not cover the box";

  // A second start ends and brings the launcher and its box to the front.
  second_ = Start({"V_SUITE"});
  ASSERT_TRUE(second_);
  ASSERT_TRUE(second_->Wait(velor::testing::WaitCeilingMs(60000)).has_value()) << "the second start kept running";
  // Raised, the box shows what it paints where the cover's colour was.
  EXPECT_TRUE(WaitFor([&] { return !Covered(bx, by); }, 60000)) << "the box stayed covered";
  EXPECT_FALSE(Covered(frame->x + 30, frame->y + 300)) << "the launcher stayed covered";
  // The box on top, the launcher under it, then the cover.
  EXPECT_EQ(StackingOf({"안내", "벨로르 퀵메뉴", "xmessage"}),
            (std::vector<std::string>{"안내", "벨로르 퀵메뉴", "xmessage"}));
  Screenshot("startdeck_second_start_box");
  EXPECT_FALSE(first_->Wait(0).has_value());

  // The box still answers: its first button ends it.
  const bool guide = box->w == 417;  // the card-reader guide: "확인" at (126, 182)
  ASSERT_TRUE(Click(guide ? box->x + 166 : box->x + box->w / 2, guide ? box->y + 197 : box->y + box->h - 25));
  EXPECT_TRUE(WaitFor([&] { return !velor::testing::MappedWindowNamed("안내").has_value(); }, 60000))
      << "the box ('안내') stayed open after a click on its first button";
}

// With the automatic login on and no card, the login asks for the card
// while the launcher's window is being made, before it shows. A second start
// then finds the first (it listens from the moment it holds its lock), ends,
// and brings that question to the front; answered, the question goes and the
// launcher's window comes.
TEST_F(StartdeckProgram, ASecondStartDuringTheAutomaticLoginsQuestionRaisesIt) {
  dir_.Write("volumes.txt", "");
  setenv("VELOR_VOLUMES", (dir_ / "volumes.txt").c_str(), 1);
  std::ofstream(program_ / "StartdeckConfig.ini", std::ios::binary)
      << "\xFF\xFE"
      << text::Utf8ToUtf16LeBytes(
             "[INIINFO]\r\nVERSION=1.0\r\n[AUTO START]\r\nAutoLogin=1\r\nSaveID=1\r\nID=hong\r\nSavePW=1\r\n"
             "PW=coded\r\n");
  first_ = StartTraced();
  unsetenv("VELOR_VOLUMES");
  ASSERT_TRUE(first_);
  const fs::path out = dir_ / ("out" + std::to_string(starts_) + ".log");
  const auto box = SettledWindowNamed("안내");
  ASSERT_TRUE(box) << "no question ('안내') of the automatic login: " << ReadText(out);
  ASSERT_EQ(box->w, 417) << "not the card-reader guide";
  EXPECT_FALSE(velor::testing::MappedWindowNamed("벨로르 퀵메뉴").has_value()) << "the launcher showed before its question";
  const int bx = box->x + box->w / 2, by = box->y + 30;
  if (!StartCover()) GTEST_SKIP() << "xmessage is missing: nothing to cover the question with";
  ASSERT_TRUE(WaitFor([&] { return Covered(bx, by); }, 60000)) << "the cover did not cover the question";

  second_ = Start({"V_SUITE"});
  ASSERT_TRUE(second_);
  ASSERT_TRUE(second_->Wait(velor::testing::WaitCeilingMs(60000)).has_value()) << "the second start kept running";
  EXPECT_TRUE(WaitFor([&] { return !Covered(bx, by); }, 60000)) << "the question stayed covered: " << ReadText(out);
  EXPECT_EQ(StackingOf({"안내", "xmessage"}), (std::vector<std::string>{"안내", "xmessage"}));
  EXPECT_FALSE(velor::testing::MappedWindowNamed("벨로르 퀵메뉴").has_value())
      << "the second start showed the launcher's window before its making was done";
  Screenshot("startdeck_second_start_automatic_login");
  EXPECT_FALSE(first_->Wait(0).has_value());

  // 확인 ends the question; the launcher's window comes, and it answers.
  ASSERT_TRUE(Click(box->x + 166, box->y + 197));
  EXPECT_TRUE(WaitFor([] { return velor::testing::MappedWindowNamed("벨로르 퀵메뉴").has_value(); }, 60000))
      << "no launcher window after the question: " << ReadText(out);
  EXPECT_FALSE(velor::testing::MappedWindowNamed("안내").has_value());
  EXPECT_EQ(platform::SendToEndpoint(kEndpoint, platform::EndpointRequest::Activate(), velor::testing::WaitCeilingMs(10000)), 1);
}

TEST_F(StartdeckProgram, ATrayMenuEntryStartsATool) {
  const fs::path probe_out = dir_ / "probe";
  fs::create_directories(probe_out);
  fs::create_symlink(TOOL_PROBE, program_ / "Camwarden");
  setenv("VELOR_PROBE_OUT", probe_out.c_str(), 1);
  // The tray host; a second try when the first one ends at once (it could
  // not reach the display).
  for (int attempt = 0; attempt < 2; ++attempt) {
    tray_host_ = platform::SpawnProcess("trayer", {"--edge", "top", "--align", "left", "--widthtype", "pixel",
                                                   "--width", "64", "--height", "32", "--transparent", "false"});
    if (!tray_host_) break;
    if (!tray_host_->Wait(velor::testing::WaitCeilingMs(2000)).has_value()) break;
    tray_host_.reset();
  }
  if (!tray_host_) {
    unsetenv("VELOR_PROBE_OUT");
    GTEST_SKIP() << "trayer is not installed or cannot run here: no tray icon to click";
  }
  first_ = Start({"V_SUITE"});
  unsetenv("VELOR_PROBE_OUT");
  ASSERT_TRUE(first_);
  ASSERT_TRUE(WaitFor([] { return platform::EndpointExists(kEndpoint); }, 60000)) << "the launcher did not listen";
  // The icon sits at the tray's left end, drawn over the tray's background
  // (which the right end still shows); a right click opens the quick menu.
  ASSERT_TRUE(WaitFor([&] { return PixelAt(12, 16) != PixelAt(56, 16); }, 60000)) << "no tray icon at the tray's left end";
  Screenshot("startdeck_tray_icon");
  const std::set<std::string> before = MappedTopLevelIds();
  ASSERT_TRUE(Click(12, 16, 3));
  // The menu: a new window larger than the helper the toolkit maps with it.
  std::optional<velor::testing::XWindow> menu;
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& w : velor::testing::MappedTopLevelWindows())
      if (!before.count(w.id) && w.w >= 100 && w.h >= 100) menu = w;
    return menu.has_value();
  }, 60000)) << "no quick menu after a right click on the tray icon";
  // "열기", the default entry, is drawn bold: its strokes are wider than
  // those of "최소화" under it.
  // Read once the menu stands drawn: its ten entries, and the same pixels
  // in two grabs one after the other.
  std::vector<InkBand> bands;
  std::vector<unsigned char> last;
  ASSERT_TRUE(WaitFor([&] {
    const auto grab = velor::testing::GrabScreen(menu->x, menu->y, menu->w, menu->h);
    if (!grab) return false;
    const bool settled = grab->rgb == last;
    last = grab->rgb;
    bands = InkBands(*grab);
    return settled && bands.size() >= 10;
  }, 60000)) << "the quick menu's entries were not drawn";
  Screenshot("startdeck_tray_menu");
  EXPECT_GT(bands[0].stroke, bands[1].stroke * 1.25)
      << "\"열기\" is not bold: strokes " << bands[0].stroke << " pixels thick against " << bands[1].stroke;
  // "블랙박스 업그레이드": the fourth entry (the separator is skipped).
  for (int i = 0; i < 4; ++i)
    platform::RunProcess("xdotool", {"key", "Down"}, {}, velor::testing::WaitCeilingMs(10000));
  platform::RunProcess("xdotool", {"key", "Return"}, {}, velor::testing::WaitCeilingMs(10000));
  // The probe writes its arguments, then says it is ready: the arguments
  // are whole only once it has.
  ASSERT_TRUE(WaitFor([&] { return fs::exists(probe_out / "Camwarden.ready"); }, 60000)) << "no tool was started";
  std::ifstream in(probe_out / "Camwarden.args", std::ios::binary);
  std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(args.rfind("V_SUITE|", 0), 0u) << args;
  EXPECT_FALSE(fs::exists(probe_out / "Mapwright.args"));
  // The toolkit took the menu's entries without a failed check.
  const std::string output = ReadText(dir_ / ("out" + std::to_string(starts_) + ".log"));
  EXPECT_EQ(output.find("wx check failed"), std::string::npos) << output;
}

}  // namespace
}  // namespace velor::launcher

namespace velor::launcher {
namespace {

// On a display that offers OpenGL, with the browser engine free to composite
// (as a user's desktop runs it): the member picks a device in the choice
// dialog, which covers the top of the advertisement, and closes it with 확인
// (the pointer then rests over the advertisement) or with its close box; the
// advertisement shows whole again where the dialog was. It once kept the
// window's paper there, a white bar, until the whole window was painted
// again. The device search finds a card of another device, so the choice
// follows the not-found box, as a member meets it.
TEST_F(StartdeckProgram, TheAdvertisementShowsWholeAgainWhereTheDeviceChoiceWas) {
  if (!velor::testing::DisplayHasExtension("GLX")) {
    // The entry that asked its display for OpenGL must have it.
    const char* asked = std::getenv("VELOR_DISPLAY_GLX");
    ASSERT_FALSE(asked && std::string(asked) == "1") << "the display was asked for GLX and offers none";
    GTEST_SKIP() << "the display offers no OpenGL: run by the test entry whose display does";
  }
  unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
  constexpr const char* kAdPage = "/_Menu/Datadeck/Note/AutoPopUpManager.asp";
  service_->Page(kAdPage, "<html><body style='margin:0;background:#3060A0'></body></html>", "text/html; charset=utf-8");
  fs::create_symlink(platform::ProgramFolder() / "libDeviceIdent.so", program_ / "libDeviceIdent.so");
  velor::testing::RoadCard card(dir_ / "card", dir_ / "volumes.txt");  // a QN-700
  ASSERT_TRUE(card.Build());
  service_->Route("POST", "/_menu/Datadeck/Note/Login_Launcher_SGTab.asp", [](const velor::testing::JournalEntry&) {
    velor::testing::Answer a;
    a.content_type = "text/plain";
    a.body = "1|홍길동|a|b|c|M-42|six|7|8|True|F10|TICKET-1|";
    return a;
  });
  service_->Page("/_menu/Datadeck/note/GetUserNaviList.asp",
                 "<?xml version=\"1.0\" encoding=\"utf-8\"?><Root><UserType Type=\"2\"/>"
                 "<Navi Name=\"QN500\" TerminalName=\"거실 내비\" RegDate=\"2023-01-02\" ProductCode=\"QN-500\"/>"
                 "<Navi Name=\"QX900\" TerminalName=\"아빠 차\" RegDate=\"2023-03-04\" ProductCode=\"QX-900\"/></Root>",
                 "text/xml");
  // The member's home page, which the login opens, is written down.
  const fs::path opener = dir_ / "opener.sh";
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (dir_ / "opened.txt").string() << "'\n";
  fs::permissions(opener, fs::perms::owner_all);
  setenv("VELOR_VOLUMES", card.manifest().c_str(), 1);
  setenv("VELOR_DESKTOP_OPENER", opener.c_str(), 1);
  first_ = StartTraced();
  unsetenv("VELOR_VOLUMES");
  unsetenv("VELOR_DESKTOP_OPENER");
  ASSERT_TRUE(first_);
  const fs::path out = dir_ / ("out" + std::to_string(starts_) + ".log");
  std::optional<velor::testing::XWindow> frame;
  ASSERT_TRUE(WaitFor([&] { return (frame = velor::testing::CentredWindowNamed("벨로르 퀵메뉴")).has_value(); }, 60000))
      << "no launcher window '벨로르 퀵메뉴' on show, centred";
  // The advertisement's place: (1, 600), 418 x 116 in the window. The
  // pixels in it that are not the page's colour.
  const auto not_the_page = [&] {
    const auto grab = velor::testing::GrabScreen(frame->x + 1, frame->y + 600, 418, 116);
    if (!grab) return -1;
    int n = 0;
    for (size_t i = 0; i + 2 < grab->rgb.size(); i += 3)
      n += !(grab->rgb[i] == 0x30 && grab->rgb[i + 1] == 0x60 && grab->rgb[i + 2] == 0xA0);
    return n;
  };
  int seen = -1;
  ASSERT_TRUE(WaitFor([&] { return (seen = not_the_page()) == 0; }, 60000))
      << seen << " pixels of the advertisement's place are not the page's: " << ReadText(out);

  // The login, typed in.
  ASSERT_TRUE(Click(frame->x + 150, frame->y + 82));
  platform::RunProcess("xdotool", {"type", "hong"}, {}, velor::testing::WaitCeilingMs(10000));
  ASSERT_TRUE(Click(frame->x + 150, frame->y + 121));
  platform::RunProcess("xdotool", {"type", "secret"}, {}, velor::testing::WaitCeilingMs(10000));
  ASSERT_TRUE(Click(frame->x + 334, frame->y + 97));
  // The card is not the member's: the not-found box, then the choice.
  const auto box = SettledWindowNamed("안내");
  ASSERT_TRUE(box) << "no not-found box: " << ReadText(out);
  ASSERT_TRUE(Click(box->x + box->w / 2, box->y + box->h - 25));

  for (const bool ok : {true, false}) {
    SCOPED_TRACE(ok ? "closed with 확인" : "closed with its close box");
    const auto choice = SettledWindowNamed("내 단말기");
    ASSERT_TRUE(choice) << "no device choice: " << ReadText(out);
    // The dialog stands over the advertisement's top rows.
    ASSERT_LT(choice->y + choice->h, frame->y + 600 + 116);
    ASSERT_GT(choice->y + choice->h, frame->y + 600);
    ASSERT_TRUE(WaitFor([&] { return not_the_page() >= 20 * choice->w; }, 60000))
        << "the dialog does not cover the advertisement";
    if (ok) {
      // The second device (rows of 134 pixels from the strip's top at 38,
      // the first 11 pixels down), then 확인 at (25, 495), 298 x 53, whose
      // lower half lies over the advertisement.
      const int item_y = choice->y + 38 + 11 + 134;
      ASSERT_TRUE(Click(choice->x + 190, item_y + 60));
      // Picked, its texts turn red.
      ASSERT_TRUE(WaitFor([&] {
        const auto grab = velor::testing::GrabScreen(choice->x + 15, item_y, 330, 120);
        if (!grab) return false;
        for (size_t i = 0; i + 2 < grab->rgb.size(); i += 3)
          if (grab->rgb[i] > 200 && grab->rgb[i + 1] < 110 && grab->rgb[i + 2] < 110) return true;
        return false;
      }, 60000)) << "the second device was not marked";
      ASSERT_TRUE(Click(choice->x + 25 + 149, choice->y + 495 + 40));
    } else {
      ASSERT_TRUE(Click(choice->x + choice->w - 20, choice->y + 20));
    }
    if (!WaitFor([] { return !velor::testing::MappedWindowNamed("내 단말기").has_value(); }, 60000)) {
      Screenshot("startdeck_ad_choice_left_open");
      FAIL() << "the choice stayed open";
    }
    EXPECT_TRUE(WaitFor([&] { return (seen = not_the_page()) == 0; }, 30000))
        << seen << " pixels of the advertisement are left unpainted where the dialog was";
    Screenshot(ok ? "startdeck_ad_after_choice_ok" : "startdeck_ad_after_choice_closed");
    if (ok) {
      // 단말기 변경 opens the choice again.
      ASSERT_TRUE(Click(frame->x + 355, frame->y + 127));
    }
  }
}

}  // namespace
}  // namespace velor::launcher
