// velor-road-demo: one navigation upgrade, watched from outside. It builds a
// demo catalogue (a map, a voice and an application package) served by the
// local service, a demo card folder with a device that runs an older map and
// the user's own files, and runs Mapwright on them:
//  - under a display, Mapwright's window opens on the demo card and its
//    buttons are pressed from outside: Next on the device choice page, then
//    the upgrade page runs the backup, format, restore and install, then the
//    completion page's close button;
//  - with no display, Mapwright's road runs without windows, each step printed.
// The result and the card's state are printed; VELOR_SCREENSHOT_DIR keeps
// screenshots of the window's pages.
//
//   velor-road-demo [--cut] [--missing] [--keep]
//     --cut      the service drops the connection once during the map: the
//                download continues with Range and the upgrade completes
//     --missing  the voice package is missing on the service (404): the run
//                ends on the completion page with the download's failure code
//     --keep     keeps the demo folder (printed) instead of removing it
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "common/device/ServerIFManger.h"
#include "common/platform/folders.h"
#include "common/platform/spawn.h"
#include "common/service/ServerTable.h"
#include "common/service/UserInfo.h"
#include "tests/support/road_kit.h"
#include "upgrader/headless/HeadlessRoad.h"

namespace {

namespace fs = std::filesystem;
using velor::testing::RoadCard;
using velor::testing::RoadCatalogue;
using velor::testing::RoadPackage;

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

bool HaveDisplay() {
  const char* d = std::getenv("DISPLAY");
  return d && *d && std::system("xdotool getdisplaygeometry >/dev/null 2>&1") == 0;
}

std::string Xdo(const std::string& args) {
  std::string out;
  if (FILE* p = popen(("xdotool " + args + " 2>/dev/null").c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

// The program's window: its id and its top-left corner.
bool FindWindow(pid_t pid, std::string& id, int& x, int& y) {
  for (const std::string& w : {Xdo("search --onlyvisible --pid " + std::to_string(pid))}) {
    size_t at = 0;
    while (at < w.size()) {
      const size_t end = w.find('\n', at);
      const std::string one = w.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? w.size() : end + 1;
      if (one.empty()) continue;
      // The main dialog by its title (its pages are windows of the same size).
      std::string name = Xdo("getwindowname " + one);
      while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
      if (name != "벨로르 매니저") continue;
      const std::string geo = Xdo("getwindowgeometry --shell " + one);
      id = one;
      x = std::atoi(geo.c_str() + geo.find("X=") + 2);
      y = std::atoi(geo.c_str() + geo.find("\nY=") + 3);
      return true;
    }
  }
  return false;
}

void Click(int x, int y) {
  Xdo("mousemove " + std::to_string(x) + " " + std::to_string(y));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  Xdo("click 1");
}

void Shot(const char* name, int x, int y) {
  const char* shots = std::getenv("VELOR_SCREENSHOT_DIR");
  if (!shots || !*shots) return;
  const std::string path = (fs::path(shots) / name).string();
  const std::string cmd = "import -window root -crop 447x517+" + std::to_string(x) + "+" + std::to_string(y) +
                          " +repage " + path + " 2>/dev/null";
  if (std::system(cmd.c_str()) == 0) Say("screenshot: " + path);
}

bool WaitFor(const std::function<bool()>& done, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

// The upgrade-state document's step once the run has ended (0 before).
int EndedStep(const fs::path& program) {
  std::ifstream in(program / "Download" / "QN700_4096MB.xml");
  const std::string text(std::istreambuf_iterator<char>(in), {});
  for (int step : {4004, 4005, 4006})
    if (text.find("eUpgradeStep=\"" + std::to_string(step) + "\"") != std::string::npos) return step;
  return 0;
}

// Mapwright's window on the demo card, driven as a member drives it: Next on
// the device choice page, the upgrade page until the run ends, the
// completion page's close button. The program's exit code, or -1.
int DriveWindow(const fs::path& bin, const fs::path& program, const velor::testing::LocalService& service,
                const fs::path& log) {
  // The completion page's advertisement needs the web view module beside
  // the program.
  for (const char* f : {"Mapwright", "libScrambit.so", "libDeviceIdent.so", "libVelorWebView.so"}) {
    std::error_code ec;
    fs::copy_file(bin / f, program / f, fs::copy_options::overwrite_existing, ec);
  }
  // The member's desktop is Korean (the device choice refuses another
  // language); a quiet GTK.
  setenv("LANG", "ko_KR.UTF-8", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  velor::platform::SpawnOptions o;
  o.output_file = log;
  auto child = velor::platform::SpawnProcess(program / "Mapwright", {"V_SUITE|Begin|kim|pw|0|M01|0"}, o);
  if (!child) {
    Say("Mapwright: could not start");
    return -1;
  }
  Say("Mapwright: started with the member hand-off (pid " + std::to_string(child->pid()) + ")");
  std::string id;
  int x = 0, y = 0;
  const bool shown =
      WaitFor([&] { return !service.JournalFor("/_Menu/Datadeck/Note/GetVerList.asp").empty(); }, 30) &&
      WaitFor([&] { return FindWindow(child->pid(), id, x, y); }, 20);
  int code = -1;
  if (shown) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));  // the wait popup fades out
    Say("Mapwright: device choice page: QN700, data set 5.12.0035-최신, 4GB; pressing 다음");
    Shot("road_demo_1_device_choice.png", x, y);
    Click(x + 223, y + 470);
    if (WaitFor([&] { return EndedStep(program) != 0 || child->Wait(0); }, 300) && !child->Wait(0)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      Say("Mapwright: completion page shown (step " + std::to_string(EndedStep(program)) + "); pressing 창닫기");
      Shot("road_demo_2_complete.png", x, y);
      Click(x + 180, y + 367);
    } else {
      Say("Mapwright: the run did not end in time");
    }
  } else {
    Say("Mapwright: its window did not show the device choice");
  }
  if (auto c = child->Wait(30000)) {
    code = *c;
  } else {
    kill(child->pid(), SIGKILL);
    child->Wait(5000);
  }
  Say("Mapwright: ended (" + (code >= 0 ? "exit " + std::to_string(code) : std::string("killed")) + ")");
  return code;
}

// The result code of the run's usage report (the completion page sends it).
std::optional<int32_t> ReportedResult(const velor::testing::LocalService& service) {
  const auto wait_end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (service.JournalFor(velor::kStatisticsPage).empty() && std::chrono::steady_clock::now() < wait_end)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (const auto& e : service.JournalFor(velor::kStatisticsPage))
    if (auto code = e.Field("RCode")) return static_cast<int32_t>(std::strtol(code->c_str(), nullptr, 10));
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  bool cut = false, missing = false, keep = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--cut")) cut = true;
    else if (!std::strcmp(argv[i], "--missing")) missing = true;
    else if (!std::strcmp(argv[i], "--keep")) keep = true;
    else {
      std::fprintf(stderr, "usage: %s [--cut] [--missing] [--keep]\n", argv[0]);
      return 2;
    }
  }
  const fs::path bin = velor::platform::ProgramFolder();
  char tmpl[] = "/tmp/velor-road-demo-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path dir = tmpl;
  const fs::path program = dir / "program";
  fs::create_directories(program);
  fs::create_directories(dir / "runtime");
  fs::permissions(dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  for (const char* lib : {"libScrambit.so", "libDeviceIdent.so"}) fs::create_symlink(bin / lib, program / lib);
  velor::platform::SetProgramFolderForTesting(program);

  RoadCatalogue catalogue(dir / "catalogue");
  catalogue.AddPackage({.name = "map.zip",
                        .extract = "\\v3ds\\Mapdata",
                        .entries = {{"roads/seoul.rd", velor::testing::RandomBytes(6 << 20, 1), 0, true},
                                    {"poi/음식점.poi", velor::testing::RandomBytes(2 << 20, 2), 0, false},
                                    {"map.dat", "new map 5.12.0035", 0, true}}});
  catalogue.AddPackage({.name = "voice.zip",
                        .extract = "\\v3ds\\Voice",
                        .entries = {{"안내/turn_left.wav", velor::testing::RandomBytes(1 << 20, 3), 0, false}}});
  catalogue.AddPackage(
      {.name = "app.zip", .extract = "\\v3ds", .entries = {{"navi.bin", velor::testing::RandomBytes(3 << 20, 4), 0, false}}, .application = true});
  // Aerial photographs: one file of the linked aerial set, moved into place.
  catalogue.AddPackage({.name = "aerial_seoul.img",
                        .extract = "\\v3ds\\Aero",
                        .entries = {{"", velor::testing::RandomBytes(2 << 20, 5)}},
                        .map_type = 1,
                        .display_name = velor::testing::kAerialPhotoName,
                        .file_path = "\\AERO\\32GB"});
  if (!catalogue.Build()) {
    Say("could not write the demo catalogue");
    return 1;
  }
  velor::testing::LocalService service(catalogue.folder());
  catalogue.Serve(service);
  velor::testing::WriteServersTable(program / "servers.ini", service.BaseUrl());
  velor::ServerTable::ReloadForTesting();
  RoadCard card(dir / "card", dir / "volumes.txt");
  card.Build();
  setenv("VELOR_VOLUMES", card.manifest().c_str(), 1);
  setenv("VELOR_TEST_DISKPREP", (bin / "libDiskprepFolderCard.so").c_str(), 1);
  if (missing) service.InjectFault(catalogue.PackagePath(catalogue.packages()[1]), velor::testing::Fault::Status(404, -1));
  if (cut) service.InjectFault(catalogue.PackagePath(catalogue.packages()[0]), velor::testing::Fault::DropAfter(3 << 20));
  Say("local service at " + service.BaseUrl() + ", demo card at " + card.root().string());

  int code = 0;
  bool completed = false;
  int32_t result = -1;
  if (HaveDisplay() && fs::exists(bin / "Mapwright")) {
    const int exit_code = DriveWindow(bin, program, service, dir / "mapwright.log");
    completed = EndedStep(program) != 0;
    // The completion page reports its result code to the service.
    if (auto reported = ReportedResult(service)) {
      result = *reported;
    } else if (completed) {
      Say("Mapwright: the completion page sent no report");
      completed = false;
    }
    if (exit_code != 0) {
      Say("Mapwright did not end cleanly (exit " + std::to_string(exit_code) + "): its log and crash report are kept in " +
          dir.string());
      keep = true;
    }
  } else {
    Say("no display: Mapwright runs its road without windows");
    velor::upgrader::HeadlessRoadOptions o;
    o.report = [](const std::string& line) { Say("Mapwright: " + line); };
    const auto out = velor::upgrader::RunHeadlessRoad(o);
    for (const auto& q : out.messages) Say("Mapwright message box: " + q.text);
    completed = out.completed;
    result = out.result;
    if (!completed) Say("Mapwright result: not run (" + out.failure + ")");
  }
  int ranged = 0;
  for (const auto& e : service.Journal()) ranged += e.Header("Range").has_value();
  if (ranged) Say("the service saw " + std::to_string(ranged) + " request(s) continued with Range");
  if (completed) {
    Say("Mapwright result: " + std::to_string(result) + (result == 0 ? " (upgrade complete)" : " (failed)"));
    size_t ok = 0, all = 0;
    for (const auto& [rel, bytes] : catalogue.CardFiles()) {
      ++all;
      std::error_code ec;
      ok += fs::file_size(card.CurrentRoot() / rel, ec) == bytes.size() && !ec;
    }
    Say("card " + card.CurrentRoot().string() + " (label " + card.CurrentLabel() + "): " + std::to_string(ok) +
        " of " + std::to_string(all) + " package files in place");
    // The demo of a failure succeeds when the run failed as asked.
    code = (result == 0) != missing ? 0 : 1;
  } else {
    code = 1;
  }
  service.Stop();
  if (keep) {
    Say("demo folder kept: " + dir.string());
  } else {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  return code;
}
