// What it costs to know a card by what a path reaches rather than by its
// spelling, and to open a card's root through no link; run by hand.
//
//   velor-card-place-bench [calls] [rounds]
//       makes a work folder (bench_util.h: BenchRoot) holding a folder that
//       plays a card (listed as the one removable volume of a VELOR_VOLUMES
//       manifest), a PC folder six levels deep, and a link of the PC to the
//       card; per round, that many calls (default 20000) of each row. Prints
//       the median time per call in microseconds:
//         CardPlaceOf of the PC folder with no card listed (the old cost: the
//         volume list alone), with the card listed (the path resolved from
//         "/" until it is seen to lie on no card), of a folder on the card
//         by its own path, and of one through the PC's link;
//         OpenRoot of a folder that is no volume's root (opened by its path
//         as before) and of the card's root (no link on the whole way).
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "common/platform/confined.h"
#include "datamanager/engine/ShellItemUtil.h"

namespace fs = std::filesystem;
using velor::bench::Median;
using velor::bench::Now;

int main(int argc, char** argv) {
  const uint64_t calls = velor::bench::ArgOr(argc, argv, 1, 20000);
  const int rounds = static_cast<int>(velor::bench::ArgOr(argc, argv, 2, 7));
  const fs::path work = velor::bench::MakeWorkFolder("card-place");
  const fs::path card = work / "media/card", pc = work / "home/user/Documents/photos/2026/trip";
  fs::create_directories(card / "DCIM/100MEDIA");
  fs::create_directories(pc);
  fs::create_directory_symlink(card, work / "home/user/card");
  const fs::path listed = work / "volumes.ini", none = work / "none.ini";
  std::ofstream(listed) << "[volume]\nroot=" << card.string() << "/\nkind=removable\nlabel=CARD\n";
  std::ofstream(none) << "[volume]\nroot=" << (work / "media").string() << "/\nkind=fixed\n";

  struct Row {
    const char* what;
    const fs::path* manifest;
    std::function<void()> call;
  };
  int sink = 0;
  const std::string pc_path = pc.string(), on_card = (card / "DCIM/100MEDIA").string(),
                    through_link = (work / "home/user/card/DCIM/100MEDIA").string();
  const Row rows[] = {
      {"CardPlaceOf, a PC folder, no card listed", &none,
       [&] { sink += static_cast<int>(velor::datadeck::CardPlaceOf(pc_path).root.size()); }},
      {"CardPlaceOf, a PC folder, a card listed", &listed,
       [&] { sink += static_cast<int>(velor::datadeck::CardPlaceOf(pc_path).root.size()); }},
      {"CardPlaceOf, a card folder by its path", &listed,
       [&] { sink += static_cast<int>(velor::datadeck::CardPlaceOf(on_card).root.size()); }},
      {"CardPlaceOf, a card folder through a PC link", &listed,
       [&] { sink += static_cast<int>(velor::datadeck::CardPlaceOf(through_link).root.size()); }},
      {"OpenRoot, a folder that is no volume's root", &listed,
       [&] {
         velor::platform::FolderFd fd;
         sink += velor::platform::OpenRoot(pc, fd);
       }},
      {"OpenRoot, the card's root", &listed,
       [&] {
         velor::platform::FolderFd fd;
         sink += velor::platform::OpenRoot(card, fd);
       }},
  };
  std::printf("%-50s %12s\n", "row", "us per call");
  for (const Row& r : rows) {
    ::setenv("VELOR_VOLUMES", r.manifest->c_str(), 1);
    r.call();  // the volume list read once, outside the time
    std::vector<double> per_call;
    for (int round = 0; round < rounds; ++round) {
      const double start = Now();
      for (uint64_t i = 0; i < calls; ++i) r.call();
      per_call.push_back((Now() - start) / static_cast<double>(calls) * 1e6);
    }
    std::printf("%-50s %12.2f\n", r.what, Median(per_call));
  }
  std::printf("(%d) %s\n", sink & 1, velor::bench::LoadText().c_str());
  fs::remove_all(work);
  return 0;
}
