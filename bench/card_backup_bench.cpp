// The card's backup and restore against `cp -r` of the same tree, side by
// side in one run; run by hand.
//
//   velor-card-backup-bench [MiB] [rounds]
//       builds a card tree of about that many MiB (default 400) in a work
//       folder under TMPDIR: a few large map-like files and many small ones
//       in nested folders; then rounds of the backup run (RunCardBackup: free
//       names, the copy with its progress routine, the backup-state
//       document) of the tree into a backup folder against `cp -r` of the
//       card, and rounds of the restore run (RunCardRestore) of the backup
//       onto an empty card against `cp -r` of the backup folder (and of the
//       card tree, the tree the restore makes). The side that goes first
//       alternates every round; medians and ratios of the wall time and of
//       the CPU time (ours: the process's; cp's: the child's), with the load.
//       The wall time of ours includes the flushes the steps make on purpose
//       (the backup-state document, written under a temporary name, is
//       flushed, which on most file systems writes out the copies before it:
//       the card is formatted next); cp makes none. The restore runs with a
//       page that takes its texts, as in the program. After every run,
//       outside its time, the copy is compared byte for byte with its
//       source (the restored card with the card tree).
//       Both runs of a round run on the same processor (PinForRound), and
//       both sides of a comparison write to the same folder, emptied before
//       each run: the memory a run's files take is then mostly what the
//       other side's last run gave back. Each side writing to a folder of its
//       own kept reusing its own pages, and on a virtual machine whose pages
//       differ in cost (the host backs some with large pages, and takes back
//       what the guest frees) one side could be a third slower for a whole
//       run while the other was not, whichever side it was.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "common/platform/message_target.h"
#include "upgrader/jobs/CardBackup.h"

namespace fs = std::filesystem;
using namespace velor;
using velor::bench::Median;
using velor::bench::Spawn;

namespace {

std::string Content(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xFF);  // like packed photos and maps
  return s;
}

class NoView : public upgrader::ICardStepsView {
 public:
  void SetBackupText(const std::string&) override {}
  void EnableStop(bool) override {}
  void SetBackupResult(int32_t) override {}
  void ShowCompletePage(int32_t) override {}
  void EndProgram() override {}
  void CallLater(int, std::function<void()>) override {}
  void CardRootChanged(const std::string&, const std::string&) override {}
};

std::atomic<int32_t> g_stop{0}, g_open{0}, g_failed{0}, g_unpacking{0}, g_formatting{0}, g_ready{0};

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 400;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const fs::path dir = velor::bench::MakeWorkFolder("card-backup-bench");
  if (dir.empty()) return 1;
  const fs::path card = dir / "card";

  // Three quarters of the bytes in a few large files, the rest in files of
  // 4 to 96 KiB spread over nested folders.
  _SETUPINFO setup;
  uint64_t made = 0;
  const uint64_t total = mib << 20;
  const std::string big = Content(8 << 20, 1);
  for (int i = 0; made < total * 3 / 4; ++i) {
    const fs::path p = card / "MapData" / ("region" + std::to_string(i) + ".map");
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    const uint64_t size = std::min<uint64_t>(48ull << 20, total * 3 / 4 - made);
    for (uint64_t w = 0; w < size; w += big.size()) out.write(big.data(), static_cast<std::streamsize>(std::min<uint64_t>(big.size(), size - w)));
    made += size;
  }
  std::mt19937 rng(7);
  const std::string small = Content(96 << 10, 2);
  for (int i = 0; made < total; ++i) {
    const fs::path p = card / ("User" + std::to_string(i % 8)) / ("f" + std::to_string(i % 40)) /
                       ("photo" + std::to_string(i) + ".jpg");
    fs::create_directories(p.parent_path());
    const size_t size = 4096 + rng() % (92 << 10);
    std::ofstream(p, std::ios::binary).write(small.data(), static_cast<std::streamsize>(size));
    made += size;
  }
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(card)) {
    if (!e.is_regular_file()) continue;
    _SETUPINFO_BACKUP b;
    b.FilePath = e.path().string();
    b.FileName = e.path().filename().string();
    b.FileSize = e.file_size();
    setup.backup.push_back(b);
    ++files;
  }
  setup.TotBackupCnt = static_cast<uint32_t>(setup.backup.size());
  std::printf("card tree: %zu files, %.1f MiB\n", files, static_cast<double>(made) / (1 << 20));

  upgrader::RunFlags flags;
  flags.stop = &g_stop;
  flags.message_open = &g_open;
  flags.download_failed = &g_failed;
  flags.unpacking = &g_unpacking;
  flags.wake = &upgrader::ProcessRunSignal();
  NoView view;
  // The restore's card, and where cp -r writes for the restore's rounds.
  const fs::path restored = dir / "restored";
  auto config = [&] {
    upgrader::CardStepsConfig cfg;
    cfg.setup = &setup;
    cfg.flags = flags;
    cfg.formatting = &g_formatting;
    cfg.backup_install_done = &g_ready;
    cfg.card = upgrader::CardIdentity{card.string() + "/", "/dev/benchcard", "B-1"};
    cfg.state_file = (dir / "backup/P_400_X.xml").string();
    cfg.collect_error_files = false;
    cfg.find_card = [restored](const std::string&) {
      return std::optional<upgrader::CardIdentity>(
          upgrader::CardIdentity{restored.string() + "/", "/dev/benchcard", "B-2"});
    };
    return cfg;
  };

  // CPU seconds of each side's rounds (ours: this process; cp: the child).
  std::vector<double> cpu_backup, cpu_cp_card, cpu_restore, cpu_cp_backup;
  // One step on steps of its own, timed after a sync; < 0 when it failed.
  // The restore's steps have a page, as in the program (a thread of its own
  // that takes the texts the restore posts): a restore that ends well leaves
  // the backup-state document to its page, which removes it, and does not
  // write it once more.
  auto page = std::make_shared<velor::platform::LoopTarget>([](const velor::platform::Message&) { return 0; });
  auto timed_step = [&](int32_t (upgrader::CCardSteps::*step)(), const char* what, std::vector<double>& cpu) {
    const bool restore = step == &upgrader::CCardSteps::RunCardRestore;
    upgrader::CCardSteps steps(config(), restore ? velor::platform::TargetHandle(page) : nullptr, &view);
    ::sync();
    int32_t rc = 0;
    const velor::bench::Timing t = velor::bench::TimeProcess([&] { rc = (steps.*step)(); });
    if (rc != 0) {
      std::fprintf(stderr, "%s failed\n", what);
      return -1.0;
    }
    cpu.push_back(t.cpu);
    return t.wall;
  };
  auto timed_cp = [](std::vector<std::string> args, std::vector<double>& cpu) {
    const velor::bench::Timing t = velor::bench::SpawnTimed(std::move(args));
    cpu.push_back(t.cpu);
    return t.wall;
  };
  // Untimed: a run's copy against its source; seconds, or < 0 when it differs.
  auto checked = [](double seconds, const fs::path& source, const fs::path& copy) {
    if (seconds < 0) return seconds;
    const std::string diff = velor::bench::CopyDifference(source, copy);
    if (diff.empty()) return seconds;
    std::fprintf(stderr, "the copy %s is wrong: %s\n", copy.c_str(), diff.c_str());
    return -1.0;
  };

  // The backup against cp -r of the card, both into the backup folder; the
  // side that goes first alternates every round, each side after a sync.
  const fs::path backups = dir / "backup";
  setup.BackupFolder = (backups / "P_400_202612131200").string();
  auto our_backup = [&](int round) {
    velor::bench::PinForRound(round);
    fs::remove_all(backups);
    for (auto& e : setup.backup) {
      e.bBackup = 0;
      e.bInstall = 0;
      e.BackupPath.clear();
    }
    const double seconds = timed_step(&upgrader::CCardSteps::RunCardBackup, "backup", cpu_backup);
    // Untimed: every file's copy where the backup says it put it.
    for (const auto& e : setup.backup)
      if (seconds >= 0 && !e.bFolder && !velor::bench::SameBytes(e.FilePath, e.BackupPath)) {
        std::fprintf(stderr, "the backup of %s is wrong\n", e.FilePath.c_str());
        return -1.0;
      }
    return seconds;
  };
  auto cp_card = [&](int round) {
    velor::bench::PinForRound(round);
    fs::remove_all(backups);
    fs::create_directories(backups);
    ::sync();
    return checked(timed_cp({"cp", "-r", card.string(), setup.BackupFolder}, cpu_cp_card), card,
                   setup.BackupFolder);
  };
  double backup = 0, cp_of_card = 0;
  std::vector<double> backup_ratios;
  if (!velor::bench::AlternateRounds(rounds, our_backup, cp_card, &backup, &cp_of_card, &backup_ratios)) return 1;
  // The restore reads the backup's folder as the backup made it.
  if (rounds % 2 == 1) {
    if (our_backup(rounds) < 0) return 1;
    cpu_backup.pop_back();  // not one of the rounds
  }

  // The restore of the backup onto an empty card against cp -r of the backup
  // folder (and, beside it, of the card tree the restore makes), all into
  // the restore's card folder.
  std::vector<double> cp_tree;
  auto our_restore = [&](int round) {
    velor::bench::PinForRound(round);
    fs::remove_all(restored);
    fs::create_directories(restored);
    for (auto& e : setup.backup) e.bInstall = 0;
    return checked(timed_step(&upgrader::CCardSteps::RunCardRestore, "restore", cpu_restore), card, restored);
  };
  auto cp_backup = [&](int round) {
    velor::bench::PinForRound(round);
    fs::remove_all(restored);
    ::sync();
    cp_tree.push_back(Spawn({"cp", "-r", card.string(), restored.string()}));
    fs::remove_all(restored);
    ::sync();
    return checked(timed_cp({"cp", "-r", setup.BackupFolder, restored.string()}, cpu_cp_backup),
                   setup.BackupFolder, restored);
  };
  double restore = 0, cp_of_backup = 0;
  std::vector<double> restore_ratios;
  if (!velor::bench::AlternateRounds(rounds, our_restore, cp_backup, &restore, &cp_of_backup, &restore_ratios))
    return 1;
  const double ct = Median(cp_tree);
  const std::string load = velor::bench::LoadText();
  std::printf("median of %d rounds: backup %.3f s vs cp -r of the card %.3f s (%.2fx; each round's ratio, median "
              "%.2fx), %s\n",
              rounds, backup, cp_of_card, backup / cp_of_card, Median(backup_ratios), load.c_str());
  std::printf("median of %d rounds: restore %.3f s vs cp -r of the backup folder %.3f s (%.2fx; each round's ratio, "
              "median %.2fx), of the card tree %.3f s (%.2fx), %s\n",
              rounds, restore, cp_of_backup, restore / cp_of_backup, Median(restore_ratios), ct, restore / ct,
              load.c_str());
  std::printf("CPU, medians: backup %.3f s vs cp -r of the card %.3f s (%.2fx); restore %.3f s vs cp -r of the "
              "backup folder %.3f s (%.2fx)\n",
              Median(cpu_backup), Median(cpu_cp_card), Median(cpu_backup) / Median(cpu_cp_card), Median(cpu_restore),
              Median(cpu_cp_backup), Median(cpu_restore) / Median(cpu_cp_backup));
  fs::remove_all(dir);
  return 0;
}
