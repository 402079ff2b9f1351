// Download throughput of CFileDownloader against curl, run by hand.
//
//   velor-download-bench [size-MiB] [rounds]   one run: starts the local
//       service on a sparse file of that size (default 1024), then per round
//       (default 5): curl -o, our downloader without an owner, our downloader
//       in byte-report mode with an owner that counts the reports, in that
//       order on even rounds and the reverse on odd ones; every one writes a
//       new file (the last round's is removed before, untimed). Medians and
//       ratios to curl, with the machine's load.
//       Then two files at once, as the upgrade's two download jobs fetch them:
//       two `curl -o` started together against two of our downloaders in
//       byte-report mode on two threads, the first side alternating; medians.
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

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "common/platform/message_target.h"
#include "common/platform/text.h"
#include "common/service/FileDownloader.h"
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

bool MakeSparse(const fs::path& path, uint64_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).close();
  std::error_code ec;
  fs::resize_file(path, size, ec);
  return !ec;
}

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

Run Ours(const std::string& url, const fs::path& folder, bool byte_report,
         const testing::LocalService* service = nullptr) {
  std::atomic<int64_t> reported{0};
  std::atomic<int64_t> reports{0};
  std::shared_ptr<platform::LoopTarget> page;
  DownloadRequest req;
  req.url = url;
  req.target_folder = folder.string();
  if (byte_report) {
    page = std::make_shared<platform::LoopTarget>([&](const platform::Message& m) -> platform::LRESULT {
      if (m.msg == WM_DOWNLOAD_TOTAL_PROGRESS) {
        reported += m.lParam;
        ++reports;
      }
      return 0;
    });
    req.owner = page;
    req.byte_report = 1;
  }
  CFileDownloader dl;
  dl.SetRequest(&req);
  std::atomic<int32_t> stop{0}, pause{0};
  double t0 = Now();
  int32_t rc = dl.Download(&stop, &pause, 1);
  Run r;
  r.seconds = Now() - t0;
  r.ok = rc == kDownloadOk;
  r.peak_kib = PeakKiB();
  std::error_code ec;
  const auto size = fs::file_size(dl.target_path(), ec);
  const bool reports_match = !byte_report || (!ec && reported.load() == static_cast<int64_t>(size));
  if (!r.ok || !reports_match) {
    const std::string path = url.substr(url.find('/', url.find("//") + 2));
    r.why = text::Format("ours ended with %d, HTTP status %u, %zu requests for %s, byte reports %lld of %lld bytes",
                         rc, dl.last_status(), service ? service->JournalFor(path).size() : size_t{0},
                         path.c_str(), static_cast<long long>(reported.load()),
                         static_cast<long long>(ec ? -1 : static_cast<int64_t>(size)));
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

Run Curl(const std::string& url, const fs::path& out) {
  Run r;
  r.ok = true;
  const double t0 = Now();
  EndCurl(StartCurl(url, out), r);
  r.seconds = Now() - t0;
  return r;
}

// Two curl -o started together; the time until both have ended.
Run CurlPair(const std::string& url1, const std::string& url2, const fs::path& dir) {
  Run r;
  r.ok = true;
  const double t0 = Now();
  const pid_t a = StartCurl(url1, dir / "c1.bin");
  const pid_t b = StartCurl(url2, dir / "c2.bin");
  EndCurl(a, r);
  EndCurl(b, r);
  r.seconds = Now() - t0;
  return r;
}

// Two of our downloads on two threads.
Run OursPair(const std::string& url1, const std::string& url2, const fs::path& dir,
             const testing::LocalService& service) {
  fs::create_directories(dir / "p1");
  fs::create_directories(dir / "p2");
  Fresh(dir / "p1" / "big.bin");
  Fresh(dir / "p2" / "big2.bin");
  const double t0 = Now();
  Run a, b;
  std::thread t1([&] { a = Ours(url1, dir / "p1", true, &service); });
  std::thread t2([&] { b = Ours(url2, dir / "p2", true, &service); });
  t1.join();
  t2.join();
  Run r;
  r.seconds = Now() - t0;
  r.ok = a.ok && b.ok;
  r.why = a.why + (a.why.empty() || b.why.empty() ? "" : "; ") + b.why;
  return r;
}

volatile std::sig_atomic_t g_stop = 0;

int Serve(const fs::path& dir, uint64_t mib, uint16_t port) {
  MakeSparse(dir / "big.bin", mib << 20);
  testing::LocalService service(dir, port);
  if (!service.running()) return 1;
  std::signal(SIGINT, [](int) { g_stop = 1; });
  std::signal(SIGTERM, [](int) { g_stop = 1; });
  std::printf("%s\n", service.Url("/big.bin").c_str());
  std::fflush(stdout);
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve" && argc > 2)
    return Serve(argv[2], argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1024,
                 static_cast<uint16_t>(argc > 4 ? std::atoi(argv[4]) : 0));
  if (mode == "get" && argc > 3) {
    bool byte_report = argc > 4 && std::string(argv[4]) == "--byte-report";
    Run r = Ours(argv[2], argv[3], byte_report);
    std::printf("%s %.3f s, peak %ld KiB\n", r.ok ? "ok" : "FAILED", r.seconds, r.peak_kib);
    return r.ok ? 0 : 1;
  }

  uint64_t mib = velor::bench::ArgOr(argc, argv, 1, 1024);
  if (mib == 0) mib = 1024;
  const int rounds = std::max(1, static_cast<int>(velor::bench::ArgOr(argc, argv, 2, 5)));
  const fs::path root = velor::bench::MakeWorkFolder("bench");
  if (root.empty()) return 1;
  MakeSparse(root / "catalogue/big.bin", mib << 20);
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
    auto run_curl = [&] { c = Curl(url, root / "curl.bin"); };
    auto run_plain = [&] {
      Fresh(root / "ours" / "big.bin");
      p = Ours(url, root / "ours", false, &service);
    };
    auto run_report = [&] {
      Fresh(root / "ours" / "big.bin");
      b = Ours(url, root / "ours", true, &service);
    };
    // The first side alternates: curl first on even rounds, last on odd ones.
    if (round % 2 == 0) {
      run_curl();
      run_plain();
      run_report();
    } else {
      run_report();
      run_plain();
      run_curl();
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
    std::printf("round %d: curl %.3f s, ours %.3f s, ours byte-report %.3f s\n", round + 1, c.seconds, p.seconds,
                b.seconds);
  }
  double mb = static_cast<double>(mib);
  std::printf("median throughput: curl %.0f MiB/s, ours %.0f MiB/s, byte-report %.0f MiB/s; "
              "time ours/curl x%.3f, byte-report/curl x%.3f, %s\n",
              mb / Median(curl_s), mb / Median(plain_s), mb / Median(report_s), Median(plain_s) / Median(curl_s),
              Median(report_s) / Median(curl_s), velor::bench::LoadText().c_str());
  std::printf("peak memory: curl %ld KiB; this process (service included) %ld KiB before, %ld KiB after\n",
              curl_peak, before, PeakKiB());

  MakeSparse(root / "catalogue/big2.bin", mib << 20);
  const std::string url2 = service.Url("/big2.bin");
  fs::create_directories(root / "pair");
  std::string failure;
  double curl_pair = 0, ours_pair = 0;
  const bool pairs_ok = velor::bench::AlternateRounds(
      rounds,
      [&](int round) {
        service.ClearJournal();
        const Run o = OursPair(url, url2, root / "pair", service);
        if (!o.ok) failure = text::Format("round %d, ours: %s", round + 1, o.why.c_str());
        return o.ok ? o.seconds : -1.0;
      },
      [&](int round) {
        const Run c = CurlPair(url, url2, root / "pair");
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
