// Datadeck's block copies between the PC and a handheld, against dd with the
// same block size over the same files, in one run; run by hand.
//
//   velor-datadeck-transfer-bench [MiB] [rounds]
//       writes a file of that many MiB (default 1024) on the PC and a
//       stand-in handheld in a temporary folder; per round:
//         CopyToDevice (PC -> handheld, through the RAPI layer, one progress
//         step per 16 KiB block answered by a dialog stand-in) against
//         `dd bs=16k` of the same file into the handheld's folder;
//         CopyFromDevice (handheld -> PC) against `dd bs=16k` back.
//       Prints medians and ratios.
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
  std::vector<double> ours_to, dd_to, ours_back, dd_back;
  for (int r = 0; r < rounds; ++r) {
    double t0 = Now();
    if (fm.CopyToDevice(pc_file.string(), "\\Storage Card\\big.bin", progress) != 0) return 1;
    ours_to.push_back(Now() - t0);
    dd_to.push_back(Spawn({"dd", "if=" + pc_file.string(), "of=" + (hh / "Storage Card" / "dd.bin").string(),
                           "bs=16k", "status=none"}));
    t0 = Now();
    if (fm.CopyFromDevice("\\Storage Card\\big.bin", (base / "pc").string(), "back.bin", progress) != 0) return 1;
    ours_back.push_back(Now() - t0);
    dd_back.push_back(Spawn({"dd", "if=" + (hh / "Storage Card" / "dd.bin").string(),
                             "of=" + (base / "pc" / "ddback.bin").string(), "bs=16k", "status=none"}));
  }
  const bool same = fs::file_size(base / "pc" / "back.bin") == fs::file_size(pc_file);
  const double mo = Median(ours_to), md = Median(dd_to), mb = Median(ours_back), mdb = Median(dd_back);
  std::printf("%llu MiB, %d rounds, copy whole: %s, steps reported %llu bytes\n",
              static_cast<unsigned long long>(mib), rounds, same ? "yes" : "NO",
              static_cast<unsigned long long>(progress->bytes));
  std::printf("PC -> handheld: ours %.3f s, dd bs=16k %.3f s, ratio %.2f\n", mo, md, mo / md);
  std::printf("handheld -> PC: ours %.3f s, dd bs=16k %.3f s, ratio %.2f\n", mb, mdb, mb / mdb);
  rapi.Disconnect();
  fs::remove_all(base);
  return 0;
}
