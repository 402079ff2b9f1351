// Rejuvo's update worker bringing a program folder of 40 files up to date
// from the local service, side by side with `curl -o` of the same 40 files in
// one run (one curl with 40 -o pairs, one connection each as the service
// keeps none alive), both into new folders. Run by hand:
//
//   velor-rejuvo-update-bench [total-MB] [rounds]   (default 200 MB, 5 rounds)
//
// Both sides are processes: ours is this program again (--side PROGRAM-FOLDER,
// the service's address in the servers table the environment names). The
// worker flushes each file it puts in place, so curl's run is followed by
// `sync -f` of its folder, timed apart: the ratios to curl as a user runs it
// and to curl with that sync. The side that goes first alternates every
// round, both sides of a round on one processor (PinForRound: the worker
// fetches and flushes one file at a time, as curl fetches), the next one
// each round; work files lie in the bench folder (bench_util.h: BenchRoot, a
// disk). Prints the medians, both ratios, the file system and the load.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "common/service/ServerTable.h"
#include "common/service/VelorParser.h"
#include "selfupgrade/RejuvoCore.h"
#include "tests/support/local_service.h"

namespace fs = std::filesystem;
using namespace velor;

namespace {

// Our side, in a process of its own: the worker brings an empty program
// folder up to date; 0 when it did.
int RunSide(const fs::path& program) {
  CVelorParser parser;
  parser.LoadUpdateList(selfupgrade::SuiteListUrl(), program);
  std::atomic<int32_t> stop{0}, pause{0};
  const int32_t rc = selfupgrade::RunUpgradeWorker(parser, program, &stop, &pause, {});
  if (rc != 1) std::fprintf(stderr, "worker failed: %d\n", rc);
  return rc == 1 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--side") return RunSide(argv[2]);
  constexpr int kFiles = 40;
  const size_t total_mb = std::max<size_t>(1, bench::ArgOr(argc, argv, 1, 200));
  const size_t kFileSize = total_mb * 1000 * 1000 / kFiles;
  const int rounds = std::max(1, static_cast<int>(bench::ArgOr(argc, argv, 2, 5)));
  const fs::path root = bench::MakeWorkFolder("rejuvo");
  if (root.empty()) return 1;
  const fs::path files = root / "catalogue/_ZARO_Data/VELORSTATIONREAL_NEW";
  fs::create_directories(files);
  std::mt19937_64 rng(7);
  std::string list = "<root>";
  std::string block(kFileSize, '\0');
  for (int i = 0; i < kFiles; ++i) {
    for (size_t at = 0; at + 8 <= block.size(); at += 8) {
      const uint64_t v = rng();
      block.replace(at, 8, reinterpret_cast<const char*>(&v), 8);
    }
    const std::string name = "data" + std::to_string(i) + ".bin";
    std::ofstream(files / name, std::ios::binary) << block;
    list += "<file Name=\"" + name + "\" Version=\"1\" Size=\"" + std::to_string(kFileSize) + "\"/>";
  }
  list += "</root>";
  testing::LocalService service(root / "catalogue");
  service.Page(selfupgrade::kSuiteListPath, list, "text/xml");
  std::ofstream(root / "servers.ini") << "[Servers]\nWebHost=" << service.BaseUrl() << "\nFileHost=" << service.BaseUrl()
                                      << "\nPictureHost=" << service.BaseUrl() << "\n";
  setenv(ServerTable::kEnvironment, (root / "servers.ini").c_str(), 1);
  ServerTable::ReloadForTesting();

  // Peak resident memory of each side's processes, the largest of the rounds, KiB.
  long peak_ours = 0, peak_curl = 0;
  auto run_ours = [&](int round) {
    bench::PinForRound(round);
    const fs::path program = root / "program";
    fs::remove_all(program);
    fs::create_directories(program);
    ::sync();  // the last run's writes are not this run's
    const bench::Timing run = bench::SpawnTimed({bench::SelfProgram(), "--side", program.string()});
    const double t = run.wall;
    peak_ours = std::max(peak_ours, run.peak_kib);
    // Untimed: the program folder holds the served files (and its own).
    const std::string diff = t >= 0 ? bench::CopyDifference(files, program, true) : "";
    if (!diff.empty()) std::fprintf(stderr, "the worker's files are wrong: %s\n", diff.c_str());
    return t >= 0 && diff.empty() ? t : -1.0;
  };
  bench::Reference curl;
  auto run_curl = [&](int round) {
    bench::PinForRound(round);
    const fs::path out = root / "curl";
    fs::remove_all(out);
    fs::create_directories(out);
    std::vector<std::string> args = {"curl", "-sf", "-o", (out / "list.xml").string(),
                                     service.Url(selfupgrade::kSuiteListPath)};
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "data" + std::to_string(i) + ".bin";
      args.push_back("-o");
      args.push_back((out / name).string());
      args.push_back(service.Url("/_ZARO_Data/VELORSTATIONREAL_NEW/" + name));
    }
    ::sync();
    const bench::Timing run = bench::SpawnTimed(args);
    peak_curl = std::max(peak_curl, run.peak_kib);
    const double c = curl.Add(run, out);
    if (c < 0) std::fprintf(stderr, "curl failed\n");
    const std::string diff = c >= 0 ? bench::CopyDifference(files, out, true) : "";
    if (!diff.empty()) std::fprintf(stderr, "curl's files are wrong: %s\n", diff.c_str());
    return diff.empty() ? c : -1.0;
  };
  double m_ours = 0, m_curl = 0;
  if (!bench::AlternateRounds(rounds, run_ours, run_curl, &m_ours, &m_curl)) {
    fs::remove_all(root);
    return 1;
  }
  std::printf("update of %d files, %zu MB, median of %d rounds, %s, file system %s: Rejuvo worker %.3f s, curl -o: "
              "%s; peak memory ours %ld KiB, curl %ld KiB\n",
              kFiles, kFiles * kFileSize / 1000000, rounds, bench::LoadText().c_str(),
              bench::FileSystemOf(root).c_str(), m_ours, bench::RatioPair(m_ours, curl).c_str(), peak_ours, peak_curl);
  fs::remove_all(root);
  return 0;
}
