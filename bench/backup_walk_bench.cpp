// The card backup-set walk and the card content size on a large tree, against
// du and find over the same files in the same run; run by hand.
//
//   velor-backup-walk-bench [files] [rounds]
//       builds a fake card in a temporary folder with that many files
//       (default 100,000) in the user's folders (music/...) and as many in
//       the device's folders (velor3d/mapdata, gps); then per round:
//         our backup-set walk (automatic backup on: it walks the user's
//         folders and leaves the device's out) against `du -sb` and
//         `find -type f` over the user's folders;
//         our content size of the device's folders against `du -sb` of them.
//       Prints medians and ratios.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "common/device/AppState.h"
#include "common/device/BackupSet.h"
#include "common/device/FileManager.h"
#include "common/device/SetupInfo.h"
#include "common/platform/folders.h"
#include "common/service/UserInfo.h"
#include "common/service/VelorParser.h"


namespace fs = std::filesystem;
using namespace velor;

using velor::bench::Median;
using velor::bench::Now;
using velor::bench::Spawn;

namespace {

void Touch(const fs::path& p, size_t size) {
  std::ofstream out(p, std::ios::binary);
  out << std::string(size, 'x');
}

// files spread over folders of 100, the same number in the user's folders
// and in the device's.
void BuildCard(const fs::path& root, size_t files) {
  const size_t per_folder = 100;
  for (size_t i = 0; i < 2 * files; ++i) {
    const size_t folder = i / per_folder;
    fs::path dir;
    if (i % 2 == 0)
      dir = root / (folder % 4 == 0 ? "gps" : "velor3d/mapdata") / ("d" + std::to_string(folder));
    else
      dir = root / "music" / ("album" + std::to_string(folder / 10)) / ("cd" + std::to_string(folder));
    if (i % per_folder == 0 || i % per_folder == 1) fs::create_directories(dir);
    Touch(dir / ("f" + std::to_string(i)), i % 7);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const size_t files = velor::bench::ArgOr(argc, argv, 1, 100000);
  const int rounds = static_cast<int>(velor::bench::ArgOr(argc, argv, 2, 3));
  const fs::path base = velor::bench::MakeTempFolder("/tmp/velor-walk-XXXXXX");
  if (base.empty()) return 1;
  const fs::path card = base / "card";
  fs::create_directories(card);
  fs::create_directories(base / "program");
  platform::SetProgramFolderForTesting(base / "program");
  std::printf("building %zu files ...\n", files);
  BuildCard(card, files);

  CAppState* state = CAppState::GetInstance();
  _CONNECTED_DEVICE_INFO dev;
  dev.bAccepted = 1;
  dev.nKind = 1;
  dev.szDriveRoot = card.string() + "/";
  state->connected_devices = {dev};
  state->chosen_product.Name = "bench";
  state->chosen_product.MemoryType = "0";
  state->chosen_product.TSType = 2;
  state->memory_size_text = "8192";
  CVelorParser::GetInstance()->RecentInstallPath = "\\";
  CUserInfo::GetInstance()->use_backup = 1;

  const std::string user_part = (card / "music").string();
  std::vector<double> walk, du_walk, find, size, du;
  size_t entries = 0;
  int64_t content = 0;
  for (int r = 0; r < rounds; ++r) {
    CList_BACKUPEXINFO list;
    double t0 = Now();
    if (MapDataComputeBackupSize(list) != 0) std::printf("walk failed\n");
    walk.push_back(Now() - t0);
    entries = list.entries.size();
    du_walk.push_back(Spawn({"du", "-sb", user_part}));
    find.push_back(Spawn({"find", user_part, "-type", "f"}));
    t0 = Now();
    CFileManager::GetInstance()->ComputeCardContentSize();
    size.push_back(Now() - t0);
    content = state->content_size;
    du.push_back(Spawn({"du", "-sb", (card / "velor3d").string(), (card / "gps").string()}));
  }
  const double w = Median(walk), dw = Median(du_walk), f = Median(find), s = Median(size), d = Median(du);
  std::printf("backup set: %zu entries, %llu bytes (user's folders: %zu files)\n", entries,
              static_cast<unsigned long long>(GetSetupInfo()->current_setup.BackupSize), files);
  std::printf("content size: %lld bytes (device's folders: %zu files)\n", static_cast<long long>(content), files);
  std::printf("median of %d rounds (s):\n", rounds);
  std::printf("  backup walk %.4f   du -sb %.4f (x%.2f)   find -type f %.4f (x%.2f)\n", w, dw, dw > 0 ? w / dw : 0,
              f, f > 0 ? w / f : 0);
  std::printf("  content size %.4f   du -sb %.4f (x%.2f)\n", s, d, d > 0 ? s / d : 0);
  CAppState::DeleteInstance();
  CFileManager::DeleteInstance();
  CUserInfo::DeleteInstance();
  std::error_code ec;
  fs::remove_all(base, ec);
  return 0;
}
