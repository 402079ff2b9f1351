// The whole upgrade road without windows on a large catalogue, against the
// same work done by the reference tools the same way, in the same run. The
// road runs two download and two install jobs at once beside the card's
// backup, format and restore, so the reference does too: two download lanes
// (curl -o of every other package), two install lanes (each package, once
// its lane has fetched it, unzip -q into a folder of its own and cp -r onto
// the card; a lane's next download overlaps its last install), and beside
// them the card's lane: cp -r --parents of the user's files to the PC,
// sync -f of that copy (the road flushes its backup before the format), the
// card emptied with find -delete (the stand-in card's format removes its
// files) and the user's files copied back; the installs copy onto the card
// once it is emptied. The backup, format and restore are counted on both
// sides rather than left out of both: they overlap the downloads in the
// road, so no span of its time is theirs alone. The road runs as a process
// (this program again, with --road) as the tools do, each process started
// through velor-bench-child so that its peak memory is its own; the road
// also reports its own clock (from the road's start to its completion page,
// the process's start-up and end left out). Both sides of a round run on the
// same four processors (PinForRound), the next four each round; the side
// that goes first alternates every round, and the medians are printed with
// their ratio, the machine's load and the disk's writes by others. After
// every round, outside its time, each side's card is compared byte for byte
// with the packages' entries (unpacked once before the rounds) and the
// user's files. The road makes its result durable (each package flushed as
// it is kept, the card written out before the run ends), so the reference's
// run is followed by `sync -f` of its card, timed apart: the ratios to the
// tools as a user runs them and to the tools with that sync.
//
//   velor-road-bench [total-MB] [packages] [rounds]   (default 2048 4 5)
//   The work folder is made in the bench folder (bench_util.h: BenchRoot, a
//   disk, or $VELOR_BENCH_DIR); it needs about
//   five times the catalogue's size free. VELOR_BENCH_TRACE=1 prints the
//   road's steps with their times.
#include <sys/resource.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "common/platform/folders.h"
#include "common/service/ServerTable.h"
#include "tests/support/road_kit.h"
#include "upgrader/headless/HeadlessRoad.h"

namespace {

namespace fs = std::filesystem;
using velor::bench::Now;

struct Run {
  double seconds = -1;
  double own = -1;  // the road's own clock
  long peak_kb = 0;
};

// The road in a child process (this program again, started with --road):
// its time, its own clock and its peak memory.
Run RoadInChild(const fs::path& dir) {
  const velor::bench::ChildRun c =
      velor::bench::RunChild({fs::read_symlink("/proc/self/exe").string(), "--road", dir.string()}, true);
  Run r;
  r.own = velor::bench::NumberAfter(c.out, "road-clock ");
  if (c.ok() && r.own >= 0) r.seconds = c.wall;
  r.peak_kb = c.peak_kib;
  return r;
}

// The child's side: the road on the prepared folder.
int RunRoad(const fs::path& dir) {
  const fs::path bin = velor::platform::ProgramFolder();
  velor::platform::SetProgramFolderForTesting(dir / "program");
  velor::ServerTable::ReloadForTesting();
  setenv("VELOR_VOLUMES", (dir / "volumes.txt").c_str(), 1);
  setenv("VELOR_TEST_DISKPREP", (bin / "libDiskprepFolderCard.so").c_str(), 1);
  velor::upgrader::HeadlessRoadOptions o;
  const double start = Now();
  // VELOR_BENCH_TRACE=1 prints the road's steps with their times: where a
  // slow road spends its time.
  if (const char* trace = std::getenv("VELOR_BENCH_TRACE"); trace && *trace == '1') {
    const double t0 = Now();
    o.report = [t0](const std::string& line) { std::fprintf(stderr, "%8.3f %s\n", Now() - t0, line.c_str()); };
  }
  const auto out = velor::upgrader::RunHeadlessRoad(o);
  if (!out.completed || out.result != 0) {
    std::fprintf(stderr, "road: %s result %d\n", out.failure.c_str(), out.result);
    for (const auto& q : out.messages) std::fprintf(stderr, "message: %s\n", q.text.c_str());
  }
  if (!out.completed || out.result != 0) return 1;
  std::printf("road-clock %.6f s\n", Now() - start);
  return 0;
}

// Processors a round's two sides share: the road runs two download and two
// install jobs at once, the reference two lanes of each.
constexpr int kPinned = 4;

// Empty when every one of the user's files lies below root with its bytes
// (put back after the format), else the first that does not.
std::string UserFilesDifference(const velor::testing::RoadCard& card, const fs::path& root) {
  for (const auto& [rel, bytes] : card.user_files) {
    std::ifstream in(root / rel, std::ios::binary);
    const std::string held((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return "cannot read " + rel;
    if (held != bytes) return "the user's file differs or is missing: " + rel;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--road") return RunRoad(argv[2]);
  const uint64_t total_mb = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
  const int packages = argc > 2 ? std::atoi(argv[2]) : 4;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  const fs::path dir = velor::bench::MakeWorkFolder("road-bench");
  if (dir.empty()) return 1;
  const fs::path bin = velor::platform::ProgramFolder();
  fs::create_directories(dir / "program");
  fs::create_directories(dir / "runtime");
  fs::permissions(dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  for (const char* lib : {"libScrambit.so", "libDeviceIdent.so"}) fs::create_symlink(bin / lib, dir / "program" / lib);

  // The packages: each of a few large stored entries of pattern bytes (map
  // data is mostly incompressible; storing keeps the set-up quick).
  std::printf("building a catalogue of %llu MB in %d packages...\n", static_cast<unsigned long long>(total_mb),
              packages);
  std::fflush(stdout);
  velor::testing::RoadCatalogue cat(dir / "catalogue");
  const uint64_t per_entry = total_mb * (1ull << 20) / static_cast<uint64_t>(packages) / 4;
  for (int p = 0; p < packages; ++p) {
    velor::testing::RoadPackage pkg{.name = "map" + std::to_string(p) + ".zip", .extract = "\\v3ds\\Mapdata"};
    for (int e = 0; e < 4; ++e) {
      const fs::path src = dir / "src" / (std::to_string(p) + "_" + std::to_string(e) + ".dat");
      velor::testing::WritePatternFile(src, per_entry + static_cast<uint64_t>(e));
      pkg.entries.push_back({"p" + std::to_string(p) + "/part" + std::to_string(e) + ".dat", "", 0, true, src});
    }
    cat.AddPackage(std::move(pkg));
  }
  // The device's application comes with every data set.
  cat.AddPackage({.name = "app.zip",
                  .extract = "\\v3ds",
                  .entries = {{"navi.bin", velor::testing::RandomBytes(1 << 20, 7), 0, false}},
                  .application = true});
  if (!cat.Build()) return 1;
  fs::remove_all(dir / "src");
  // What every card must hold after a round: each package's entries below
  // its card folder.
  auto card_folder = [](const velor::testing::RoadPackage& p) {
    std::string base = p.extract;
    for (char& c : base)
      if (c == '\\') c = '/';
    while (!base.empty() && base.front() == '/') base.erase(0, 1);
    return base;
  };
  // unzip makes only the last folder of -d itself.
  // The reference's processes: whether each ran, and the largest peak.
  std::atomic<long> reference_peak{0};
  auto tool = [&reference_peak](std::vector<std::string> args) {
    const velor::bench::Timing t = velor::bench::SpawnTimed(std::move(args));
    for (long seen = reference_peak.load(); t.peak_kib > seen && !reference_peak.compare_exchange_weak(seen, t.peak_kib);) {
    }
    return t.wall >= 0;
  };
  auto unzip_into = [&tool](const fs::path& zip, const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    return tool({"unzip", "-q", "-o", zip.string(), "-d", folder.string()});
  };
  for (const auto& p : cat.packages())
    if (!unzip_into(cat.PackageFile(p), dir / "expected" / card_folder(p))) return 1;
  velor::testing::LocalService service(cat.folder());
  cat.Serve(service);
  velor::testing::WriteServersTable(dir / "program" / "servers.ini", service.BaseUrl());

  std::vector<long> road_kb, reference_kb;
  std::vector<double> road_own;
  // What the road fetched from the service per run (answer bodies), against
  // the catalogue's packages: a package fetched twice shows here.
  std::vector<double> road_fetched;
  uint64_t catalogue_bytes = 0;
  for (const auto& p : cat.packages()) catalogue_bytes += fs::file_size(cat.PackageFile(p));
  // The road: a fresh card and PC folder each round.
  auto road = [&](int round) {
    velor::bench::PinForRound(round, kPinned);
    fs::remove_all(dir / "card");
    fs::remove_all(dir / "program" / "Download");
    velor::testing::RoadCard card(dir / "card", dir / "volumes.txt");
    card.Build();
    ::sync();  // the last run's writes are not this run's
    const uint64_t sent_before = service.BodyBytesSent();
    const Run r = RoadInChild(dir);
    const uint64_t fetched = service.BodyBytesSent() - sent_before;
    fs::remove_all(dir / "program" / "Download");
    if (r.seconds < 0) {
      std::fprintf(stderr, "the road failed\n");
      return -1.0;
    }
    // The card holds the user's files as well: only the packages' files are checked.
    if (const std::string diff = velor::bench::CopyDifference(dir / "expected", card.CurrentRoot(), true);
        !diff.empty()) {
      std::fprintf(stderr, "the road's card is wrong: %s\n", diff.c_str());
      return -1.0;
    }
    if (const std::string diff = UserFilesDifference(card, card.CurrentRoot()); !diff.empty()) {
      std::fprintf(stderr, "the road's card is wrong: %s\n", diff.c_str());
      return -1.0;
    }
    road_kb.push_back(r.peak_kb);
    road_own.push_back(r.own);
    road_fetched.push_back(static_cast<double>(fetched));
    std::printf("round %d: road %.2f s (its own clock %.2f s, peak %ld MB), fetched %.1f MB\n", round + 1,
                r.seconds, r.own, r.peak_kb / 1024, fetched / 1048576.0);
    std::fflush(stdout);
    return r.seconds;
  };
  // The reference: the same work by the tools, the same way. Two download
  // lanes (curl -o of every other package) and two install lanes (each
  // package of its lane, once fetched: unzip -q into a folder of its own,
  // then cp -r of it onto the card), as the road's two download and two
  // install jobs: a lane's next download overlaps its last install. Beside
  // them the card's lane, as the road's backup, format and restore: cp -r
  // of the user's files to the PC (cp --parents, from the card's root),
  // sync -f of that copy (the road flushes its backup before the format),
  // the card emptied (find -delete: the stand-in card's format removes its
  // files) and the user's files copied back. The installs copy onto the
  // card only once it is formatted, as the road's do. All of it timed, its
  // processes on the processors the road's round had.
  std::vector<double> reference_durable;
  auto reference = [&](int round) {
    velor::bench::PinForRound(round, kPinned);
    fs::remove_all(dir / "ref");
    fs::create_directories(dir / "ref" / "pc" / "backup");
    fs::create_directories(dir / "ref" / "out");
    velor::testing::RoadCard ref_card(dir / "ref" / "card", dir / "ref" / "volumes.txt");
    if (!ref_card.Build()) return -1.0;
    const fs::path card_root = ref_card.root(), backup = dir / "ref" / "pc" / "backup";
    reference_peak = 0;
    ::sync();
    const size_t n = cat.packages().size();
    std::vector<std::promise<bool>> fetched(n);
    std::vector<std::future<bool>> fetched_future;
    for (auto& f : fetched) fetched_future.push_back(f.get_future());
    std::promise<bool> formatted;
    std::shared_future<bool> card_ready = formatted.get_future().share();
    bool card_ok = false, install_ok[2] = {false, false};
    const double t0 = Now();
    std::thread card_lane([&] {
      std::vector<std::string> save = {"sh", "-c", "cd \"$1\" && shift && exec cp -r --parents -- \"$@\"", "sh",
                                       card_root.string()};
      for (const auto& [rel, bytes] : ref_card.user_files) save.push_back(rel);
      save.push_back(backup.string());
      bool ok = tool(save) && velor::bench::SyncSeconds(backup) >= 0 &&
                tool({"find", card_root.string(), "-mindepth", "1", "-delete"});
      formatted.set_value(ok);
      card_ok = ok && tool({"cp", "-r", backup.string() + "/.", card_root.string()});
    });
    std::vector<std::thread> lanes;
    for (size_t first : {size_t{0}, size_t{1}}) {
      lanes.emplace_back([&, first] {
        for (size_t i = first; i < n; i += 2) {
          const auto& p = cat.packages()[i];
          fetched[i].set_value(tool({"curl", "-s", "-f", "-o", (dir / "ref" / "pc" / p.name).string(),
                                     service.Url(cat.PackagePath(p))}));
        }
      });
      lanes.emplace_back([&, first] {
        bool ok = true;
        for (size_t i = first; i < n; i += 2) {
          const auto& p = cat.packages()[i];
          const fs::path out = dir / "ref" / "out" / std::to_string(i);
          ok = fetched_future[i].get() && ok;
          ok = ok && unzip_into(dir / "ref" / "pc" / p.name, out / card_folder(p));
          ok = ok && card_ready.get() && tool({"cp", "-r", out.string() + "/.", card_root.string()});
        }
        install_ok[first] = ok;
      });
    }
    for (std::thread& t : lanes) t.join();
    card_lane.join();
    bool ok = card_ok && install_ok[0] && install_ok[1];
    const double seconds = Now() - t0;
    const double synced = ok ? velor::bench::SyncSeconds(card_root) : -1;
    ok = ok && synced >= 0;
    std::string diff = ok ? velor::bench::CopyDifference(dir / "expected", card_root, true) : "";
    if (ok && diff.empty()) diff = UserFilesDifference(ref_card, card_root);
    fs::remove_all(dir / "ref");
    if (!ok || !diff.empty()) {
      std::fprintf(stderr, "the reference commands failed%s%s\n", diff.empty() ? "" : ": ", diff.c_str());
      return -1.0;
    }
    reference_kb.push_back(reference_peak);
    reference_durable.push_back(seconds + synced);
    std::printf("round %d: curl, unzip and cp -r in lanes beside the card's backup, format and restore %.2f s, then "
                "sync -f %.2f s (largest peak %ld MB)\n",
                round + 1, seconds, synced, reference_peak / 1024);
    std::fflush(stdout);
    return seconds;
  };
  double mr = 0, mf = 0;
  if (!velor::bench::AlternateRounds(rounds, road, reference, &mr, &mf)) return 1;
  const double md = velor::bench::Median(reference_durable);
  std::printf("median of %d rounds, %s, file system %s: road %.2f s (its own clock %.2f s), reference (the card's "
              "backup, format and restore counted on both sides) %.2f s, with "
              "sync -f %.2f s; ratio x%.2f to the tools, x%.2f to the tools + sync -f (own clock x%.2f, x%.2f); "
              "peak memory: road %ld MB, the reference's largest process %ld MB, for %llu MB\n",
              rounds, velor::bench::LoadText().c_str(), velor::bench::FileSystemOf(dir).c_str(), mr,
              velor::bench::Median(road_own), mf, md, mf > 0 ? mr / mf : 0.0, md > 0 ? mr / md : 0.0,
              mf > 0 ? velor::bench::Median(road_own) / mf : 0.0, md > 0 ? velor::bench::Median(road_own) / md : 0.0,
              road_kb.empty() ? 0 : *std::max_element(road_kb.begin(), road_kb.end()) / 1024,
              reference_kb.empty() ? 0 : *std::max_element(reference_kb.begin(), reference_kb.end()) / 1024,
              static_cast<unsigned long long>(total_mb));
  if (!road_fetched.empty()) {
    std::printf("road fetched per run: median %.1f MB, most %.1f MB, for %.1f MB of packages\n",
                velor::bench::Median(road_fetched) / 1048576.0,
                *std::max_element(road_fetched.begin(), road_fetched.end()) / 1048576.0, catalogue_bytes / 1048576.0);
  }
  service.Stop();
  fs::remove_all(dir);
  return 0;
}
