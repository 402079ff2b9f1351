// Unpacking a package with the archive kit against `unzip -q`, and copying the
// unpacked tree with the suite's file copy against `cp -r`, side by side in
// one run; run by hand.
//
//   velor-unpack-copy-bench [MiB] [rounds]
//       builds a ZIP of about that many MiB (default 500) in a temporary
//       folder: a few large map files, many small ones, half of the bytes
//       compressible; then per round: `unzip -q` into one folder, the install
//       jobs' unpack (UnpackPackage: 65,536-byte buffer, stop checks, the rate
//       counter, one install entry per archive entry) into another, `cp -r`
//       of the unpacked tree, and the install jobs' card copy of the same
//       entries (CopyToCard with a progress routine that counts the bytes);
//       medians, ratios, and our peak memory (which must not follow the
//       package size).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "common/service/ZipArchive.h"
#include "upgrader/jobs/FileDownloadProc.h"
#include "tests/support/zip_builder.h"

extern char **environ;

namespace fs = std::filesystem;
using namespace velor;

using velor::bench::Median;
using velor::bench::Now;
using velor::bench::Spawn;

namespace {

std::string Content(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  // Half random (like compressed map tiles), half text-like.
  for (size_t i = 0; i < n; ++i)
    s[i] = (i / 4096) % 2 ? static_cast<char>(rng() & 0xFF) : static_cast<char>('a' + rng() % 8);
  return s;
}

std::atomic<int32_t> g_stop{0}, g_open{0}, g_failed{0}, g_unpacking{0};
std::atomic<int64_t> g_rate{0};

upgrader::RunFlags Flags() {
  upgrader::RunFlags f;
  f.stop = &g_stop;
  f.message_open = &g_open;
  f.download_failed = &g_failed;
  f.unpacking = &g_unpacking;
  return f;
}

bool Unpack(const fs::path &package, const fs::path &out, _SETUPINFO_DN &item) {
  const upgrader::RunFlags flags = Flags();
  upgrader::UnpackContext ctx;
  ctx.flags = &flags;
  ctx.extract_folder = out.string();
  ctx.add_rate = [](uint64_t n) { g_rate += static_cast<int64_t>(n); };
  return upgrader::UnpackPackage(item, package.parent_path().string(), package.filename().string(), "'",
                                 ctx) == upgrader::kUnpackOk;
}

bool CopyEntries(const _SETUPINFO_DN &item, const fs::path &from, const fs::path &to) {
  const upgrader::RunFlags flags = Flags();
  upgrader::CopyContext ctx;
  ctx.flags = &flags;
  ctx.progress = [](uint64_t, uint64_t done, upgrader::JobRecord &rec) {
    g_rate += static_cast<int64_t>(done) - rec.reported;
    rec.reported = static_cast<int64_t>(done);
    return 0;
  };
  std::error_code ec;
  for (const _SETUPINFO_INST &e : item.install) {
    const fs::path src = e.SrcName;
    const fs::path target = to / fs::relative(src, from);
    upgrader::JobRecord rec;
    if (!e.SrcName.empty() && e.SrcName.back() == '/') {
      fs::create_directories(target, ec);
      continue;
    }
    fs::create_directories(target.parent_path(), ec);
    if (upgrader::CopyToCard(ctx, rec, src, target, 1) != upgrader::kCopyOk) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  const size_t mib = velor::bench::ArgOr(argc, argv, 1, 500);
  const int rounds = static_cast<int>(velor::bench::ArgOr(argc, argv, 2, 3));
  const fs::path base = velor::bench::MakeTempFolder("/var/tmp/velor-unpack-XXXXXX");
  if (base.empty()) return 1;
  const fs::path package = base / "package.zip";

  std::printf("building a package of about %zu MiB ...\n", mib);
  // Built in a child process: the generator holds the whole content, and our
  // peak memory below must be the unpack's and the copy's own.
  std::fflush(stdout);
  const pid_t builder = fork();
  if (builder == 0) {
    std::vector<testing::ZipEntry> entries;
    const size_t total = mib << 20;
    size_t made = 0;
    unsigned seed = 1;
    // A quarter in four large files, the rest in files of 64 KiB to 1 MiB.
    for (int i = 0; i < 4 && made < total; ++i) {
      const size_t n = total / 16;
      entries.push_back({"mapdata/big" + std::to_string(i) + ".dat", Content(n, seed++), 0, false});
      made += n;
    }
    while (made < total) {
      const size_t n = (64u << 10) + (seed * 7919u % (960u << 10));
      entries.push_back(
          {"mapdata/tiles/d" + std::to_string(seed / 100) + "/t" + std::to_string(seed) + ".bin",
           Content(n, seed), 0, false});
      ++seed;
      made += n;
    }
    if (!testing::BuildZip(package, entries)) {
      std::printf("could not build the package\n");
      _exit(1);
    }
    std::printf("%zu entries, %.1f MiB packed\n", entries.size(),
                static_cast<double>(fs::file_size(package)) / (1 << 20));
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(builder, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;

  std::vector<double> unzip_t, ours_t, cp_t, copy_t;
  _SETUPINFO_DN item;
  for (int r = 0; r < rounds; ++r) {
    std::error_code ec;
    for (const char *d : {"a", "b", "ca", "cb"}) fs::remove_all(base / d, ec);
    // The order alternates between rounds, so that neither side always pays
    // for the other's dirty pages being written back.
    auto run_unzip = [&] {
      unzip_t.push_back(
          Spawn({"unzip", "-q", "-o", package.string(), "-d", (base / "a").string()}));
    };
    auto run_ours = [&] {
      const double t0 = Now();
      item = _SETUPINFO_DN{};
      if (!Unpack(package, base / "b", item)) std::printf("our unpack failed\n");
      ours_t.push_back(Now() - t0);
    };
    auto run_cp = [&] {
      cp_t.push_back(Spawn({"cp", "-r", (base / "a").string(), (base / "ca").string()}));
    };
    auto run_copy = [&] {
      const double t0 = Now();
      if (!CopyEntries(item, base / "b", base / "cb")) std::printf("our copy failed\n");
      copy_t.push_back(Now() - t0);
    };
    if (r % 2 == 0) {
      run_unzip();
      run_ours();
      run_cp();
      run_copy();
    } else {
      run_ours();
      run_unzip();
      run_copy();
      run_cp();
    }
  }
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  const double u = Median(unzip_t), o = Median(ours_t), c = Median(cp_t), k = Median(copy_t);
  std::printf("median of %d rounds (s): unzip -q %.3f  ours %.3f  (x%.3f)\n", rounds, u, o,
              u > 0 ? o / u : 0);
  std::printf("                         cp -r    %.3f  ours %.3f  (x%.3f)\n", c, k,
              c > 0 ? k / c : 0);
  std::printf("our peak memory: %ld KiB (package %.0f MiB)\n", ru.ru_maxrss,
              static_cast<double>(fs::file_size(package)) / (1 << 20));
  std::error_code ec;
  fs::remove_all(base, ec);
  return 0;
}
