// Camwarden's transfer and install against the common tools, side by side in
// one run, every side a process of its own; run by hand.
//
//   velor-camwarden-bench transfer [MiB] [rounds]
//       the local service serves a file of that size (default 512); per round
//       `curl -o` and this program's `get` (Camwarden's downloader: 8 KiB
//       reads, progress posted to an owner that counts the posts) into new
//       files, each compared with the served one; medians of the process
//       times and of each tool's own timer (curl's -w time_total, ours' own
//       clock around its download), each one's peak memory, the ratios to
//       curl and the posts of the last download.
//   velor-camwarden-bench install [MiB] [rounds]
//       a package of about that size (default 500); per round `unzip -q` plus
//       `cp -r` of the unpacked tree into a card folder, against this
//       program's `do-install` (the install manager's unpack and card copy,
//       CopyTree); each card compared with its unpacked tree; medians of the
//       process times and of ours' own timer, peaks, and the ratio.
//   velor-camwarden-bench memory [MiB...]
//       for each size (default 128 512) `do-install` of a package of that
//       size and its peak memory, which must not follow the package size.
//   velor-camwarden-bench get URL FOLDER BYTES | do-install PACKAGE UNPACK CARD
//       one download or install of ours; prints "ok <seconds> s" by its own
//       clock (the counterparts of the tools' processes).
//   velor-camwarden-bench package FILE [MiB]
//       only the install's package (for timing the processes by hand).
// The side that goes first alternates every round, and both runs of a round
// go on one processor of those the bench was given (the next one each round); work files lie in the
// bench folder (bench_util.h: BenchRoot, a disk, or $VELOR_BENCH_DIR); the
// load and the file system are printed beside the ratios. The tools' install
// is also timed followed by `sync -f` of its card (apart), beside the ratio
// to the tools as a user runs them: Camwarden's copy itself flushes nothing,
// so the first ratio is the one to hold it to.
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

// The driver modes' answer: their own clock, or why they failed.
int Answer(bool ok, double seconds, const std::string& why) {
  if (ok)
    std::printf("ok %.6f s\n", seconds);
  else
    std::printf("FAILED %s\n", why.c_str());
  return ok ? 0 : 1;
}

// One download of ours (the `get` mode), with the number of its posts.
int Get(const std::string& url, const fs::path& folder, uint64_t bytes) {
  auto owner = std::make_shared<CountingTarget>();
  camwarden::CCamwardenDownloader dl;
  dl.AddExpectedTotal(bytes);
  DownloadRequest req;
  req.url = url;
  req.target_folder = folder.string();
  req.file_name = "fw.bin";
  req.owner = owner;
  dl.SetRequest(&req);
  const double t0 = Now();
  const int32_t rc = dl.Download(nullptr, nullptr);
  const double t = Now() - t0;
  std::printf("posts %llu\n", static_cast<unsigned long long>(owner->posts.load()));
  return Answer(rc == camwarden::kCwOk && owner->last_percent == 100, t,
                "result " + std::to_string(rc) + ", last percent " + std::to_string(owner->last_percent));
}

// The install manager's half (the `do-install` mode): unpack into the item's
// folder, copy onto the card.
int DoInstall(const fs::path& package, const fs::path& unpack, const fs::path& card) {
  const double t0 = Now();
  camwarden::CInstallManager* im = camwarden::CInstallManager::GetInstance();
  const int32_t unpacked = im->UnpackArchive(package, unpack);
  uint64_t counter = 0;
  const int copied = unpacked == camwarden::kCwOk ? im->CopyTree(unpack, card, 0, counter) : 0;
  const double t = Now() - t0;
  return Answer(copied == 1, t, "unpack " + std::to_string(unpacked) + ", copy " + std::to_string(copied));
}

// A side's figures over the rounds.
struct Side {
  std::vector<double> wall, own, cpu;
  long peak_kib = 0;
  void Add(double w, double o, double c, long peak) {
    wall.push_back(w);
    own.push_back(o);
    cpu.push_back(c);
    peak_kib = std::max(peak_kib, peak);
  }
};

void PrintSides(const char* ours_name, const Side& ours, const char* ref_name, const Side& ref) {
  const double w = bench::Median(ours.wall), rw = bench::Median(ref.wall), o = bench::Median(ours.own),
               ro = bench::Median(ref.own), c = bench::Median(ours.cpu), rc = bench::Median(ref.cpu);
  std::printf("  %-22s process %.3f s  own timer %.3f s  cpu %.3f s  peak %ld KiB\n", ref_name, rw, ro, rc,
              ref.peak_kib);
  std::printf("  %-22s process %.3f s  own timer %.3f s  cpu %.3f s  peak %ld KiB\n", ours_name, w, o, c,
              ours.peak_kib);
  std::printf("  ours / theirs: process x%.3f  own timer x%.3f  cpu x%.3f, %s\n", rw > 0 ? w / rw : 0,
              ro > 0 ? o / ro : 0, rc > 0 ? c / rc : 0, bench::LoadText().c_str());
}

// A process of ours, told by its "ok <seconds> s".
bool RunOurs(std::vector<std::string> args, Side& side, std::string* said = nullptr) {
  const bench::ChildRun c = bench::RunChild(std::move(args), true);
  if (said) *said = c.out;
  const double own = bench::NumberAfter(c.out, "ok ");
  if (!c.ok() || own < 0) {
    std::printf("ours failed (exit code %d): %s\n", c.code, c.out.c_str());
    return false;
  }
  side.Add(c.wall, own, c.cpu, c.peak_kib);
  return true;
}

std::string Self() { return fs::read_symlink("/proc/self/exe").string(); }

int Transfer(size_t mib, int rounds) {
  const fs::path base = TempBase();
  const bench::RemovedAtEnd cleanup{base};
  const fs::path www = base / "www";
  if (!testing::WritePatternFile(www / "fw.bin", static_cast<uint64_t>(mib) << 20)) return 1;
  testing::LocalService service(www);
  const std::string url = service.Url("/fw.bin");
  Side ours, curl;
  double posts = 0;
  auto fresh = [&](const char* sub) {
    std::error_code ec;
    fs::remove_all(base / sub, ec);
    fs::create_directories(base / sub);
  };
  auto same = [&](const char* sub, const char* who) {
    if (bench::SameBytes(www / "fw.bin", base / sub / "fw.bin")) return true;
    std::printf("%s's file differs from the served one\n", who);
    return false;
  };
  auto run_curl = [&](int round) {
    bench::PinForRound(round);
    fresh("a");
    const bench::ChildRun c =
        bench::RunChild({"curl", "-s", "-S", "-f", "-w", "time %{time_total}\n", "-o", (base / "a" / "fw.bin").string(), url}, true);
    if (!c.ok() || !same("a", "curl")) return -1.0;
    curl.Add(c.wall, bench::NumberAfter(c.out, "time "), c.cpu, c.peak_kib);
    return c.wall;
  };
  auto run_ours = [&](int round) {
    bench::PinForRound(round);
    fresh("b");
    std::string said;
    if (!RunOurs({Self(), "get", url, (base / "b").string(), std::to_string(static_cast<uint64_t>(mib) << 20)}, ours,
                 &said) ||
        !same("b", "our"))
      return -1.0;
    posts = bench::NumberAfter(said, "posts ");
    return ours.wall.back();
  };
  double o = 0, c = 0;
  if (!bench::AlternateRounds(rounds, run_ours, run_curl, &o, &c)) return 1;
  std::printf("transfer of %zu MiB, medians of %d rounds (%.0f progress posts in ours' last):\n", mib, rounds, posts);
  PrintSides("ours (get)", ours, "curl -o", curl);
  return 0;
}

int Install(size_t mib, int rounds) {
  const fs::path base = TempBase();
  const bench::RemovedAtEnd cleanup{base};
  const fs::path package = base / "package.zip";
  std::printf("building a package of about %zu MiB ...\n", mib);
  if (!bench::BuildPackageInChild(package, mib)) return 1;
  auto clear = [&](const char* a, const char* b) {
    std::error_code ec;
    fs::remove_all(base / a, ec);
    fs::remove_all(base / b, ec);
  };
  Side ours, tools, tools_synced;
  auto run_tools = [&](int round) {
    bench::PinForRound(round);
    clear("a", "ca");
    ::sync();
    const bench::ChildRun u = bench::RunChild({"unzip", "-q", "-o", package.string(), "-d", (base / "a").string()});
    const bench::ChildRun c = u.ok() ? bench::RunChild({"cp", "-r", (base / "a").string(), (base / "ca").string()})
                                     : bench::ChildRun{};
    if (!u.ok() || !c.ok()) return -1.0;
    if (const std::string diff = bench::CopyDifference(base / "a", base / "ca"); !diff.empty()) {
      std::printf("cp's copy is wrong: %s\n", diff.c_str());
      return -1.0;
    }
    // Neither tool has a timer of its own: their processes' times stand for it.
    tools.Add(u.wall + c.wall, u.wall + c.wall, u.cpu + c.cpu, std::max(u.peak_kib, c.peak_kib));
    const double synced = bench::SyncSeconds(base / "ca");
    if (synced < 0) return -1.0;
    tools_synced.Add(u.wall + c.wall + synced, u.wall + c.wall + synced, u.cpu + c.cpu, 0);
    return u.wall + c.wall;
  };
  auto run_ours = [&](int round) {
    bench::PinForRound(round);
    clear("b", "cb");
    ::sync();
    if (!RunOurs({Self(), "do-install", package.string(), (base / "b").string(), (base / "cb").string()}, ours))
      return -1.0;
    if (const std::string diff = bench::CopyDifference(base / "b", base / "cb"); !diff.empty()) {
      std::printf("our card copy is wrong: %s\n", diff.c_str());
      return -1.0;
    }
    return ours.wall.back();
  };
  double o = 0, t = 0;
  if (!bench::AlternateRounds(rounds, run_ours, run_tools, &o, &t)) return 1;
  // Both sides unpacked the same package: our card holds what cp's does.
  if (const std::string diff = bench::CopyDifference(base / "ca", base / "cb"); !diff.empty()) {
    std::printf("our card differs from cp's: %s\n", diff.c_str());
    return 1;
  }
  std::printf("install of %zu MiB, medians of %d rounds, file system %s:\n", mib, rounds,
              bench::FileSystemOf(base).c_str());
  PrintSides("ours (do-install)", ours, "unzip -q + cp -r", tools);
  std::printf("  ours / (theirs + sync -f): process x%.3f\n",
              bench::Median(ours.wall) / bench::Median(tools_synced.wall));
  return 0;
}

int Memory(const std::vector<size_t>& sizes) {
  for (size_t mib : sizes) {
    const fs::path base = TempBase();
    const bench::RemovedAtEnd cleanup{base};
    const fs::path package = base / "package.zip";
    if (!bench::BuildPackageInChild(package, mib)) return 1;
    Side ours;
    const bool ok = RunOurs({Self(), "do-install", package.string(), (base / "b").string(), (base / "cb").string()}, ours) &&
                    bench::CopyDifference(base / "b", base / "cb").empty();
    std::printf("package of %zu MiB: unpack and copy %s, peak memory %ld KiB\n", mib, ok ? "done" : "FAILED",
                ours.peak_kib);
    std::fflush(stdout);
    if (!ok) return 1;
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
  if (mode == "get" && argc == 5) return Get(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10));
  if (mode == "package" && argc >= 3)
    return bench::BuildPackageInChild(argv[2], argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 500) ? 0 : 1;
  if (mode == "do-install" && argc == 5) return DoInstall(argv[2], argv[3], argv[4]);
  if (mode == "memory") {
    std::vector<size_t> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
    if (sizes.empty()) sizes = {128, 512};
    return Memory(sizes);
  }
  std::printf("usage: velor-camwarden-bench transfer|install|memory [MiB...] [rounds]\n");
  return 2;
}
