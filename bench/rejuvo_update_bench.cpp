// Rejuvo's update worker bringing a program folder of 40 files up to date
// from the local service, side by side with `curl -o` of the same 40 files in
// one run (one curl with 40 -o pairs, one connection each as the service
// keeps none alive), both into new folders. Run by hand:
//
//   velor-rejuvo-update-bench [total-MB] [rounds]   (default 200 MB, 5 rounds)
//
// The side that goes first alternates every round; work files lie under
// $TMPDIR (default /tmp). Prints the medians, the ratio and the load.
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

int main(int argc, char** argv) {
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

  auto run_ours = [&](int) {
    const fs::path program = root / "program";
    fs::remove_all(program);
    fs::create_directories(program);
    CVelorParser parser;
    const double t0 = bench::Now();
    parser.LoadUpdateList(selfupgrade::SuiteListUrl(), program);
    std::atomic<int32_t> stop{0}, pause{0};
    const int32_t rc = selfupgrade::RunUpgradeWorker(parser, program, &stop, &pause, {});
    const double t = bench::Now() - t0;
    if (rc != 1) std::fprintf(stderr, "worker failed: %d\n", rc);
    // Untimed: the program folder holds the served files (and its own).
    const std::string diff = rc == 1 ? bench::CopyDifference(files, program, true) : "";
    if (!diff.empty()) std::fprintf(stderr, "the worker's files are wrong: %s\n", diff.c_str());
    return rc == 1 && diff.empty() ? t : -1.0;
  };
  auto run_curl = [&](int) {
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
    const double c = bench::Spawn(args);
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
  std::printf("update of %d files, %zu MB, median of %d rounds: Rejuvo worker %.3f s, curl -o %.3f s, ratio %.2f, %s\n",
              kFiles, kFiles * kFileSize / 1000000, rounds, m_ours, m_curl, m_ours / m_curl,
              bench::LoadText().c_str());
  fs::remove_all(root);
  return 0;
}
