// Our FAT32 layout writer against mkfs.fat on the same image: wall time, peak
// memory and the number of write calls each makes. Run by hand:
//   build/bin/diskprep_fat32_bench [GiB] [rounds] [image-folder|-] [--second-writer]
// The image (default 32 GiB) is made afresh for every run, in a work folder
// in the bench folder (bench_util.h: BenchRoot) unless a folder is given, in two states: allocated whole (not
// sparse, read as zeroes), and written whole with other bytes, as a card
// that was in use (the writers' zeroing then meets blocks that hold data).
// A card reader has no write-zeroes command: the kernel writes zero blocks
// for it, as mkfs.fat writes its own. So our zeroing is written as zero
// blocks here as well, rather than punched as holes in the image, which would
// hide what a real card pays. Both sides are processes started the same way
// (velor-bench-child): mkfs.fat, and this program started again to run our
// low-level format alone (`--side format`), as the user waits for it, its
// pause between the steps included; each is followed by a flush of the image
// in its time (ours has flushed already, and mkfs.fat its own writes). With
// --second-writer another process of this program writes a file beside the
// image all along, as heavy as `dd if=/dev/zero bs=1M count=2048
// conv=fsync` run again and again: 1 MiB blocks into a new file of 2 GiB,
// flushed once at its end (the page cache's dirty limit, not the writer,
// bounds what waits to be written), as a download or a copy does on a disk
// a card shares with others. After every run,
// outside its time, the
// file systems it left are checked as hard for both: fsck.fat -n (ours: each
// partition, with only the complaint about its label allowed) and mtools
// writing and reading back a folder and a file. The side that runs first alternates
// between rounds, both sides of a round on one processor (PinForRound), the
// next one each round. The header says whether another program wrote to the
// disk before the run (the disk's own counters over a second), and every
// ratio line the load and the disk's writes by others; medians are printed with the machine's load. mkfs.fat's
// write calls are counted with strace (one extra run) when it is installed.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "common/platform/blockdev.h"
#include "common/platform/clock.h"
#include "diskprep/CardDisk.h"
#include "diskprep/SD_Manager.h"

extern char** environ;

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
  // Zero blocks of 1 MiB, as the kernel writes them for a card reader.
  bool ZeroAt(uint64_t o, uint64_t n) override {
    static const std::vector<char> zeros(1 << 20, 0);
    while (n > 0) {
      const uint64_t len = std::min<uint64_t>(n, zeros.size());
      if (!WriteAt(o, zeros.data(), len)) return false;
      o += len;
      n -= len;
    }
    return true;
  }

 private:
  uint64_t* writes_;
};

// The image stands for a removable disk "sdz" of a private sysfs, so that
// the writer runs its whole low-level format on it.
// The files are made once by the bench; our side's process only reads them.
void StandIn(const fs::path& folder, const fs::path& image, bool make_files) {
  if (make_files) {
    fs::create_directories(folder / "sys" / "block" / "sdz");
    std::ofstream(folder / "sys" / "block" / "sdz" / "removable") << "1\n";
    std::ofstream(folder / "mountinfo");
    std::ofstream(folder / "swaps") << "Filename\tType\tSize\tUsed\tPriority\n";
  }
  platform::BlockTables t;
  t.mountinfo = folder / "mountinfo";
  t.swaps = folder / "swaps";
  t.sysfs = folder / "sys";
  t.images["sdz"] = image;
  platform::SetBlockTablesForTesting(t);
}

// A new image, its blocks allocated (unwritten extents read as zeroes), or
// written whole with other bytes: the same state for both writers, none of
// them writing into holes.
bool g_written = false;

void Fresh(const fs::path& image, uint64_t bytes) {
  fs::remove(image);
  const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = fd >= 0 && ::fallocate(fd, 0, 0, static_cast<off_t>(bytes)) == 0;
  if (ok && g_written) {
    const std::vector<char> used(1 << 20, static_cast<char>(0xA5));
    for (uint64_t at = 0; ok && at < bytes; at += used.size())
      ok = ::pwrite(fd, used.data(), std::min<uint64_t>(used.size(), bytes - at), static_cast<off_t>(at)) > 0;
  }
  if (!ok) {
    std::fprintf(stderr, "cannot make the image %s\n", image.c_str());
    std::exit(1);
  }
  ::fsync(fd);
  ::close(fd);
}

// A check's failure ends the bench: a figure for a writer whose file system
// is wrong is no figure.
[[noreturn]] void Fail(const char* who, const std::string& what, const std::vector<std::string>& said = {}) {
  std::fprintf(stderr, "the file system %s left fails its check: %s\n", who, what.c_str());
  for (const std::string& line : said) std::fprintf(stderr, "  %s\n", line.c_str());
  std::exit(1);
}

std::vector<std::string> g_said;  // the last checking program's lines

int Run(const std::vector<std::string>& argv) {
  g_said.clear();
  return RunProgram(argv, [](const std::string& line) { g_said.push_back(line); });
}

std::string Tool(const char* name) {
  const auto p = FindProgram(name);
  if (!p) {
    std::fprintf(stderr, "%s missing: the file systems cannot be checked\n", name);
    std::exit(1);
  }
  return p->string();
}

uint32_t Le(const unsigned char* b, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[i];
  return v;
}

// fsck.fat takes no offset: the file system at `start` (bytes) of `length`
// is laid into a file of its own, sparse past its boot area, FATs and first
// clusters (fsck.fat -n reads no free cluster, so holes read as zeroes stand
// for them).
fs::path FileSystemAlone(const fs::path& image, uint64_t start, uint64_t length, const char* who) {
  const fs::path alone = image.parent_path() / "alone.img";
  const int in = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  unsigned char boot[512];
  if (in < 0 || ::pread(in, boot, sizeof boot, static_cast<off_t>(start)) != static_cast<ssize_t>(sizeof boot))
    Fail(who, "its boot sector cannot be read");
  const uint64_t sector = Le(boot + 11, 2), per_cluster = boot[13], reserved = Le(boot + 14, 2), fats = boot[16],
                 fat_sectors = Le(boot + 36, 4);
  if (sector == 0 || per_cluster == 0 || fats == 0 || fat_sectors == 0) Fail(who, "its boot sector is no FAT32's");
  const uint64_t head = std::min<uint64_t>(length, (reserved + fats * fat_sectors) * sector + (16u << 20));
  const int out = ::open(alone.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = out >= 0 && ::ftruncate(out, static_cast<off_t>(length)) == 0;
  std::vector<char> buf(1 << 20);
  for (uint64_t at = 0; ok && at < head;) {
    const ssize_t n = ::pread(in, buf.data(), std::min<uint64_t>(buf.size(), head - at), static_cast<off_t>(start + at));
    ok = n > 0 && ::pwrite(out, buf.data(), static_cast<size_t>(n), static_cast<off_t>(at)) == n;
    at += n > 0 ? static_cast<uint64_t>(n) : 0;
  }
  ::close(in);
  if (out >= 0) ::close(out);
  if (!ok) Fail(who, "its file system cannot be copied out for fsck.fat");
  return alone;
}

// fsck.fat -n: clean, or (for ours) with no complaint but the label's: our
// writer puts the card's label in the boot sector alone, as the card's own
// format does, and fsck.fat asks for it in the root folder too.
void Fsck(const fs::path& file, const char* who, bool label_complaint_allowed) {
  const int rc = Run({Tool("fsck.fat"), "-n", file.string()});
  if (rc == 0) return;
  bool only_label = label_complaint_allowed && rc == 1;
  // fsck.fat's lines: its version, the complaints, and its summary
  // ("<file>: <n> files, <used>/<total> clusters").
  for (size_t i = 1; only_label && i < g_said.size(); ++i) {
    const std::string& line = g_said[i];
    std::string lower = line;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool summary = line.rfind(file.string() + ":", 0) == 0 && line.find(" clusters") != std::string::npos;
    const bool about_label = lower.find("label") != std::string::npos || lower.find("leaving filesystem") != std::string::npos ||
                             lower.find("auto-correcting") != std::string::npos || line.empty() || line[0] == ' ';
    if (!summary && !about_label) only_label = false;
  }
  if (!only_label) Fail(who, "fsck.fat -n ended with " + std::to_string(rc), g_said);
  // What was let through, once per run.
  static bool told = false;
  if (told) return;
  told = true;
  std::printf("fsck.fat -n on %s's partition: only the label complaint:\n", who);
  for (size_t i = 1; i < g_said.size(); ++i) std::printf("  %s\n", g_said[i].c_str());
}

// mtools reads and writes the file system in place: its root folder is
// listed, a folder and a file of 1 MiB and a bit are written into it and
// read back byte for byte.
void Mtools(const fs::path& image, uint64_t start, const char* who) {
  const std::string at = image.string() + (start ? "@@" + std::to_string(start) : "");
  const fs::path put = image.parent_path() / "put.bin", got = image.parent_path() / "got.bin";
  {
    std::ofstream out(put, std::ios::binary);
    for (uint32_t i = 0; i < (1u << 20) + 4097; ++i) out.put(static_cast<char>(i * 2654435761u >> 24));
  }
  fs::remove(got);
  if (Run({Tool("mdir"), "-i", at, "::/"}) != 0) Fail(who, "mdir cannot list its root", g_said);
  if (Run({Tool("mmd"), "-i", at, "::/CHECK"}) != 0) Fail(who, "mmd cannot make a folder", g_said);
  if (Run({Tool("mcopy"), "-i", at, put.string(), "::/CHECK/PUT.BIN"}) != 0) Fail(who, "mcopy cannot write", g_said);
  if (Run({Tool("mcopy"), "-i", at, "::/CHECK/PUT.BIN", got.string()}) != 0) Fail(who, "mcopy cannot read", g_said);
  if (!velor::bench::SameBytes(put, got)) Fail(who, "the file mtools wrote reads back other bytes");
  fs::remove(put);
  fs::remove(got);
}

// Untimed: the file system a writer left must be sound. mkfs.fat's, made on
// the whole image: fsck.fat -n clean, and mtools reads and writes it. Ours
// lies in the card's partitions (the MBR's FAT32 entries): each is checked
// as hard, fsck.fat's label complaint alone allowed, and fsck.fat runs again
// after mtools wrote into it.
void Check(const fs::path& image, const char* who, bool partitioned) {
  if (!partitioned) {
    Mtools(image, 0, who);
    Fsck(image, who, false);
    return;
  }
  unsigned char mbr[512];
  std::ifstream in(image, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(mbr), sizeof mbr) || mbr[510] != 0x55 || mbr[511] != 0xAA)
    Fail(who, "its MBR cannot be read");
  int checked = 0;
  for (int i = 0; i < 4; ++i) {
    const unsigned char* e = mbr + 446 + 16 * i;
    if (e[4] != 0x0B && e[4] != 0x0C) continue;
    const uint64_t start = uint64_t{Le(e + 8, 4)} * 512, length = uint64_t{Le(e + 12, 4)} * 512;
    Fsck(FileSystemAlone(image, start, length, who), who, true);
    Mtools(image, start, who);
    Fsck(FileSystemAlone(image, start, length, who), who, true);
    ++checked;
  }
  fs::remove(image.parent_path() / "alone.img");
  if (checked == 0) Fail(who, "its MBR lists no FAT32 partition");
}

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Row {
  std::string name;
  double seconds;    // the process, and the flush of the image after it
  long long writes;  // -1 when not counted
  long peak_kib;     // the side's own peak resident memory
  double inside;     // ours: the format timed within its process; mkfs.fat: seconds less its bare start
};

// Our side as its own process: the low-level format of the stand-in disk,
// its write calls counted; prints "<writes> <F> <seconds of the format>".
int FormatSide(const fs::path& folder, const fs::path& image) {
  StandIn(folder, image, false);
  uint64_t writes = 0;
  SetDiskHandleWrapperForTesting([&writes](std::unique_ptr<DiskHandle> h) -> std::unique_ptr<DiskHandle> {
    return std::make_unique<CountingDisk>(std::move(h), &writes);
  });
  const auto t0 = std::chrono::steady_clock::now();
  CSD_Manager m;
  const int code = m.LowLevelFormat(image.string());
  const double s = Seconds(t0);
  if (code != kResultOk) {
    std::fprintf(stderr, "low-level format failed with %d\n", code);
    return 1;
  }
  std::printf("%llu %u %.6f\n", static_cast<unsigned long long>(writes), m.FirstLayout().fat_size, s);
  return 0;
}

// The second writer, until it is stopped: a file of 2 GiB written anew in
// 1 MiB blocks and flushed once at its end, again and again (what `dd
// conv=fsync` does; one that flushed every 64 MiB kept far less waiting to
// be written than dd does, and weighed on the format less than dd).
int WriterSide(const fs::path& file) {
  const std::vector<char> block(1 << 20, static_cast<char>(0x3C));
  for (;;) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    for (int n = 0; n < 2048; ++n)
      if (::write(fd, block.data(), block.size()) < 0) return 1;
    ::fsync(fd);
    ::close(fd);
  }
}

// Seconds of a side run through velor-bench-child, then the image flushed
// alike for both; exits on a failure.
velor::bench::ChildRun Timed(const std::vector<std::string>& argv, const fs::path& image, const char* who,
                              double* seconds) {
  const velor::bench::ChildRun r = velor::bench::RunChild(argv, true);
  const auto t0 = std::chrono::steady_clock::now();
  // fsync, as mkfs.fat flushes its own writes: the image file's times go to
  // the disk's journal as well, which our flushes (fdatasync, all a device
  // needs) leave for this one.
  if (const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  if (!r.ok()) {
    std::fprintf(stderr, "%s failed (%d)\n", who, r.code);
    std::exit(1);
  }
  *seconds = r.wall + Seconds(t0);
  return r;
}

Row Ours(const fs::path& folder, const fs::path& image, uint64_t bytes) {
  Fresh(image, bytes);
  double s = 0;
  const auto r = Timed({velor::bench::SelfProgram(), "--side", "format", folder.string(), image.string()}, image,
                       "our low-level format", &s);
  unsigned long long writes = 0;
  unsigned fat = 0;
  double inside = -1;
  std::sscanf(r.out.c_str(), "%llu %u %lf", &writes, &fat, &inside);
  Check(image, "ours", true);
  return {"ours: LowLevelFormat (8 sectors/cluster, F=" + std::to_string(fat) + ")", s,
          static_cast<long long>(writes), r.peak_kib, inside};
}

// mkfs.fat's time is taken without strace; a second run under strace counts
// its write calls.
Row Mkfs(const fs::path& image, uint64_t bytes, const std::vector<std::string>& extra, const std::string& name,
         bool count_writes) {
  const auto mkfs = FindProgram("mkfs.fat");
  if (!mkfs) {
    std::fprintf(stderr, "mkfs.fat missing\n");
    std::exit(1);
  }
  std::vector<std::string> cmd{mkfs->string(), "-F", "32"};
  cmd.insert(cmd.end(), extra.begin(), extra.end());
  cmd.push_back(image.string());

  Fresh(image, bytes);
  double s = 0;
  const auto r = Timed(cmd, image, "mkfs.fat", &s);
  Check(image, "mkfs.fat", false);

  long long writes = -1;
  const auto strace = count_writes ? FindProgram("strace") : std::nullopt;
  if (strace) {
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
  // Less its bare start (a run that prints its usage), timed beside it.
  const double inside = velor::bench::LessStart(velor::bench::Timing{s, 0, 0}, {mkfs->string(), "--help"}).wall;
  return {name, s, writes, r.peak_kib, inside};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--side" && std::string(argv[2]) == "format")
    return FormatSide(argv[3], argv[4]);
  if (argc == 4 && std::string(argv[1]) == "--side" && std::string(argv[2]) == "writer") return WriterSide(argv[3]);
  // The flags, then the numbers in their places.
  bool second_writer = false, written_only = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--second-writer")
      second_writer = true;
    else if (a == "--written-only")
      written_only = true;
    else
      args.push_back(argv[i]);
  }
  argc = static_cast<int>(args.size());
  argv = args.data();
  const uint64_t gib = velor::bench::ArgOr(argc, argv, 1, 32);
  const int rounds = static_cast<int>(velor::bench::ArgOr(argc, argv, 2, 5));
  const bool folder_given = argc > 3 && std::string(argv[3]) != "-";
  const fs::path work =
      folder_given ? fs::path(argv[3]) / "diskprep-bench" : fs::path(velor::bench::MakeWorkFolder("fat32"));
  if (work.empty()) return 1;
  fs::create_directories(work);
  const velor::bench::RemovedAtEnd removed{work};
  const fs::path image = work / "card.img";
  StandIn(work, image, true);
  const uint64_t bytes = gib << 30;
  // What the disk does before our own writer starts: another program's
  // writer (a loop of dd, a neighbour's copy) weighs on both sides as ours
  // does, and the header says so rather than "no other writer".
  const double others = velor::bench::DiskWriteRate(work.string());
  // Started straight (not through velor-bench-child, which would outlive
  // being stopped): its times are nobody's figure.
  pid_t writer = -1;
  if (second_writer) {
    const std::string self = velor::bench::SelfProgram(), other = (work / "other.bin").string();
    const char* wargv[] = {self.c_str(), "--side", "writer", other.c_str(), nullptr};
    if (::posix_spawn(&writer, self.c_str(), nullptr, nullptr, const_cast<char**>(wargv), environ) != 0) {
      std::fprintf(stderr, "cannot start the second writer\n");
      return 1;
    }
  }
  std::string writers = second_writer ? "a second writer of this bench on the same disk" : "no second writer of this bench";
  if (others >= velor::bench::kOtherWriterMibPerSecond)
    writers += ", and another program writing to the disk (" + std::to_string(static_cast<int>(others)) +
               " MiB/s before the run): the figures are beside it";
  else if (others >= 0 && !second_writer)
    writers += " and none other (the disk wrote " + std::to_string(static_cast<int>(others)) + " MiB/s before the run)";
  std::printf("%llu GiB image in %s; zeroing written by both (strace %s); %s\n",
              static_cast<unsigned long long>(gib), work.parent_path().c_str(),
              FindProgram("strace") ? "counts mkfs.fat's writes" : "missing: no counts for mkfs.fat", writers.c_str());
  std::printf("%-56s %10s %12s %10s\n", "writer (median of rounds)", "seconds", "write calls", "peak KiB");
  for (const bool written : {false, true}) {
    if (written_only && !written) continue;
    g_written = written;
    Row ours{}, mkfs{};
    double ours_median = 0, mkfs_median = 0;
    std::vector<long> ours_peak, mkfs_peak;
    std::vector<double> ours_inside, mkfs_inside;
    const bool ok = velor::bench::AlternateRounds(
        rounds,
        [&](int round) {
          velor::bench::PinForRound(round);
          ours = Ours(work, image, bytes);
          ours_peak.push_back(ours.peak_kib);
          ours_inside.push_back(ours.inside);
          return ours.seconds;
        },
        [&](int round) {
          velor::bench::PinForRound(round);
          mkfs = Mkfs(image, bytes, {"-s", "8"}, "mkfs.fat -F 32 -s 8", false);
          mkfs_peak.push_back(mkfs.peak_kib);
          mkfs_inside.push_back(mkfs.inside);
          return mkfs.seconds;
        },
        &ours_median, &mkfs_median);
    if (!ok) return 1;
    const Row counted = Mkfs(image, bytes, {"-s", "8"}, "mkfs.fat -F 32 -s 8", true);
    std::printf("%s image:\n", written ? "written" : "allocated");
    std::printf("%-56s %10.3f %12lld %10ld\n", ours.name.c_str(), ours_median, ours.writes,
                *std::max_element(ours_peak.begin(), ours_peak.end()));
    std::printf("%-56s %10.3f %12lld %10ld\n", counted.name.c_str(), mkfs_median, counted.writes,
                *std::max_element(mkfs_peak.begin(), mkfs_peak.end()));
    if (!written) {
      const Row own = Mkfs(image, bytes, {}, "mkfs.fat -F 32 (its own cluster size, once)", false);
      std::printf("%-56s %10.3f %12s %10ld\n", own.name.c_str(), own.seconds, "", own.peak_kib);
    }
    const double oi = velor::bench::Median(ours_inside), mi = velor::bench::Median(mkfs_inside);
    std::printf("ours / mkfs.fat -s 8 (%s image), %d alternating rounds, %s:\n"
                "  as processes: x%.2f (ours - mkfs.fat - 0.1 s of our pause: %+.3f s)\n"
                "  from inside (ours within its process %.3f s; mkfs.fat less its bare start %.3f s): x%.2f "
                "(%+.3f s beyond the pause)\n",
                written ? "written" : "allocated", rounds, velor::bench::LoadText().c_str(),
                mkfs_median > 0 ? ours_median / mkfs_median : 0, ours_median - mkfs_median - 0.1, oi, mi,
                mi > 0 ? oi / mi : 0, oi - mi - 0.1);
    std::fflush(stdout);
  }
  if (writer > 0) {
    ::kill(writer, SIGTERM);
    ::waitpid(writer, nullptr, 0);
  }
  return 0;
}
