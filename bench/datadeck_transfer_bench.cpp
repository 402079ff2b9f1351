// Datadeck's block copies between the PC and a handheld, against dd with the
// same block size over the same files, in one run; run by hand.
//
//   velor-datadeck-transfer-bench [MiB] [rounds]
//       writes a file of that many MiB (default 1024) on the PC and a
//       stand-in handheld in a temporary folder; per round, each copy against
//       `dd bs=16k` of the same bytes, first to a new name, then over the
//       file that copy made:
//         CopyToDevice (PC -> handheld, through the RAPI layer, one progress
//         step per 16 KiB block answered by a dialog stand-in);
//         CopyFromDevice (handheld -> PC).
//       The page cache is written out (sync) before each timed copy, so that
//       one copy's writeback is not charged to the next. Prints medians and
//       ratios.
#include <unistd.h>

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
using velor::bench::Median;
using velor::bench::Now;
using velor::bench::Spawn;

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
  const int rounds = static_cast<int>(velor::bench::ArgOr(argc, argv, 2, 3));
  const fs::path base = velor::bench::MakeTempFolder("/tmp/velor-transfer-XXXXXX");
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
  // Rows: PC -> handheld new, over the old; handheld -> PC new, over the old.
  std::vector<double> ours[4], dd[4];
  auto timed = [](auto&& f) {
    ::sync();
    const double t0 = Now();
    const bool ok = f();
    return ok ? Now() - t0 : -1.0;
  };
  auto dd_copy = [](const fs::path& from, const fs::path& to) {
    ::sync();
    return Spawn({"dd", "if=" + from.string(), "of=" + to.string(), "bs=16k", "status=none"});
  };
  for (int r = 0; r < rounds; ++r) {
    for (const fs::path& p : {card / "big.bin", card / "dd.bin", pc / "back.bin", pc / "ddback.bin"}) fs::remove(p);
    for (int replace = 0; replace < 2; ++replace) {
      ours[replace].push_back(timed([&] {
        return fm.CopyToDevice(pc_file.string(), "\\Storage Card\\big.bin", progress) == 0;
      }));
      dd[replace].push_back(dd_copy(pc_file, card / "dd.bin"));
      ours[2 + replace].push_back(timed([&] {
        return fm.CopyFromDevice("\\Storage Card\\big.bin", pc.string(), "back.bin", progress) == 0;
      }));
      dd[2 + replace].push_back(dd_copy(card / "dd.bin", pc / "ddback.bin"));
    }
  }
  for (int i = 0; i < 4; ++i)
    for (double t : ours[i]) if (t < 0) return 1;
  const bool same = fs::file_size(pc / "back.bin") == fs::file_size(pc_file);
  std::printf("%llu MiB, %d rounds, copy whole: %s, steps reported %llu bytes\n",
              static_cast<unsigned long long>(mib), rounds, same ? "yes" : "NO",
              static_cast<unsigned long long>(progress->bytes));
  const char* rows[4] = {"PC -> handheld, new file", "PC -> handheld, over the old", "handheld -> PC, new file",
                         "handheld -> PC, over the old"};
  for (int i = 0; i < 4; ++i) {
    const double mo = Median(ours[i]), md = Median(dd[i]);
    std::printf("%-30s ours %.3f s, dd bs=16k %.3f s, ratio %.2f\n", rows[i], mo, md, mo / md);
  }
  rapi.Disconnect();
  return 0;
}
