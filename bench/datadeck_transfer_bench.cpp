// Datadeck's block copies between the PC and a handheld, against dd with the
// same block size over the same files, in one run; run by hand.
//
//   velor-datadeck-transfer-bench [MiB] [rounds]
//       writes a file of that many MiB (default 1024) on the PC and a
//       stand-in handheld in a work folder (bench_util.h: BenchRoot);
//       four rows, each of rounds (default 5) where ours and `dd bs=16k` of
//       the same source take turns at going first:
//         CopyToDevice (PC -> handheld, through the RAPI layer, one progress
//         step per 16 KiB block answered by a dialog stand-in), to a new name
//         and over the file the side made before;
//         CopyFromDevice (handheld -> PC), the same two ways. Over an older
//         PC file ours writes the new one out before it replaces the old
//         (fsync), so dd does as well there (conv=fsync); the other rows
//         flush on neither side.
//       The page cache is written out (sync) before each timed copy, so that
//       one copy's writeback is not charged to the next; both copies of a
//       round run on one processor (PinForRound), the next one each round. Prints medians,
//       ratios of wall and of CPU time (ours on the copying thread, dd's
//       process) and the machine's load.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "common/platform/handheld.h"
#include "common/platform/message_target.h"
#include "datamanager/RapiLibrary.h"
#include "datamanager/engine/FileManager.h"

namespace fs = std::filesystem;
using namespace velor;
using velor::bench::Now;
using velor::bench::CpuNow;
using velor::bench::SpawnTimed;

namespace {

// A dialog that answers every step at once, counting them.
class CountingTarget : public platform::MessageTarget {
 public:
  bool Post(platform::Message) override { return true; }
  platform::LRESULT Send(platform::Message m) override {
    if (m.msg == datadeck::WM_PROGRESS_STEP) bytes += m.wParam;
    return 0;
  }
  using MessageTarget::Post;
  using MessageTarget::Send;
  uint64_t bytes = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mib = velor::bench::ArgOr(argc, argv, 1, 1024);
  const int rounds = std::max(1, static_cast<int>(velor::bench::ArgOr(argc, argv, 2, 5)));
  const fs::path base = velor::bench::MakeWorkFolder("transfer");
  if (base.empty()) return 1;
  const velor::bench::RemovedAtEnd remove_at_end{base};
  ::setenv(handheld::kHandheldsVariable, (base / "handhelds").c_str(), 1);
  handheld::Description d;
  d.special_folders[17] = "\\";
  d.cards.push_back({"Storage Card", {64ULL << 30, 32ULL << 30}});
  const fs::path hh = base / "handhelds" / "pda";
  if (!handheld::Create(hh, d)) return 1;
  fs::create_directories(base / "pc");
  const fs::path pc_file = base / "pc" / "big.bin";
  {
    std::ofstream out(pc_file, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (uint64_t i = 0; i < mib; ++i) {
      for (size_t k = 0; k < block.size(); k += 4096) block[k] = static_cast<char>(i + k);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  datadeck::RapiLibrary rapi;
  if (!rapi.Load() || !rapi.Connect()) {
    std::fprintf(stderr, "no RAPI layer in the program folder\n");
    return 1;
  }
  datadeck::CVELOR_FileManager fm(&rapi);
  auto progress = std::make_shared<CountingTarget>();
  const fs::path card = hh / "Storage Card";
  const fs::path pc = base / "pc";
  // CPU seconds of each side's rounds: ours on this thread (the copy and
  // its progress steps run here), dd's as its process used them.
  std::vector<double> ours_cpu, dd_cpu;
  long dd_peak = 0;  // dd's peak resident memory, the largest of its runs, KiB
  auto timed = [&](auto&& f) {
    ::sync();
    const double t0 = Now(), c0 = CpuNow();
    const bool ok = f();
    ours_cpu.push_back(CpuNow() - c0);
    return ok ? Now() - t0 : -1.0;
  };
  auto dd_copy = [&](const fs::path& from, const fs::path& to, bool fsync) {
    ::sync();
    std::vector<std::string> args{"dd", "if=" + from.string(), "of=" + to.string(), "bs=16k", "status=none"};
    if (fsync) args.push_back("conv=fsync");
    const velor::bench::Timing t = SpawnTimed(args);
    dd_cpu.push_back(t.cpu);
    dd_peak = std::max(dd_peak, t.peak_kib);
    return t.wall;
  };
  // The target as the row wants it before the timed copy: gone for a new
  // name, there (a copy of the source, untimed) for a copy over the old file.
  auto prepare = [](const fs::path& source, const fs::path& target, bool replace) {
    std::error_code ec;
    if (!replace) {
      fs::remove(target, ec);
    } else if (!fs::exists(target, ec)) {
      fs::copy_file(source, target, ec);
    }
  };
  // Untimed: a copy holds its source's bytes; seconds, or < 0 when not.
  auto same = [](double seconds, const fs::path& source, const fs::path& copy) {
    if (seconds < 0 || velor::bench::SameBytes(source, copy)) return seconds;
    std::printf("the copy %s differs from %s\n", copy.c_str(), source.c_str());
    return -1.0;
  };
  struct Row {
    const char* name;
    bool to_device;
    bool replace;
  };
  const Row rows[] = {{"PC -> handheld, new file", true, false},
                      {"PC -> handheld, over the old", true, true},
                      {"handheld -> PC, new file", false, false},
                      {"handheld -> PC, over the old (both fsync)", false, true}};
  const fs::path device_copy = card / "big.bin";
  std::printf("%llu MiB, %d rounds, the first side alternating, %s\n", static_cast<unsigned long long>(mib),
              rounds, velor::bench::LoadText().c_str());
  for (const Row& row : rows) {
    // Both sides read the same source: the PC file, or our copy on the handheld.
    const fs::path source = row.to_device ? pc_file : device_copy;
    const fs::path ours_target = row.to_device ? device_copy : pc / "back.bin";
    const fs::path dd_target = row.to_device ? card / "dd.bin" : pc / "ddback.bin";
    double ours = 0, dd = 0;
    ours_cpu.clear();
    dd_cpu.clear();
    const bool ok = velor::bench::AlternateRounds(
        rounds,
        [&](int round) {
          velor::bench::PinForRound(round);
          prepare(source, ours_target, row.replace);
          return same(timed([&] {
            return row.to_device ? fm.CopyToDevice(pc_file.string(), "\\Storage Card\\big.bin", progress) == 0
                                 : fm.CopyFromDevice("\\Storage Card\\big.bin", pc.string(), "back.bin", progress) == 0;
          }), source, ours_target);
        },
        [&](int round) {
          velor::bench::PinForRound(round);
          prepare(source, dd_target, row.replace);
          return same(dd_copy(source, dd_target, !row.to_device && row.replace), source, dd_target);
        },
        &ours, &dd);
    if (!ok) {
      std::printf("%s: a copy failed\n", row.name);
      return 1;
    }
    const double cpu_ours = velor::bench::Median(ours_cpu), cpu_dd = velor::bench::Median(dd_cpu);
    std::printf("%-42s ours %.3f s, dd bs=16k %.3f s, ratio %.2f; CPU %.3f s / %.3f s, ratio %.2f; %s\n", row.name,
                ours, dd, ours / dd, cpu_ours, cpu_dd, cpu_ours / cpu_dd, velor::bench::LoadText().c_str());
  }
  std::printf("every copy compared with its source: the same bytes; steps reported %llu bytes\n",
              static_cast<unsigned long long>(progress->bytes));
  std::printf("peak memory: ours (this process, the source file's writing included) %ld KiB, dd %ld KiB\n",
              velor::bench::OwnPeakKib(), dd_peak);
  rapi.Disconnect();
  return 0;
}
