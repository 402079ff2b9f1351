// Download throughput of CFileDownloader against curl, run by hand.
//
//   velor-download-bench [size-MiB] [rounds]   one run: starts the local
//       service on a file of random bytes of that size (default 1024), then
//       per round (default 5): our downloader in byte-report mode, the
//       upgrade's mode, reporting to the message target of a window on wx's
//       event loop (this program's main thread, as the upgrade page's is),
//       our downloader without an owner (the plain mode), and curl -o, in
//       that order on even rounds and the reverse on odd ones; every one
//       writes a new file (the last round's is removed before, untimed) and
//       is compared byte for byte with the served file after its run, as the
//       owner's sum of byte reports is with its size. Medians and ratios to
//       curl, with the machine's load.
//       Then two files at once, as the upgrade's two download jobs fetch them:
//       two `curl -o` started together against two of our downloaders in
//       byte-report mode on two threads reporting to the same window's
//       target, the first side alternating; medians.
//       A failed download is told with its cause: curl's exit code, our
//       result code, the last HTTP status and the requests it took.
//       Work files lie under $TMPDIR (default /tmp). The service waits a
//       minute for a client that takes no bytes (curl blocked on a busy disk
//       does not resume a dropped answer, as ours does).
//   velor-download-bench serve DIR [size-MiB] [port]
//       only the service (for timing separate processes by hand)
//   velor-download-bench get URL FOLDER [--byte-report]
//       one download with our downloader (the counterpart of curl -o)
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
using velor::bench::Median;
using velor::bench::Now;

namespace {

// Peak resident memory of this process so far, in KiB.
long PeakKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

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
// the rounds, on the loop's thread.
std::shared_ptr<ui::WxMessageTarget> g_page;
std::atomic<int64_t> g_reported{0};
constexpr uint32_t kDrained = platform::WM_USER + 1;

struct Run {
  double seconds = 0;
  long peak_kib = 0;
  bool ok = false;
  std::string why;  // what ended a failed run
};

// Removes what a run left at path, untimed, so that every run writes a new file.
void Fresh(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// With `pair` another download reports to the page at the same time: its
// caller checks the sum of both.
Run Ours(const std::string& url, const fs::path& folder, bool byte_report, const fs::path& served,
         const testing::LocalService* service = nullptr, bool pair = false) {
  DownloadRequest req;
  req.url = url;
  req.target_folder = folder.string();
  if (byte_report) {
    req.owner = g_page;
    req.byte_report = 1;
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
  r.peak_kib = PeakKiB();
  // Untimed: the reports still queued reach the window, and the file is
  // compared with the served one.
  if (byte_report) g_page->Send(kDrained);
  const int64_t reported = g_reported.load() - reported_before;
  std::error_code ec;
  const auto size = fs::file_size(dl.target_path(), ec);
  const bool reports_match = !byte_report || pair || (!ec && reported == static_cast<int64_t>(size));
  const bool same = r.ok && (served.empty() || velor::bench::SameBytes(served, dl.target_path()));
  if (!r.ok || !reports_match || !same) {
    const std::string path = url.substr(url.find('/', url.find("//") + 2));
    r.why = text::Format("ours ended with %d, HTTP status %u, %zu requests for %s, byte reports %lld of %lld bytes%s",
                         rc, dl.last_status(), service ? service->JournalFor(path).size() : size_t{0},
                         path.c_str(), static_cast<long long>(reported),
                         static_cast<long long>(ec ? -1 : static_cast<int64_t>(size)),
                         r.ok && !same ? ", bytes differ from the served file" : "");
    r.ok = false;
  }
  return r;
}

// curl -o into a new file; its exit code tells why it failed.
pid_t StartCurl(const std::string& url, const fs::path& out) {
  Fresh(out);
  const std::string out_s = out.string();
  const char* argv[] = {"curl", "-s", "-o", out_s.c_str(), url.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return -1;
  return pid;
}

void EndCurl(pid_t pid, Run& r) {
  if (pid < 0) {
    r.ok = false;
    r.why += "curl did not start; ";
    return;
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  r.peak_kib = std::max(r.peak_kib, usage.ru_maxrss);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  r.ok = false;
  r.why += WIFEXITED(status) ? text::Format("curl exit code %d; ", WEXITSTATUS(status))
                             : text::Format("curl ended by signal %d; ", WTERMSIG(status));
}

// Untimed: a file curl wrote must hold the served bytes.
void CheckCurlFile(const fs::path& out, const fs::path& served, Run& r) {
  if (r.ok && !velor::bench::SameBytes(served, out)) {
    r.ok = false;
    r.why += "curl's file differs from the served one; ";
  }
}

Run Curl(const std::string& url, const fs::path& out, const fs::path& served) {
  Run r;
  r.ok = true;
  const double t0 = Now();
  EndCurl(StartCurl(url, out), r);
  r.seconds = Now() - t0;
  CheckCurlFile(out, served, r);
  return r;
}

// Two curl -o started together; the time until both have ended.
Run CurlPair(const std::string& url1, const std::string& url2, const fs::path& dir, const fs::path& served1,
             const fs::path& served2) {
  Run r;
  r.ok = true;
  const double t0 = Now();
  const pid_t a = StartCurl(url1, dir / "c1.bin");
  const pid_t b = StartCurl(url2, dir / "c2.bin");
  EndCurl(a, r);
  EndCurl(b, r);
  r.seconds = Now() - t0;
  CheckCurlFile(dir / "c1.bin", served1, r);
  CheckCurlFile(dir / "c2.bin", served2, r);
  return r;
}

// Two of our downloads on two threads.
Run OursPair(const std::string& url1, const std::string& url2, const fs::path& dir, const fs::path& served1,
             const fs::path& served2, const testing::LocalService& service) {
  fs::create_directories(dir / "p1");
  fs::create_directories(dir / "p2");
  Fresh(dir / "p1" / "big.bin");
  Fresh(dir / "p2" / "big2.bin");
  const int64_t reported_before = g_reported.load();
  const double t0 = Now();
  Run a, b;
  std::thread t1([&] { a = Ours(url1, dir / "p1", true, served1, &service, true); });
  std::thread t2([&] { b = Ours(url2, dir / "p2", true, served2, &service, true); });
  t1.join();
  t2.join();
  Run r;
  r.seconds = Now() - t0;
  const int64_t reported = g_reported.load() - reported_before;
  const int64_t expected = static_cast<int64_t>(fs::file_size(served1) + fs::file_size(served2));
  r.ok = a.ok && b.ok && reported == expected;
  r.why = a.why + (a.why.empty() || b.why.empty() ? "" : "; ") + b.why;
  if (reported != expected)
    r.why += text::Format("; byte reports %lld of %lld bytes", static_cast<long long>(reported),
                          static_cast<long long>(expected));
  return r;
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

int RunBench(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve" && argc > 2)
    return Serve(argv[2], argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1024,
                 static_cast<uint16_t>(argc > 4 ? std::atoi(argv[4]) : 0));
  if (mode == "get" && argc > 3) {
    bool byte_report = argc > 4 && std::string(argv[4]) == "--byte-report";
    Run r = Ours(argv[2], argv[3], byte_report, {});
    std::printf("%s %.3f s, peak %ld KiB\n", r.ok ? "ok" : "FAILED", r.seconds, r.peak_kib);
    return r.ok ? 0 : 1;
  }

  uint64_t mib = velor::bench::ArgOr(argc, argv, 1, 1024);
  if (mib == 0) mib = 1024;
  const int rounds = std::max(1, static_cast<int>(velor::bench::ArgOr(argc, argv, 2, 5)));
  const fs::path root = velor::bench::MakeWorkFolder("bench");
  if (root.empty()) return 1;
  const fs::path served = root / "catalogue/big.bin", served2 = root / "catalogue/big2.bin";
  if (!MakeRandom(served, mib << 20, 1) || !MakeRandom(served2, mib << 20, 2)) {
    std::printf("cannot write the served files under %s\n", root.c_str());
    return 1;
  }
  fs::create_directories(root / "ours");
  testing::LocalService service(root / "catalogue", 0, 60);
  std::string url = service.Url("/big.bin");
  std::printf("file of %llu MiB from %s, %d rounds, new target files for every run, %s\n",
              static_cast<unsigned long long>(mib), url.c_str(), rounds, velor::bench::LoadText().c_str());

  std::vector<double> curl_s, plain_s, report_s;
  long curl_peak = 0;
  long before = PeakKiB();
  for (int round = 0; round < rounds; ++round) {
    service.ClearJournal();
    Run c, p, b;
    auto run_curl = [&] { c = Curl(url, root / "curl.bin", served); };
    auto run_plain = [&] {
      Fresh(root / "ours" / "big.bin");
      p = Ours(url, root / "ours", false, served, &service);
    };
    auto run_report = [&] {
      Fresh(root / "ours" / "big.bin");
      b = Ours(url, root / "ours", true, served, &service);
    };
    // The first side alternates: ours in the upgrade's mode first on even
    // rounds, curl first on odd ones.
    if (round % 2 == 0) {
      run_report();
      run_plain();
      run_curl();
    } else {
      run_curl();
      run_plain();
      run_report();
    }
    if (!c.ok || !p.ok || !b.ok) {
      std::printf("a download failed (curl %d, ours %d, byte-report %d): %s%s %s\n", c.ok, p.ok, b.ok,
                  c.why.c_str(), p.why.c_str(), b.why.c_str());
      fs::remove_all(root);
      return 1;
    }
    curl_s.push_back(c.seconds);
    plain_s.push_back(p.seconds);
    report_s.push_back(b.seconds);
    curl_peak = std::max(curl_peak, c.peak_kib);
    std::printf("round %d: ours byte-report %.3f s, ours plain %.3f s, curl %.3f s\n", round + 1, b.seconds,
                p.seconds, c.seconds);
  }
  double mb = static_cast<double>(mib);
  std::printf("median throughput: byte-report (the upgrade's mode) %.0f MiB/s, plain %.0f MiB/s, curl %.0f MiB/s; "
              "time byte-report/curl x%.3f, plain/curl x%.3f, byte-report/plain x%.3f, %s\n",
              mb / Median(report_s), mb / Median(plain_s), mb / Median(curl_s), Median(report_s) / Median(curl_s),
              Median(plain_s) / Median(curl_s), Median(report_s) / Median(plain_s), velor::bench::LoadText().c_str());
  std::printf("peak memory: curl %ld KiB; this process (service included) %ld KiB before, %ld KiB after\n",
              curl_peak, before, PeakKiB());

  const std::string url2 = service.Url("/big2.bin");
  fs::create_directories(root / "pair");
  std::string failure;
  double curl_pair = 0, ours_pair = 0;
  const bool pairs_ok = velor::bench::AlternateRounds(
      rounds,
      [&](int round) {
        service.ClearJournal();
        const Run o = OursPair(url, url2, root / "pair", served, served2, service);
        if (!o.ok) failure = text::Format("round %d, ours: %s", round + 1, o.why.c_str());
        return o.ok ? o.seconds : -1.0;
      },
      [&](int round) {
        const Run c = CurlPair(url, url2, root / "pair", served, served2);
        if (!c.ok) failure = text::Format("round %d, %s", round + 1, c.why.c_str());
        return c.ok ? c.seconds : -1.0;
      },
      &ours_pair, &curl_pair);
  if (!pairs_ok)
    std::printf("a parallel download failed: %s\n", failure.c_str());
  else
    std::printf("two at once, median of %d: curl %.3f s, ours %.3f s (ours/curl x%.3f), %s\n", rounds,
                curl_pair, ours_pair, ours_pair / curl_pair, velor::bench::LoadText().c_str());
  std::error_code ec;
  fs::remove_all(root, ec);
  return pairs_ok ? 0 : 1;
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
