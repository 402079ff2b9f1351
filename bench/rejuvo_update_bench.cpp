// Rejuvo's update worker bringing a 200 MB program folder of 40 files up to
// date from the local service, side by side with `curl -o` of the same 40
// files in one run (one curl with 40 -o pairs, one connection each as the
// service keeps none alive). Five rounds each, alternating; medians and the
// ratio. Run by hand:  build/bin/velor-rejuvo-update-bench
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

int main() {
  constexpr int kFiles = 40;
  constexpr size_t kFileSize = 5 * 1000 * 1000;  // 40 x 5 MB = 200 MB
  constexpr int kRounds = 5;
  const fs::path root = fs::temp_directory_path() / ("rejuvo-bench-" + std::to_string(::getpid()));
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

  std::vector<double> ours, curl;
  for (int round = 0; round < kRounds; ++round) {
    const fs::path program = root / "program";
    fs::remove_all(program);
    fs::create_directories(program);
    CVelorParser parser;
    const double t0 = bench::Now();
    parser.LoadUpdateList(selfupgrade::SuiteListUrl(), program);
    std::atomic<int32_t> stop{0}, pause{0};
    const int32_t rc = selfupgrade::RunUpgradeWorker(parser, program, &stop, &pause, {});
    const double t = bench::Now() - t0;
    if (rc != 1) {
      std::fprintf(stderr, "worker failed: %d\n", rc);
      return 1;
    }
    ours.push_back(t);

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
    if (c < 0) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
    curl.push_back(c);
  }
  const double m_ours = bench::Median(ours), m_curl = bench::Median(curl);
  std::printf("update of %d files, %zu MB: Rejuvo worker median %.3f s, curl -o median %.3f s, ratio %.2f\n", kFiles,
              kFiles * kFileSize / 1000000, m_ours, m_curl, m_ours / m_curl);
  fs::remove_all(root);
  return 0;
}
