// velor-road-demo: one navigation upgrade, watched from outside. It builds a
// demo catalogue (a map, a voice and an application package) served by the
// local service, a demo card folder with a device that runs an older map and
// the user's own files, and runs Mapwright on them:
//  - under a display, Mapwright's window opens on the demo card and shows the
//    member's device and data set on its device choice page;
//  - then the upgrade runs Mapwright's road without windows (also the whole
//    demo when there is no display) and prints each step and the result.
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
#include <thread>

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

// Mapwright's window on the demo card until its device choice page asked for
// the data sets; then it is closed as the session's end closes it.
void ShowWindow(const fs::path& bin, const fs::path& program, const velor::testing::LocalService& service,
                const fs::path& log) {
  for (const char* f : {"Mapwright", "libScrambit.so", "libDeviceIdent.so"}) {
    std::error_code ec;
    fs::copy_file(bin / f, program / f, fs::copy_options::overwrite_existing, ec);
  }
  velor::platform::SpawnOptions o;
  o.output_file = log;
  auto child = velor::platform::SpawnProcess(program / "Mapwright", {"V_SUITE|Begin|kim|pw|0|M01|0"}, o);
  if (!child) {
    Say("Mapwright: could not start its window");
    return;
  }
  Say("Mapwright: window open on the demo card (pid " + std::to_string(child->pid()) + ")");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end && service.JournalFor("/_Menu/Datadeck/Note/GetVerList.asp").empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::this_thread::sleep_for(std::chrono::seconds(3));  // the page is on show
  Say("Mapwright: device choice page shown with the member's device; closing the window");
  if (const char* shots = std::getenv("VELOR_SCREENSHOT_DIR"); shots && *shots) {
    const std::string cmd = "import -window root " + (fs::path(shots) / "road_demo_device_choice.png").string();
    if (std::system(cmd.c_str()) == 0) Say("screenshot: " + (fs::path(shots) / "road_demo_device_choice.png").string());
  }
  kill(child->pid(), SIGTERM);
  const auto code = child->Wait(20000);
  if (!code) {
    kill(child->pid(), SIGKILL);
    child->Wait(5000);
  }
  Say("Mapwright: window closed (" + (code ? "exit " + std::to_string(*code) : std::string("killed")) + ")");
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

  if (HaveDisplay() && fs::exists(bin / "Mapwright")) {
    ShowWindow(bin, program, service, dir / "mapwright.log");
  } else {
    Say("no display: Mapwright's window is not shown; the road runs without windows");
  }

  velor::upgrader::HeadlessRoadOptions o;
  o.report = [](const std::string& line) { Say("Mapwright: " + line); };
  const auto out = velor::upgrader::RunHeadlessRoad(o);
  for (const auto& q : out.messages) Say("Mapwright message box: " + q.text);
  int ranged = 0;
  for (const auto& e : service.Journal()) ranged += e.Header("Range").has_value();
  if (ranged) Say("the service saw " + std::to_string(ranged) + " request(s) continued with Range");
  int code = 0;
  if (out.completed) {
    Say("Mapwright result: " + std::to_string(out.result) + (out.result == 0 ? " (upgrade complete)" : " (failed)") +
        ", step " + std::to_string(out.step));
    size_t ok = 0, all = 0;
    for (const auto& [rel, bytes] : catalogue.CardFiles()) {
      ++all;
      std::error_code ec;
      ok += fs::file_size(card.CurrentRoot() / rel, ec) == bytes.size() && !ec;
    }
    Say("card: " + std::to_string(ok) + " of " + std::to_string(all) + " package files in place");
    // The demo of a failure succeeds when the run failed as asked.
    code = (out.result == 0) != missing ? 0 : 1;
  } else {
    Say("Mapwright result: not run (" + out.failure + ")");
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
