// Download throughput of CFileDownloader against curl, run by hand.
//
//   velor-download-bench [size-MiB]          one run: starts the local service on
//       a sparse file of that size (default 1024), then in turn: curl -o, our
//       downloader without an owner, our downloader in byte-report mode with an
//       owner that counts the reports; three rounds; medians and ratios to curl.
//       Then two files at once, as the upgrade's two download jobs fetch them:
//       two `curl -o` started together against two of our downloaders in
//       byte-report mode on two threads; medians of three rounds.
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

#include "common/platform/message_target.h"
#include "common/service/FileDownloader.h"
#include "tests/support/local_service.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace velor;

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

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
};

Run Ours(const std::string& url, const fs::path& folder, bool byte_report) {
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
  if (byte_report && r.ok) r.ok = reported.load() == static_cast<int64_t>(fs::file_size(dl.target_path()));
  if (!r.ok) std::fprintf(stderr, "download ended with %d\n", rc);
  return r;
}

Run Curl(const std::string& url, const fs::path& out) {
  std::string out_s = out.string();
  const char* argv[] = {"curl", "-s", "-o", out_s.c_str(), url.c_str(), nullptr};
  pid_t pid = 0;
  double t0 = Now();
  Run r;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return r;
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  r.seconds = Now() - t0;
  r.peak_kib = usage.ru_maxrss;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

// Two curl -o started together; the time until both have ended.
Run CurlPair(const std::string& url1, const std::string& url2, const fs::path& dir) {
  const double t0 = Now();
  std::vector<pid_t> pids;
  for (const auto& [url, name] : {std::pair{url1, "c1.bin"}, std::pair{url2, "c2.bin"}}) {
    const std::string out = (dir / name).string();
    const char* argv[] = {"curl", "-s", "-o", out.c_str(), url.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char* const*>(argv), environ) == 0)
      pids.push_back(pid);
  }
  Run r;
  r.ok = pids.size() == 2;
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    r.ok = r.ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  r.seconds = Now() - t0;
  return r;
}

// Two of our downloads on two threads.
Run OursPair(const std::string& url1, const std::string& url2, const fs::path& dir) {
  fs::create_directories(dir / "p1");
  fs::create_directories(dir / "p2");
  const double t0 = Now();
  Run a, b;
  std::thread t1([&] { a = Ours(url1, dir / "p1", true); });
  std::thread t2([&] { b = Ours(url2, dir / "p2", true); });
  t1.join();
  t2.join();
  Run r;
  r.seconds = Now() - t0;
  r.ok = a.ok && b.ok;
  return r;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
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

  uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  if (mib == 0) mib = 1024;
  char pattern[] = "/tmp/velor-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  fs::path root = pattern;
  MakeSparse(root / "catalogue/big.bin", mib << 20);
  fs::create_directories(root / "ours");
  testing::LocalService service(root / "catalogue");
  std::string url = service.Url("/big.bin");
  std::printf("file of %llu MiB from %s\n", static_cast<unsigned long long>(mib), url.c_str());

  std::vector<double> curl_s, plain_s, report_s;
  long curl_peak = 0;
  long before = PeakKiB();
  for (int round = 0; round < 3; ++round) {
    Run c = Curl(url, root / "curl.bin");
    Run p = Ours(url, root / "ours", false);
    Run b = Ours(url, root / "ours", true);
    if (!c.ok || !p.ok || !b.ok) {
      std::printf("a download failed (curl %d, ours %d, byte-report %d)\n", c.ok, p.ok, b.ok);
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
  std::printf("median throughput: curl %.0f MiB/s, ours %.0f MiB/s (%.3f of curl), byte-report %.0f MiB/s (%.3f)\n",
              mb / Median(curl_s), mb / Median(plain_s), Median(curl_s) / Median(plain_s), mb / Median(report_s),
              Median(curl_s) / Median(report_s));
  std::printf("peak memory: curl %ld KiB; this process (service included) %ld KiB before, %ld KiB after\n",
              curl_peak, before, PeakKiB());

  MakeSparse(root / "catalogue/big2.bin", mib << 20);
  const std::string url2 = service.Url("/big2.bin");
  std::vector<double> curl_pair, ours_pair;
  for (int round = 0; round < 3; ++round) {
    Run c = CurlPair(url, url2, root);
    Run o = OursPair(url, url2, root / "pair");
    if (!c.ok || !o.ok) {
      std::printf("a parallel download failed (curl %d, ours %d)\n", c.ok, o.ok);
      break;
    }
    curl_pair.push_back(c.seconds);
    ours_pair.push_back(o.seconds);
    std::printf("two at once, round %d: curl %.3f s, ours %.3f s\n", round + 1, c.seconds, o.seconds);
  }
  if (!curl_pair.empty())
    std::printf("two at once, median: curl %.3f s, ours %.3f s (ours/curl x%.3f)\n", Median(curl_pair),
                Median(ours_pair), Median(ours_pair) / Median(curl_pair));
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
