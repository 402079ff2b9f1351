// Our FAT32 layout writer against mkfs.fat on the same sparse image: wall
// time and the number of write calls each makes. Run by hand:
//   build/bin/diskprep_fat32_bench [image-folder] [GiB]
// The image (default 32 GiB, sparse) is made afresh for every run. mkfs.fat's
// write calls are counted with strace when it is installed.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/platform/blockdev.h"
#include "common/platform/clock.h"
#include "diskprep/CardDisk.h"
#include "diskprep/SD_Manager.h"

namespace fs = std::filesystem;
using namespace velor;
using namespace velor::diskprep;

namespace {

class CountingDisk : public ForwardingDiskHandle {
 public:
  CountingDisk(std::unique_ptr<DiskHandle> inner, uint64_t* writes)
      : ForwardingDiskHandle(std::move(inner)), writes_(writes) {}
  bool WriteAt(uint64_t o, const void* b, uint64_t n) override {
    ++*writes_;
    return ForwardingDiskHandle::WriteAt(o, b, n);
  }
  bool ZeroAt(uint64_t o, uint64_t n) override {
    *writes_ += (n + (1 << 20) - 1) >> 20;  // counted as the device's zero writes of 1 MiB
    return ForwardingDiskHandle::ZeroAt(o, n);
  }

 private:
  uint64_t* writes_;
};

// The image stands for a removable disk "sdz" of a private sysfs, so that
// the writer runs its whole low-level format on it.
void StandIn(const fs::path& folder, const fs::path& image) {
  fs::create_directories(folder / "sys" / "block" / "sdz");
  std::ofstream(folder / "sys" / "block" / "sdz" / "removable") << "1\n";
  std::ofstream(folder / "mountinfo");
  std::ofstream(folder / "swaps") << "Filename\tType\tSize\tUsed\tPriority\n";
  platform::BlockTables t;
  t.mountinfo = folder / "mountinfo";
  t.swaps = folder / "swaps";
  t.sysfs = folder / "sys";
  t.images["sdz"] = image;
  platform::SetBlockTablesForTesting(t);
}

void Fresh(const fs::path& image, uint64_t bytes) {
  fs::remove(image);
  { std::ofstream(image, std::ios::binary); }
  fs::resize_file(image, bytes);
}

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Row {
  std::string name;
  double seconds;
  long long writes;  // -1 when not counted
};

Row Ours(const fs::path& image, uint64_t bytes) {
  Fresh(image, bytes);
  uint64_t writes = 0;
  SetDiskHandleWrapperForTesting([&writes](std::unique_ptr<DiskHandle> h) -> std::unique_ptr<DiskHandle> {
    return std::make_unique<CountingDisk>(std::move(h), &writes);
  });
  platform::ManualClock clock;  // the format's deliberate 100 ms pause is not work
  platform::SetClockForTesting(&clock);
  const auto t0 = std::chrono::steady_clock::now();
  CSD_Manager m;
  const int code = m.LowLevelFormat(image.string());
  const double s = Seconds(t0);
  platform::SetClockForTesting(nullptr);
  SetDiskHandleWrapperForTesting(nullptr);
  if (code != kResultOk) {
    std::fprintf(stderr, "low-level format failed with %d\n", code);
    std::exit(1);
  }
  return {"ours: LowLevelFormat (8 sectors/cluster, F=" + std::to_string(m.FirstLayout().fat_size) + ")", s,
          static_cast<long long>(writes)};
}

// mkfs.fat's time is taken without strace; a second run under strace counts
// its write calls.
Row Mkfs(const fs::path& image, uint64_t bytes, const std::vector<std::string>& extra, const std::string& name) {
  const auto mkfs = FindProgram("mkfs.fat");
  if (!mkfs) {
    std::fprintf(stderr, "mkfs.fat missing\n");
    std::exit(1);
  }
  std::vector<std::string> cmd{mkfs->string(), "-F", "32"};
  cmd.insert(cmd.end(), extra.begin(), extra.end());
  cmd.push_back(image.string());

  Fresh(image, bytes);
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = RunProgram(cmd, nullptr);
  if (auto dev = platform::BlockDevice::Open(image, false)) dev->Flush();
  const double s = Seconds(t0);
  if (rc != 0) {
    std::fprintf(stderr, "mkfs.fat failed\n");
    std::exit(1);
  }

  long long writes = -1;
  if (const auto strace = FindProgram("strace")) {
    Fresh(image, bytes);
    const fs::path trace = image.parent_path() / "strace.txt";
    std::vector<std::string> traced{strace->string(), "-f", "-c", "-e",
                                    "trace=write,pwrite64,writev,pwritev,pwritev2", "-o", trace.string()};
    traced.insert(traced.end(), cmd.begin(), cmd.end());
    RunProgram(traced, nullptr);
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
      char word[64];
      long long calls = 0;
      double a = 0, b = 0;
      // "100.00    0.123456       1    130870           total"
      if (line.find("total") != std::string::npos &&
          std::sscanf(line.c_str(), "%63s %lf %lld %lld", word, &a, reinterpret_cast<long long*>(&b), &calls) == 4)
        writes = calls;
    }
    fs::remove(trace);
  }
  return {name, s, writes};
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  const uint64_t gib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 32;
  const fs::path work = folder / "diskprep-bench";
  fs::create_directories(work);
  const fs::path image = work / "card.img";
  StandIn(work, image);
  const uint64_t bytes = gib << 30;
  std::vector<Row> rows;
  for (int round = 0; round < 3; ++round) {
    rows.push_back(Ours(image, bytes));
    rows.push_back(Mkfs(image, bytes, {}, "mkfs.fat -F 32 (its own cluster size)"));
    rows.push_back(Mkfs(image, bytes, {"-s", "8"}, "mkfs.fat -F 32 -s 8"));
  }
  fs::remove_all(work);
  std::printf("%llu GiB sparse image in %s (strace %s)\n",
              static_cast<unsigned long long>(gib), folder.c_str(),
              FindProgram("strace") ? "counts mkfs.fat's writes" : "missing: no counts for mkfs.fat");
  std::printf("%-48s %10s %12s\n", "writer", "seconds", "write calls");
  for (const auto& r : rows) std::printf("%-48s %10.3f %12lld\n", r.name.c_str(), r.seconds, r.writes);
  return 0;
}
