// The card backup-set walk and the card content size on a large tree, against
// du and find over the same files in the same run; run by hand.
//
//   velor-backup-walk-bench [files] [rounds] [folder]
//       builds a fake card in a work folder (bench_util.h: BenchRoot) (or in folder, kept for the
//       next run and reused when it is there: handy under a profiler) with
//       that many files
//       (default 100,000) in the user's folders (music/...) and as many in
//       the device's folders (velor3d/mapdata, gps); then per round:
//         our backup-set walk (automatic backup on: it walks the user's
//         folders and leaves the device's out) against `du -sb` and
//         `find -type f` over the user's folders;
//         our content size of the device's folders against `du -sb` of them;
//         the order alternating between rounds. Prints medians of the wall
//         time and of the CPU time (ours: this thread's; theirs: the child
//         process's less the same program's bare start, `--version`, as ours
//         runs in a process started already), and their ratios; a tool
//         whose whole run is mostly that start gets no ratio (less its
//         start it is within the start's own spread) but a word saying so.
//         Both sides of a round run on one processor (PinForRound), the
//         next one each round. Every round's results are checked
//         against the files made: the backup set holds each of the user's
//         files once, by name, with its size, and nothing else; the content
//         size is the device's files' bytes; find lists as many files.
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
#include <set>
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

// What BuildCard made: the user's file names and their bytes, the device's bytes.
struct Made {
  std::set<std::string> user_names;
  uint64_t user_bytes = 0, device_bytes = 0;
};

Made WhatWasMade(size_t files) {
  Made m;
  for (size_t i = 0; i < 2 * files; ++i) {
    if (i % 2 == 0) {
      m.device_bytes += i % 7;
    } else {
      m.user_names.insert("f" + std::to_string(i));
      m.user_bytes += i % 7;
    }
  }
  return m;
}

// Empty when the backup set is the user's files, else what is wrong.
std::string SetDifference(const CList_BACKUPEXINFO& list, const Made& made) {
  std::set<std::string> seen;
  uint64_t bytes = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    const _BACKUPEXINFO e = list.at(i);
    if (e.bFolder) return "a folder entry: " + e.FilePath;
    if (!made.user_names.count(e.FileName)) return "an entry not made among the user's files: " + e.FilePath;
    if (!seen.insert(e.FileName).second) return "an entry twice: " + e.FilePath;
    bytes += e.FileSize;
  }
  if (seen.size() != made.user_names.size())
    return std::to_string(seen.size()) + " entries for " + std::to_string(made.user_names.size()) + " files made";
  if (bytes != made.user_bytes)
    return std::to_string(bytes) + " bytes in the set for " + std::to_string(made.user_bytes) + " made";
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const size_t files = velor::bench::ArgOr(argc, argv, 1, 100000);
  const int rounds = static_cast<int>(velor::bench::ArgOr(argc, argv, 2, 3));
  const bool kept = argc > 3;
  const fs::path base = kept ? fs::path(argv[3]) : fs::path(velor::bench::MakeWorkFolder("walk"));
  if (base.empty()) return 1;
  const fs::path card = base / "card";
  fs::create_directories(base / "program");
  platform::SetProgramFolderForTesting(base / "program");
  if (!kept || !fs::exists(card)) {
    fs::create_directories(card);
    std::printf("building %zu files ...\n", files);
    BuildCard(card, files);
  }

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
  std::vector<std::string> device_part = {"du", "-sb", (card / "velor3d").string(), (card / "gps").string()};
  struct Series {
    std::vector<double> wall, cpu;
    std::vector<double> whole;  // a tool's runs with their start, before LessStart
    std::vector<std::string> bare;  // the tool's bare start, for a tool's series
    long peak = 0;
    void Add(const velor::bench::Timing& t) {
      wall.push_back(t.wall);
      cpu.push_back(t.cpu);
      peak = std::max(peak, t.peak_kib);
    }
    // A tool's run: counted less its bare start, its whole run kept.
    void AddLessStart(const velor::bench::Timing& t) {
      whole.push_back(t.wall);
      Add(velor::bench::LessStart(t, bare));
    }
  };
  Series walk, table, size;
  Series du_walk, find, du;
  du_walk.bare = du.bare = {"du", "--version"};
  find.bare = {"find", "--version"};
  size_t entries = 0;
  int64_t content = 0;
  const Made made = WhatWasMade(files);
  std::string wrong;
  for (int r = 0; r < rounds; ++r) {
    // Both sides of a round on the same processor, the next one each round.
    velor::bench::PinForRound(r);
    // The order alternates, so that neither side always runs on the
    // caches the other warmed.
    auto ours = [&] {
      CList_BACKUPEXINFO list;
      walk.Add(velor::bench::TimeHere([&] {
        if (MapDataComputeBackupSize(list) != 0) std::printf("walk failed\n");
      }));
      entries = list.size();
      if (const std::string d = SetDifference(list, made); !d.empty() && wrong.empty()) wrong = "backup set: " + d;
      // What a good check then does with the set: the setup's backup table.
      table.Add(velor::bench::TimeHere([&] { MapDataStoreBackupTable(list); }));
      GetSetupInfo()->current_setup.backup.clear();
      size.Add(velor::bench::TimeHere([] { CFileManager::GetInstance()->ComputeCardContentSize(); }));
      content = state->content_size;
      if (content != static_cast<int64_t>(made.device_bytes) && wrong.empty())
        wrong = "content size " + std::to_string(content) + " for " + std::to_string(made.device_bytes) + " bytes made";
    };
    auto reference = [&] {
      // Ours runs within this process, started already: the tools are
      // counted less their own start.
      du_walk.AddLessStart(velor::bench::SpawnTimed({"du", "-sb", user_part}));
      const velor::bench::ChildRun listed = velor::bench::RunChild({"find", user_part, "-type", "f"}, true);
      find.AddLessStart(listed.timing());
      const auto lines = static_cast<size_t>(std::count(listed.out.begin(), listed.out.end(), '\n'));
      if (lines != files && wrong.empty())
        wrong = "find listed " + std::to_string(lines) + " files for " + std::to_string(files) + " made";
      du.AddLessStart(velor::bench::SpawnTimed(device_part));
    };
    if (r % 2 == 0) {
      ours();
      reference();
    } else {
      reference();
      ours();
    }
  }
  if (!wrong.empty()) {
    std::printf("WRONG: %s\n", wrong.c_str());
    std::error_code ec;
    if (!kept) fs::remove_all(base, ec);
    return 1;
  }
  std::printf("checked against the files made; backup set: %zu entries, %llu bytes (user's folders: %zu files)\n", entries,
              static_cast<unsigned long long>(GetSetupInfo()->current_setup.BackupSize), files);
  std::printf("content size: %lld bytes (device's folders: %zu files)\n", static_cast<long long>(content), files);
  std::printf("median of %d rounds, %s:\n", rounds, velor::bench::LoadText().c_str());
  auto line = [](const char* what, const Series& ours, const char* ref_name, const Series& ref) {
    const double w = Median(ours.wall), c = Median(ours.cpu), rw = Median(ref.wall), rc = Median(ref.cpu);
    // A tool whose whole run is mostly its start leaves, less that start,
    // a figure within the start's own spread (or nothing, clamped at 0): a
    // ratio to it would compare our walk with the noise of a program's
    // start. Said instead of printed.
    double start = 0;
    const double whole = Median(ref.whole);
    if (velor::bench::StartShare(ref.bare, whole, &start) > 0.5 || rw <= 0) {
      std::printf("  %-13s wall %.4f s  cpu %.4f s | %-12s no figure: its whole run (%.4f s) is mostly its bare "
                  "start (%.4f s), so less that start it measures the start's spread, not the walk; more files make "
                  "it one\n",
                  what, w, c, ref_name, whole, start);
      return;
    }
    std::printf("  %-13s wall %.4f s  cpu %.4f s | %-12s wall %.4f s  cpu %.4f s | x%.2f wall  x%.2f cpu\n", what, w,
                c, ref_name, rw, rc, rw > 0 ? w / rw : 0, rc > 0 ? c / rc : 0);
  };
  line("backup walk", walk, "du -sb", du_walk);
  line("backup walk", walk, "find -type f", find);
  line("content size", size, "du -sb", du);
  std::printf("  then the setup's backup table from the set: wall %.4f s  cpu %.4f s\n", Median(table.wall),
              Median(table.cpu));
  std::printf("peak memory: ours (this process) %ld KiB, du %ld KiB, find %ld KiB\n", velor::bench::OwnPeakKib(),
              std::max(du_walk.peak, du.peak), find.peak);
  CAppState::DeleteInstance();
  CFileManager::DeleteInstance();
  CUserInfo::DeleteInstance();
  std::error_code ec;
  if (!kept) fs::remove_all(base, ec);
  return 0;
}
