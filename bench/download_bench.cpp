// Download throughput of CFileDownloader against curl, run by hand.
//
//   velor-download-bench [size-MiB] [rounds]   one run: starts the local
//       service on a file of random bytes of that size (default 1024), then
//       per round (default 5) three processes, each writing a new file: this
//       program's `get` in byte-report mode (the upgrade's mode: reports to
//       the message target of a window on wx's event loop, as the upgrade
//       page's are, and keeps its part, flushed before the download ends),
//       `get` without an owner (the plain mode), and `curl -o` (followed by
//       `sync -d` of its file, timed apart: the reference for the upgrade's
//       mode, which flushes its own file and no other writer's);
//       their order turning every round (report, plain, curl; plain, curl,
//       report; curl, report, plain), each started after a sync of its own
//       (so that none runs while the last one's data is written back), all
//       three on one processor of those the bench was given (PinForRound,
//       the next one each round). Every file
//       is compared byte for byte with the served one after its run, and a
//       byte-report run checks that its reports add up to the file's size.
//       Each run is timed as a whole process (start-up included) and by the
//       tool's own timer (ours: its download call; curl: its -w time_total),
//       with its CPU time and its own peak memory. Medians, and the ratios
//       both as ratios of medians and as the median of the rounds' ratios
//       (each round's pair ran side by side: the steadier figure), with the
//       machine's load.
//       Then two files at once, as the upgrade's two download jobs fetch them:
//       two `curl -o` started together against one process of ours
//       (`get-pair`: two downloaders in byte-report mode on two threads
//       reporting to the same window's target), the first side alternating.
//       A failed download is told with its cause: curl's exit code, or ours'
//       result code, last HTTP status and byte reports, and the requests the
//       service saw. Work files lie in the bench folder (bench_util.h: BenchRoot,
//       a disk, or $VELOR_BENCH_DIR). The service
//       waits a minute for a client that takes no bytes (curl blocked on a
//       busy disk does not resume a dropped answer, as ours does).
//   velor-download-bench serve DIR [size-MiB] [port]
//       only the service (for timing separate processes by hand)
//   velor-download-bench get URL FOLDER [--byte-report]
//       one download with our downloader (the counterpart of curl -o);
//       prints "ok <seconds> s" by its own timer
//   velor-download-bench get-pair URL1 FOLDER1 URL2 FOLDER2
//       two at once in byte-report mode; "ok <seconds> s"
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/app.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "common/platform/message_target.h"
#include "common/platform/text.h"
#include "common/service/FileDownloader.h"
#include "common/ui/WxMessageTarget.h"
#include "tests/support/local_service.h"

namespace fs = std::filesystem;
using namespace velor;
namespace bench = velor::bench;
using velor::bench::Median;
using velor::bench::Now;

namespace {

// A file of random bytes: a sparse file of zeros would cost the service and
// the page cache nothing, and a wrong byte in it would go unseen.
bool MakeRandom(const fs::path& path, uint64_t size, unsigned seed) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 rng(seed);
  std::vector<uint64_t> block(1 << 17);
  for (uint64_t left = size; left > 0 && out;) {
    for (uint64_t& v : block) v = rng();
    const uint64_t n = std::min<uint64_t>(left, block.size() * sizeof(uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    left -= n;
  }
  return static_cast<bool>(out.flush());
}

// The byte-report owner: a window's message target on wx's event loop,
// counting the bytes reported as the upgrade page adds them up. Set before
// the downloads, on the loop's thread.
std::shared_ptr<ui::WxMessageTarget> g_page;
std::atomic<int64_t> g_reported{0};
constexpr uint32_t kDrained = platform::WM_USER + 1;

struct Run {
  double seconds = 0;
  bool ok = false;
  std::string why;  // what ended a failed run
};

// Removes what a run left at path, untimed, so that every run writes a new file.
void Fresh(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// One download of ours (the `get` side). With `pair` another download
// reports to the page at the same time: its caller checks the sum of both.
Run Ours(const std::string& url, const fs::path& folder, bool byte_report, bool pair = false) {
  DownloadRequest req;
  req.url = url;
  req.target_folder = folder.string();
  if (byte_report) {
    req.owner = g_page;
    req.byte_report = 1;
    // The upgrade keeps a part for a later start to take up, and so flushes
    // the file before it says it is whole.
    req.keep_part = 1;
  }
  const int64_t reported_before = g_reported.load();
  CFileDownloader dl;
  dl.SetRequest(&req);
  std::atomic<int32_t> stop{0}, pause{0};
  double t0 = Now();
  int32_t rc = dl.Download(&stop, &pause, 1);
  Run r;
  r.seconds = Now() - t0;
  r.ok = rc == kDownloadOk;
  // Untimed: the reports still queued reach the window.
  if (byte_report) g_page->Send(kDrained);
  const int64_t reported = g_reported.load() - reported_before;
  std::error_code ec;
  const auto size = fs::file_size(dl.target_path(), ec);
  const bool reports_match = !byte_report || pair || (!ec && reported == static_cast<int64_t>(size));
  if (!r.ok || !reports_match) {
    r.why = text::Format("ours ended with %d, HTTP status %u, byte reports %lld of %lld bytes", rc,
                         dl.last_status(), static_cast<long long>(reported),
                         static_cast<long long>(ec ? -1 : static_cast<int64_t>(size)));
    r.ok = false;
  }
  return r;
}

// Two of ours on two threads, reporting to the same window.
Run OursPair(const std::string& url1, const fs::path& dir1, const std::string& url2, const fs::path& dir2) {
  const int64_t reported_before = g_reported.load();
  const double t0 = Now();
  Run a, b;
  std::thread t1([&] { a = Ours(url1, dir1, true, true); });
  std::thread t2([&] { b = Ours(url2, dir2, true, true); });
  t1.join();
  t2.join();
  Run r;
  r.seconds = Now() - t0;
  const int64_t reported = g_reported.load() - reported_before;
  std::error_code e1, e2;
  const auto s1 = fs::file_size(dir1 / fs::path(url1).filename(), e1), s2 = fs::file_size(dir2 / fs::path(url2).filename(), e2);
  const int64_t expected = e1 || e2 ? -1 : static_cast<int64_t>(s1 + s2);
  r.ok = a.ok && b.ok && reported == expected;
  r.why = a.why + (a.why.empty() || b.why.empty() ? "" : "; ") + b.why;
  if (reported != expected)
    r.why += text::Format("; byte reports %lld of %lld bytes", static_cast<long long>(reported),
                          static_cast<long long>(expected));
  return r;
}

// A driver mode's answer: its own timer, or why it failed.
int Answer(const Run& r) {
  if (r.ok)
    std::printf("ok %.6f s\n", r.seconds);
  else
    std::printf("FAILED %s\n", r.why.c_str());
  return r.ok ? 0 : 1;
}

volatile std::sig_atomic_t g_stop = 0;

int Serve(const fs::path& dir, uint64_t mib, uint16_t port) {
  MakeRandom(dir / "big.bin", mib << 20, 1);
  testing::LocalService service(dir, port);
  if (!service.running()) return 1;
  std::signal(SIGINT, [](int) { g_stop = 1; });
  std::signal(SIGTERM, [](int) { g_stop = 1; });
  std::printf("%s\n", service.Url("/big.bin").c_str());
  std::fflush(stdout);
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}

// A timed process of one side: the process's figures and its own timer.
struct Side {
  std::vector<double> wall, own, cpu;
  long peak_kib = 0;
  void Add(const bench::ChildRun& c, double own_seconds) {
    wall.push_back(c.wall);
    own.push_back(own_seconds);
    cpu.push_back(c.cpu);
    peak_kib = std::max(peak_kib, c.peak_kib);
  }
};

// Median of the rounds' ratios a[i] / b[i], with their least and largest.
struct RatioSpread {
  double median = 0, low = 0, high = 0;
};
RatioSpread Ratios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> r;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) r.push_back(b[i] > 0 ? a[i] / b[i] : 0);
  if (r.empty()) return {};
  return {Median(r), *std::min_element(r.begin(), r.end()), *std::max_element(r.begin(), r.end())};
}

std::string RatioText(const char* what, const Side& a, const Side& b) {
  const RatioSpread w = Ratios(a.wall, b.wall), o = Ratios(a.own, b.own), c = Ratios(a.cpu, b.cpu);
  return text::Format("  %-20s process x%.3f (rounds %.3f..%.3f)  own timer x%.3f (%.3f..%.3f)  cpu x%.3f\n", what,
                      w.median, w.low, w.high, o.median, o.low, o.high, c.median);
}

int RunBench(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve" && argc > 2)
    return Serve(argv[2], argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1024,
                 static_cast<uint16_t>(argc > 4 ? std::atoi(argv[4]) : 0));
  if (mode == "get" && argc > 3) return Answer(Ours(argv[2], argv[3], argc > 4 && std::string(argv[4]) == "--byte-report"));
  if (mode == "get-pair" && argc > 5) return Answer(OursPair(argv[2], argv[3], argv[4], argv[5]));

  uint64_t mib = velor::bench::ArgOr(argc, argv, 1, 1024);
  if (mib == 0) mib = 1024;
  const int rounds = std::max(1, static_cast<int>(velor::bench::ArgOr(argc, argv, 2, 5)));
  const fs::path root = velor::bench::MakeWorkFolder("bench");
  if (root.empty()) return 1;
  const bench::RemovedAtEnd cleanup{root};
  const fs::path served = root / "catalogue/big.bin", served2 = root / "catalogue/big2.bin";
  if (!MakeRandom(served, mib << 20, 1) || !MakeRandom(served2, mib << 20, 2)) {
    std::printf("cannot write the served files under %s\n", root.c_str());
    return 1;
  }
  fs::create_directories(root / "ours");
  testing::LocalService service(root / "catalogue", 0, 60);
  const std::string url = service.Url("/big.bin"), url2 = service.Url("/big2.bin");
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::printf("file of %llu MiB from %s, %d rounds, each run a process writing a new file, %s\n",
              static_cast<unsigned long long>(mib), url.c_str(), rounds, velor::bench::LoadText().c_str());

  // One process of a side; false (and why) when it failed or its file is wrong.
  std::string failure;
  auto run = [&](const char* who, std::vector<std::string> args, const char* own_tag,
                 std::vector<std::pair<fs::path, fs::path>> files, Side& side) {
    for (const auto& f : files) Fresh(f.second);
    const bench::ChildRun c = bench::RunChild(std::move(args), true);
    const double own = bench::NumberAfter(c.out, own_tag);
    std::string why;
    if (!c.ok() || own < 0)
      why = text::Format("exit code %d, said: %s", c.code, c.out.c_str());
    for (const auto& f : files)
      if (why.empty() && !bench::SameBytes(f.first, f.second)) why = f.second.string() + " differs from the served file";
    if (!why.empty()) {
      failure = text::Format("%s: %s (the service saw %zu requests for /big.bin, %zu for /big2.bin)", who, why.c_str(),
                             service.JournalFor("/big.bin").size(), service.JournalFor("/big2.bin").size());
      return false;
    }
    side.Add(c, own);
    return true;
  };
  const std::vector<std::string> curl = {"curl", "-s", "-S", "-f", "-w", "time %{time_total}\n"};
  auto with = [](std::vector<std::string> a, std::initializer_list<std::string> more) {
    a.insert(a.end(), more);
    return a;
  };
  Side report, plain, curl1, curl_synced;
  const fs::path ours_file = root / "ours" / "big.bin", curl_file = root / "curl.bin";
  for (int round = 0; round < rounds && failure.empty(); ++round) {
    bench::PinForRound(round);
    service.ClearJournal();
    auto run_report = [&] {
      return run("ours byte-report", {self, "get", url, (root / "ours").string(), "--byte-report"}, "ok ",
                 {{served, ours_file}}, report);
    };
    auto run_plain = [&] {
      return run("ours plain", {self, "get", url, (root / "ours").string()}, "ok ", {{served, ours_file}}, plain);
    };
    auto run_curl = [&] {
      if (!run("curl", with(curl, {"-o", curl_file.string(), url}), "time ", {{served, curl_file}}, curl1)) return false;
      // curl's file flushed as ours flushes its own: that file alone.
      const double synced = bench::FileSyncSeconds(curl_file);
      if (synced < 0) {
        failure = "sync -d of curl's file failed";
        return false;
      }
      curl_synced.wall.push_back(curl1.wall.back() + synced);
      curl_synced.own.push_back(curl1.own.back() + synced);
      curl_synced.cpu.push_back(curl1.cpu.back());
      curl_synced.peak_kib = curl1.peak_kib;  // sync -d's own is not curl's
      return true;
    };
    // The order turns every round (report, plain, curl; plain, curl,
    // report; curl, report, plain), so that no side always goes first or
    // always follows the same other; and every side starts after a sync of
    // its own, so that none runs while the last one's data is written back.
    const std::function<bool()> sides[3] = {run_report, run_plain, run_curl};
    bool ok = true;
    for (int i = 0; i < 3 && ok; ++i) {
      ::sync();
      ok = sides[(round + i) % 3]();
    }
    if (!ok) break;
    std::printf("round %d (process / own timer, s): ours byte-report %.3f / %.3f, ours plain %.3f / %.3f, curl %.3f / %.3f\n",
                round + 1, report.wall.back(), report.own.back(), plain.wall.back(), plain.own.back(),
                curl1.wall.back(), curl1.own.back());
    std::fflush(stdout);
  }
  if (!failure.empty()) {
    std::printf("a download failed: %s\n", failure.c_str());
    return 1;
  }
  const double mb = static_cast<double>(mib);
  auto line = [&](const char* what, const Side& s) {
    std::printf("  %-20s process %.3f s  own timer %.3f s (%.0f MiB/s)  cpu %.3f s  peak %ld KiB\n", what,
                Median(s.wall), Median(s.own), mb / Median(s.own), Median(s.cpu), s.peak_kib);
  };
  std::printf("medians of %d rounds, %s, file system %s:\n", rounds, velor::bench::LoadText().c_str(),
              bench::FileSystemOf(root).c_str());
  line("ours byte-report", report);
  line("ours plain", plain);
  line("curl -o", curl1);
  line("curl -o, sync -d", curl_synced);
  std::printf("ratios, median of the rounds' (least..largest):\n%s%s%s%s",
              RatioText("byte-report / curl", report, curl1).c_str(),
              RatioText("byte-report / c+sync", report, curl_synced).c_str(),
              RatioText("plain / curl", plain, curl1).c_str(), RatioText("byte-report / plain", report, plain).c_str());

  // Two at once: the time until both files are whole, from the start of the
  // side's first process.
  fs::create_directories(root / "pair" / "p1");
  fs::create_directories(root / "pair" / "p2");
  Side pair_ours, pair_curl, pair_curl_synced;
  const fs::path p1 = root / "pair" / "p1" / "big.bin", p2 = root / "pair" / "p2" / "big2.bin";
  const fs::path c1 = root / "pair" / "c1.bin", c2 = root / "pair" / "c2.bin";
  auto ours_pair = [&] {
    return run("ours two at once",
               {self, "get-pair", url, (root / "pair" / "p1").string(), url2, (root / "pair" / "p2").string()}, "ok ",
               {{served, p1}, {served2, p2}}, pair_ours);
  };
  auto curl_pair = [&] {
    Fresh(c1);
    Fresh(c2);
    const double t0 = Now();
    bench::Child a = bench::StartChild(with(curl, {"-o", c1.string(), url}), true);
    bench::Child b = bench::StartChild(with(curl, {"-o", c2.string(), url2}), true);
    bench::ChildRun ra = bench::EndChild(a), rb = bench::EndChild(b);
    const double wall = Now() - t0;
    if (!ra.ok() || !rb.ok() || !bench::SameBytes(served, c1) || !bench::SameBytes(served2, c2)) {
      failure = text::Format("two curl at once: exit codes %d and %d, or a file differs", ra.code, rb.code);
      return false;
    }
    bench::ChildRun both = ra;
    both.wall = wall;
    both.cpu = ra.cpu + rb.cpu;
    both.peak_kib = ra.peak_kib + rb.peak_kib;
    pair_curl.Add(both, std::max(bench::NumberAfter(ra.out, "time "), bench::NumberAfter(rb.out, "time ")));
    // Each file flushed alone, as ours flushes each of its two.
    const double synced = bench::Spawn({"sync", "-d", c1.string(), c2.string()});
    if (synced < 0) {
      failure = "sync -f of curl's files failed";
      return false;
    }
    both.wall += synced;
    pair_curl_synced.Add(both, pair_curl.own.back() + synced);
    return true;
  };
  for (int round = 0; round < rounds && failure.empty(); ++round) {
    bench::PinForRound(round);
    service.ClearJournal();
    // Each side after a sync of its own, the first alternating.
    auto synced = [](auto& side) {
      ::sync();
      return side();
    };
    if (!(round % 2 == 0 ? synced(ours_pair) && synced(curl_pair) : synced(curl_pair) && synced(ours_pair))) break;
  }
  if (!failure.empty()) {
    std::printf("a parallel download failed: %s\n", failure.c_str());
    return 1;
  }
  std::printf("two at once, medians of %d rounds, %s:\n", rounds, velor::bench::LoadText().c_str());
  line("ours get-pair", pair_ours);
  line("two curl -o", pair_curl);
  line("two curl -o, sync -d", pair_curl_synced);
  std::printf("%s%s", RatioText("ours / curl", pair_ours, pair_curl).c_str(),
              RatioText("ours / curl+sync", pair_ours, pair_curl_synced).c_str());
  std::printf("(a pair's peak: ours one process, curl the sum of two; its MiB/s counts one file)\n");
  return 0;
}

// wx's event loop on the main thread stands in for the upgrade page's: the
// benchmark runs on a thread of its own and reports to a window's target.
class BenchApp : public wxAppConsole {
 public:
  BenchApp(int count, char** args) : argc_(count), argv_(args) {}
  // No command-line parsing: the arguments are the benchmark's.
  bool OnInit() override { return true; }
  int OnRun() override {
    g_page = ui::WxMessageTarget::Create([](const platform::Message& m) -> platform::LRESULT {
      if (m.msg == WM_DOWNLOAD_TOTAL_PROGRESS) g_reported += m.lParam;
      return 0;
    });
    std::thread bench([this] {
      code_ = RunBench(argc_, argv_);
      std::fflush(stdout);
      CallAfter([this] { ExitMainLoop(); });
    });
    MainLoop();
    bench.join();
    g_page->Close();
    return code_;
  }

 private:
  int argc_;
  char** argv_;
  int code_ = 1;
};

}  // namespace

int main(int argc, char** argv) {
  wxApp::SetInstance(new BenchApp(argc, argv));
  return wxEntry(argc, argv);
}
