// Camwarden's transfer and install against the common tools, side by side in
// one run; run by hand.
//
//   velor-camwarden-bench transfer [MiB] [rounds]
//       the local service serves a file of that size (default 512); per round
//       `curl -o` and Camwarden's downloader (8 KiB reads, progress posted to
//       an owner that counts the posts) into new files; medians, the ratio to
//       curl and the posts of the last download.
//   velor-camwarden-bench install [MiB] [rounds]
//       a package of about that size (default 500); per round `unzip -q` plus
//       `cp -r` of the unpacked tree into a card folder, against the install
//       manager's unpack and card copy (CopyTree); medians and the ratio.
//   velor-camwarden-bench memory [MiB...]
//       for each size (default 128 512) a child process unpacks and copies a
//       package of that size and reports its peak memory, which must not
//       follow the package size.
// The side that goes first alternates every round; work files lie under
// $TMPDIR (default /tmp); the load is printed beside the ratios.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_package.h"
#include "bench/bench_util.h"
#include "common/platform/message_target.h"
#include "dashcam/CamwardenTransfer.h"
#include "dashcam/InstallManager.h"
#include "tests/support/local_service.h"

namespace fs = std::filesystem;
using namespace velor;
namespace bench = velor::bench;
using velor::bench::Now;
using velor::bench::Spawn;

namespace {

// The main window as the downloader sees it: takes every post, counts it.
class CountingTarget : public platform::MessageTarget {
 public:
  bool Post(platform::Message m) override {
    if (m.Payload<DownloadRequest>()) last_percent = m.Payload<DownloadRequest>()->total_percent;
    ++posts;
    return true;
  }
  platform::LRESULT Send(platform::Message) override { return 0; }
  std::atomic<uint64_t> posts{0};
  int32_t last_percent = 0;
};

fs::path TempBase() {
  const std::string base = bench::MakeWorkFolder("camwarden");
  if (base.empty()) std::exit(1);
  return base;
}

int Transfer(size_t mib, int rounds) {
  const fs::path base = TempBase();
  const fs::path www = base / "www";
  if (!testing::WritePatternFile(www / "fw.bin", static_cast<uint64_t>(mib) << 20)) return 1;
  testing::LocalService service(www);
  const std::string url = service.Url("/fw.bin");
  uint64_t posts = 0;
  auto run_curl = [&](int) {
    std::error_code ec;
    fs::remove_all(base / "a", ec);
    fs::create_directories(base / "a");
    const double t = Spawn({"curl", "-s", "-o", (base / "a" / "fw.bin").string(), url});
    if (t >= 0 && !bench::SameBytes(www / "fw.bin", base / "a" / "fw.bin")) {
      std::printf("curl's file differs from the served one\n");
      return -1.0;
    }
    return t;
  };
  auto run_ours = [&](int) {
    std::error_code ec;
    fs::remove_all(base / "b", ec);
    fs::create_directories(base / "b");
    auto owner = std::make_shared<CountingTarget>();
    camwarden::CCamwardenDownloader dl;
    dl.AddExpectedTotal(static_cast<uint64_t>(mib) << 20);
    DownloadRequest req;
    req.url = url;
    req.target_folder = (base / "b").string();
    req.file_name = "fw.bin";
    req.owner = owner;
    dl.SetRequest(&req);
    const double t0 = Now();
    const int32_t rc = dl.Download(nullptr, nullptr);
    const double t = Now() - t0;
    posts = owner->posts;
    if (rc != camwarden::kCwOk || owner->last_percent != 100) {
      std::printf("our download failed: %d\n", rc);
      return -1.0;
    }
    if (!bench::SameBytes(www / "fw.bin", base / "b" / "fw.bin")) {
      std::printf("our file differs from the served one\n");
      return -1.0;
    }
    return t;
  };
  double o = 0, c = 0;
  if (!bench::AlternateRounds(rounds, run_ours, run_curl, &o, &c)) {
    std::error_code ec;
    fs::remove_all(base, ec);
    return 1;
  }
  std::printf("transfer of %zu MiB, median of %d rounds (s): curl -o %.3f  ours %.3f  (x%.3f), %llu progress posts, %s\n",
              mib, rounds, c, o, c > 0 ? o / c : 0, static_cast<unsigned long long>(posts), bench::LoadText().c_str());
  std::error_code ec;
  fs::remove_all(base, ec);
  return 0;
}

// The install manager's half: unpack into the item's folder, copy onto the card.
bool OursInstall(const fs::path& package, const fs::path& unpack, const fs::path& card) {
  camwarden::CInstallManager* im = camwarden::CInstallManager::GetInstance();
  if (im->UnpackArchive(package, unpack) != camwarden::kCwOk) return false;
  uint64_t counter = 0;
  return im->CopyTree(unpack, card, 0, counter) == 1;
}

int Install(size_t mib, int rounds) {
  const fs::path base = TempBase();
  const fs::path package = base / "package.zip";
  std::printf("building a package of about %zu MiB ...\n", mib);
  if (!bench::BuildPackageInChild(package, mib)) return 1;
  auto clear = [&](const char* a, const char* b) {
    std::error_code ec;
    fs::remove_all(base / a, ec);
    fs::remove_all(base / b, ec);
  };
  auto run_tools = [&](int) {
    clear("a", "ca");
    const double u = Spawn({"unzip", "-q", "-o", package.string(), "-d", (base / "a").string()});
    const double c = Spawn({"cp", "-r", (base / "a").string(), (base / "ca").string()});
    if (u < 0 || c < 0) return -1.0;
    if (const std::string diff = bench::CopyDifference(base / "a", base / "ca"); !diff.empty()) {
      std::printf("cp's copy is wrong: %s\n", diff.c_str());
      return -1.0;
    }
    return u + c;
  };
  auto run_ours = [&](int) {
    clear("b", "cb");
    const double t0 = Now();
    if (!OursInstall(package, base / "b", base / "cb")) {
      std::printf("our install failed\n");
      return -1.0;
    }
    const double seconds = Now() - t0;
    if (const std::string diff = bench::CopyDifference(base / "b", base / "cb"); !diff.empty()) {
      std::printf("our card copy is wrong: %s\n", diff.c_str());
      return -1.0;
    }
    return seconds;
  };
  double o = 0, t = 0;
  if (!bench::AlternateRounds(rounds, run_ours, run_tools, &o, &t)) {
    std::error_code ec;
    fs::remove_all(base, ec);
    return 1;
  }
  // Both sides unpacked the same package: our card holds what cp's does.
  if (const std::string diff = bench::CopyDifference(base / "ca", base / "cb"); !diff.empty()) {
    std::printf("our card differs from cp's: %s\n", diff.c_str());
    return 1;
  }
  std::printf("install of %zu MiB, median of %d rounds (s): unzip -q + cp -r %.3f  ours %.3f  (x%.3f), %s\n", mib,
              rounds, t, o, t > 0 ? o / t : 0, bench::LoadText().c_str());
  std::error_code ec;
  fs::remove_all(base, ec);
  return 0;
}

int Memory(const std::vector<size_t>& sizes) {
  for (size_t mib : sizes) {
    const fs::path base = TempBase();
    const fs::path package = base / "package.zip";
    if (!bench::BuildPackageInChild(package, mib)) return 1;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
      const bool ok = OursInstall(package, base / "b", base / "cb");
      struct rusage ru {};
      getrusage(RUSAGE_SELF, &ru);
      std::printf("package of %zu MiB: unpack and copy %s, peak memory %ld KiB\n", mib, ok ? "done" : "FAILED",
                  ru.ru_maxrss);
      std::fflush(stdout);
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::error_code ec;
    fs::remove_all(base, ec);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "transfer")
    return Transfer(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 512, argc > 3 ? std::atoi(argv[3]) : 5);
  if (mode == "install")
    return Install(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 500, argc > 3 ? std::atoi(argv[3]) : 5);
  if (mode == "memory") {
    std::vector<size_t> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
    if (sizes.empty()) sizes = {128, 512};
    return Memory(sizes);
  }
  std::printf("usage: velor-camwarden-bench transfer|install|memory [MiB...] [rounds]\n");
  return 2;
}
