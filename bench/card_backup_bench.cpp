// The card's backup and restore against `cp -r` of the same tree, side by
// side in one run; run by hand.
//
//   velor-card-backup-bench [MiB] [rounds] [restore|backup]
//       builds a card tree of about that many MiB (default 400) in a work
//       folder (bench_util.h: BenchRoot, a disk): a few large files (drive videos)
//       and many small ones in nested folders; then rounds of the backup
//       (BackupProc: free names, the copy with its progress routine, the
//       backup-state document, and the flush and check of the copies that
//       come before the card's format) of the tree into a backup folder
//       against `cp -r` of the card, and rounds of the restore
//       (RunCardRestore, then the end of the write-out of the restored files
//       the run waits for before it says the files are back) of the backup
//       onto an empty card against `cp -r` making the same card tree (and,
//       beside it, `cp -r` of the backup folder). Each side is a process: ours is this program
//       again (--side backup|restore DIR): the backup walks the card for its
//       set as the program does before a backup (automatic backup on), as
//       cp -r walks it; the restore reads the backup's list (what the
//       backup-state document hands it) from the work folder. Our side makes its result durable, so each `cp -r` is
//       followed by `sync -f` of its copy, timed apart: the ratios to the
//       tool as a user runs it and to the tool with that sync. The side
//       that goes first alternates every round; medians and ratios of the
//       wall time and of the CPU time, with the load. The restore runs with
//       a page that takes its texts, as in the program. After every run,
//       outside its time, the copy is compared byte for byte with its
//       source (the restored card with the card tree). With `restore`,
//       the backup is made once, untimed, and only the restore's rounds are
//       run and printed; with `backup`, only the backup's rounds.
//       Both runs of a round run on the same two processors (PinForRound), and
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
#include "common/device/AppState.h"
#include "common/device/BackupSet.h"
#include "common/device/SetupInfo.h"
#include "common/platform/folders.h"
#include "common/service/UserInfo.h"
#include "common/platform/message_target.h"
#include "upgrader/jobs/CardBackup.h"

namespace fs = std::filesystem;
using namespace velor;
using velor::bench::Median;
using velor::bench::Spawn;

namespace {

// Processors a round's runs share: our backup and restore write their files
// out on threads beside the copy (as they run in the program, unpinned), so
// both sides get two, where cp uses one.
constexpr int kPinned = 2;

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

// The work folder's files: the card tree, the backup's list (card path and
// copy a line, written by our backup's process for the restore and the
// checks).
struct Work {
  explicit Work(const fs::path& d) : dir(d) {}
  fs::path dir;
  fs::path card() const { return dir / "card"; }
  fs::path backups() const { return dir / "backup"; }
  fs::path backup_folder() const { return backups() / "P_400_202612131200"; }
  fs::path restored() const { return dir / "restored"; }
  fs::path backup_list() const { return dir / "backup-list.txt"; }
};

// The backup as the restore is handed it (the backup-state document's
// list): each card file and where the backup put it.
bool LoadSetup(const Work& w, _SETUPINFO& setup) {
  std::ifstream list(w.backup_list());
  for (std::string line; std::getline(list, line);) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) return false;
    _SETUPINFO_BACKUP b;
    b.FilePath = line.substr(0, tab);
    b.FileName = fs::path(b.FilePath).filename().string();
    b.BackupPath = line.substr(tab + 1);
    b.bBackup = 1;
    std::error_code ec;
    b.FileSize = fs::file_size(b.BackupPath, ec);
    setup.backup.push_back(b);
  }
  setup.TotBackupCnt = static_cast<uint32_t>(setup.backup.size());
  setup.BackupFolder = w.backup_folder().string();
  return !setup.backup.empty();
}

// The backup set as the program makes it before a backup: the card walked
// (automatic backup on: every folder the user's, none of the device's),
// then the setup's backup table filled from the set. In the backup's time,
// as cp -r walks the card in its own.
bool WalkCard(const Work& w, _SETUPINFO& setup) {
  platform::SetProgramFolderForTesting(w.dir / "program");
  CAppState* state = CAppState::GetInstance();
  _CONNECTED_DEVICE_INFO dev;
  dev.bAccepted = 1;
  dev.nKind = 1;
  dev.szDriveRoot = w.card().string() + "/";
  state->connected_devices = {dev};
  state->chosen_product.Name = "bench";
  state->chosen_product.MemoryType = "0";
  state->chosen_product.TSType = 2;
  CUserInfo::GetInstance()->use_backup = 1;
  CList_BACKUPEXINFO list;
  if (MapDataComputeBackupSize(list) != 0 || MapDataStoreBackupTable(list) != 1) return false;
  setup = GetSetupInfo()->current_setup;
  setup.BackupFolder = w.backup_folder().string();
  return !setup.backup.empty();
}

// Our side in a process of its own: the backup (its list of copies on the
// standard output) or the restore of the last backup; 0 when it ended well.
int RunSide(const std::string& side, const Work& w) {
  // The work's own time, from the call to its end, as the program that has
  // started already meets it: the first line of the output. The backup's
  // includes its walk of the card.
  const double started = velor::bench::Now();
  _SETUPINFO setup;
  if (side == "backup" ? !WalkCard(w, setup) : !LoadSetup(w, setup)) return 2;
  upgrader::RunFlags flags;
  flags.stop = &g_stop;
  flags.message_open = &g_open;
  flags.download_failed = &g_failed;
  flags.unpacking = &g_unpacking;
  flags.wake = &upgrader::ProcessRunSignal();
  upgrader::CardStepsConfig cfg;
  cfg.setup = &setup;
  cfg.flags = flags;
  cfg.formatting = &g_formatting;
  cfg.backup_install_done = &g_ready;
  cfg.card = upgrader::CardIdentity{w.card().string() + "/", "/dev/benchcard", "B-1"};
  cfg.state_file = (w.backups() / "P_400_X.xml").string();
  cfg.collect_error_files = false;
  const fs::path restored = w.restored();
  cfg.find_card = [restored](const std::string&) {
    return std::optional<upgrader::CardIdentity>(upgrader::CardIdentity{restored.string() + "/", "/dev/benchcard", "B-2"});
  };
  // The page, as in the program: it takes the texts the steps post, and
  // for the backup its end (a result message only when it failed).
  std::atomic<bool> failed{false};
  auto page = std::make_shared<velor::platform::LoopTarget>([&failed](const velor::platform::Message& m) {
    if (m.msg == upgrader::WM_BACKUP_RESULT) failed = true;
    return velor::platform::LRESULT{0};
  });
  NoView view;
  upgrader::CCardSteps steps(std::move(cfg), velor::platform::TargetHandle(page), &view);
  if (side == "backup") {
    steps.BackupProc();
    page->Send(velor::platform::WM_USER, 0, 0);  // after the posts before it
    if (failed || g_stop.load() != 0) return 1;
    std::string out = "inside " + std::to_string(velor::bench::Now() - started) + "\n";
    for (const auto& e : setup.backup) out += e.FilePath + "\t" + e.BackupPath + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  }
  int32_t rc = steps.RunCardRestore();
  if (rc == 0) rc = steps.WriteOutRestoredCard();
  if (rc != 0) return 1;
  std::printf("inside %f\n", velor::bench::Now() - started);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--side") return RunSide(argv[2], Work(argv[3]));
  const uint64_t mib = velor::bench::ArgOr(argc, argv, 1, 400);
  const int rounds = static_cast<int>(velor::bench::ArgOr(argc, argv, 2, 5));
  const bool restore_only = argc > 3 && std::string(argv[3]) == "restore";
  const bool backup_only = argc > 3 && std::string(argv[3]) == "backup";
  if (mib == 0 || rounds <= 0 || (argc > 3 && !restore_only && !backup_only)) {
    std::fprintf(stderr, "usage: %s [MiB > 0] [rounds > 0] [restore|backup]\n", argv[0]);
    return 2;
  }
  const fs::path dir = velor::bench::MakeWorkFolder("card-backup-bench");
  if (dir.empty()) return 1;
  const velor::bench::RemovedAtEnd cleanup{dir};
  const Work w(dir);
  const fs::path card = w.card();

  // Three quarters of the bytes in a few large files, the rest in files of
  // 4 to 96 KiB spread over nested folders.
  uint64_t made = 0;
  const uint64_t total = mib << 20;
  const std::string big = Content(8 << 20, 1);
  for (int i = 0; made < total * 3 / 4; ++i) {
    // Not below a folder of the device's (such as "MapData"), which the
    // backup leaves out as it walks the card.
    const fs::path p = card / "Drive" / ("clip" + std::to_string(i) + ".mp4");
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    const uint64_t size = std::min<uint64_t>(48ull << 20, total * 3 / 4 - made);
    for (uint64_t at = 0; at < size; at += big.size())
      out.write(big.data(), static_cast<std::streamsize>(std::min<uint64_t>(big.size(), size - at)));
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
  for (const auto& e : fs::recursive_directory_iterator(card)) files += e.is_regular_file() ? 1 : 0;
  fs::create_directories(dir / "program");
  std::printf("card tree: %zu files, %.1f MiB\n", files, static_cast<double>(made) / (1 << 20));

  // Untimed: a run's copy against its source; seconds, or < 0 when it differs.
  auto checked = [](double seconds, const fs::path& source, const fs::path& copy) {
    if (seconds < 0) return seconds;
    const std::string diff = velor::bench::CopyDifference(source, copy);
    if (diff.empty()) return seconds;
    std::fprintf(stderr, "the copy %s is wrong: %s\n", copy.c_str(), diff.c_str());
    return -1.0;
  };
  // CPU seconds of our rounds, and their own timers.
  std::vector<double> cpu_backup, cpu_restore, inside_backup, inside_restore;
  // Peak resident memory of each side's processes, KiB.
  long peak_ours = 0, peak_cp = 0;
  // Our side as a process, after a sync; seconds, < 0 when it failed.
  auto our_side = [&](const char* side, std::vector<double>& cpu) {
    ::sync();
    const velor::bench::ChildRun c =
        velor::bench::RunChild({velor::bench::SelfProgram(), "--side", side, dir.string()}, true);
    if (!c.ok()) {
      std::fprintf(stderr, "our %s failed (exit code %d)\n", side, c.code);
      return -1.0;
    }
    cpu.push_back(c.cpu);
    peak_ours = std::max(peak_ours, c.peak_kib);
    const size_t first = c.out.find('\n');
    if (c.out.rfind("inside ", 0) != 0 || first == std::string::npos) {
      std::fprintf(stderr, "our %s printed no time of its own\n", side);
      return -1.0;
    }
    (std::string(side) == "backup" ? inside_backup : inside_restore)
        .push_back(velor::bench::NumberAfter(c.out, "inside "));
    if (std::string(side) == "backup") std::ofstream(w.backup_list()) << c.out.substr(first + 1);
    return c.wall;
  };

  // The backup against cp -r of the card, both into the backup folder; the
  // side that goes first alternates every round, each side after a sync.
  const fs::path backups = w.backups(), backup_folder = w.backup_folder();
  auto our_backup = [&](int round) {
    velor::bench::PinForRound(round, kPinned);
    fs::remove_all(backups);
    const double seconds = our_side("backup", cpu_backup);
    if (seconds < 0) return seconds;
    // Untimed: every file's copy where the backup says it put it.
    std::ifstream list(w.backup_list());
    size_t copies = 0;
    for (std::string line; std::getline(list, line); ++copies) {
      const size_t tab = line.find('\t');
      if (tab == std::string::npos || !velor::bench::SameBytes(line.substr(0, tab), line.substr(tab + 1))) {
        std::fprintf(stderr, "the backup's copy is wrong: %s\n", line.c_str());
        return -1.0;
      }
    }
    if (copies != files) {
      std::fprintf(stderr, "the backup lists %zu copies of %zu files\n", copies, files);
      return -1.0;
    }
    return seconds;
  };
  // A tool's run as a process, and the same less its bare start and end
  // (and its sync's): the figure to set beside our side's own timer.
  auto tool_run = [&peak_cp](velor::bench::Reference& ref, velor::bench::Reference& inside, std::vector<std::string> args,
                     const fs::path& result) {
    const velor::bench::Timing t = velor::bench::SpawnTimed(std::move(args));
    peak_cp = std::max(peak_cp, t.peak_kib);
    const double seconds = ref.Add(t, result);
    if (seconds < 0) return seconds;
    const double bare_cp = velor::bench::LessStart(t, {"cp", "--version"}).wall;
    const double sync = ref.durable.back() - ref.tool.back();
    const double bare_sync = velor::bench::LessStart(velor::bench::Timing{sync, 0, -1}, {"sync", "--version"}).wall;
    inside.tool.push_back(bare_cp);
    inside.durable.push_back(bare_cp + bare_sync);
    inside.cpu.push_back(t.cpu);
    return seconds;
  };
  velor::bench::Reference cp_card, cp_card_inside;
  auto cp_card_run = [&](int round) {
    velor::bench::PinForRound(round, kPinned);
    fs::remove_all(backups);
    fs::create_directories(backups);
    ::sync();
    return checked(tool_run(cp_card, cp_card_inside, {"cp", "-r", card.string(), backup_folder.string()}, backup_folder),
                   card, backup_folder);
  };
  double backup = 0, ignored = 0;
  std::vector<double> backup_ratios;
  if (!restore_only &&
      !velor::bench::AlternateRounds(rounds, our_backup, cp_card_run, &backup, &ignored, &backup_ratios))
    return 1;
  // The restore reads the backup's folder as the backup made it.
  if (!backup_only && (restore_only || rounds % 2 == 1)) {
    if (our_backup(rounds) < 0) return 1;
    cpu_backup.pop_back();  // not one of the rounds
    inside_backup.pop_back();
  }

  // The restore of the backup onto an empty card against cp -r making the
  // same card tree (its folders and files, as the restore makes them), and
  // beside it cp -r of the backup folder, all into the restore's card
  // folder. The backup folder's copy is no measure of the restore: it
  // makes other folders, and ran up to four times faster than the card
  // tree's.
  const fs::path restored = w.restored();
  std::vector<double> cp_folder;
  auto our_restore = [&](int round) {
    velor::bench::PinForRound(round, kPinned);
    fs::remove_all(restored);
    fs::create_directories(restored);
    return checked(our_side("restore", cpu_restore), card, restored);
  };
  velor::bench::Reference cp_tree, cp_tree_inside;
  auto cp_tree_run = [&](int round) {
    velor::bench::PinForRound(round, kPinned);
    fs::remove_all(restored);
    ::sync();
    cp_folder.push_back(Spawn({"cp", "-r", backup_folder.string(), restored.string()}));
    if (checked(0, backup_folder, restored) < 0) return -1.0;
    fs::remove_all(restored);
    ::sync();
    return checked(tool_run(cp_tree, cp_tree_inside, {"cp", "-r", card.string(), restored.string()}, restored), card,
                   restored);
  };
  double restore = 0;
  std::vector<double> restore_ratios;
  if (!backup_only &&
      !velor::bench::AlternateRounds(rounds, our_restore, cp_tree_run, &restore, &ignored, &restore_ratios))
    return 1;
  const double cf = Median(cp_folder);
  const std::string load = velor::bench::LoadText();
  std::printf("median of %d rounds, %s, file system %s:\n", rounds, load.c_str(),
              velor::bench::FileSystemOf(dir).c_str());
  // Each round's ratio to the tool with its sync too: beside a second writer,
  // what a sync costs moves with that writer's unwritten data from one round
  // to the next, and a round's two sides run close together.
  auto durable_ratios = [](const std::vector<double>& ratios, const velor::bench::Reference& ref) {
    std::vector<double> out;
    for (size_t i = 0; i < ratios.size(); ++i) out.push_back(ratios[i] * ref.tool[i] / ref.durable[i]);
    return Median(out);
  };
  if (!restore_only)
    std::printf("  backup %.3f s vs cp -r of the card: %s; each round's ratio to the tool, median x%.2f, to the tool "
                "+ sync -f x%.2f\n",
                backup, velor::bench::RatioPair(backup, cp_card).c_str(), Median(backup_ratios),
                durable_ratios(backup_ratios, cp_card));
  if (!backup_only)
    std::printf("  restore %.3f s vs cp -r making the card tree: %s; each round's ratio to the tool, median x%.2f, "
                "to the tool + sync -f x%.2f; cp -r of the backup folder %.3f s (x%.2f)\n",
                restore, velor::bench::RatioPair(restore, cp_tree).c_str(), Median(restore_ratios),
                durable_ratios(restore_ratios, cp_tree), cf, restore / cf);
  auto inside_of = [](const char* side, const std::vector<double>& ours, const velor::bench::Reference& ref) {
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%s %.3f s: ", side, Median(ours));
    return seconds + velor::bench::RatioPair(Median(ours), ref);
  };
  std::string inside_text;
  if (!restore_only) inside_text = inside_of("backup", inside_backup, cp_card_inside);
  if (!backup_only)
    inside_text += (inside_text.empty() ? "" : "; ") + inside_of("restore", inside_restore, cp_tree_inside);
  std::printf("  timed inside (our own timer; the tools less their bare start): %s\n", inside_text.c_str());
  std::printf("  peak memory, the largest of the rounds: ours %ld KiB, cp -r %ld KiB\n", peak_ours, peak_cp);
  // Counted unlike: cp writes its copies back through the kernel's flusher
  // threads, which no process's time holds, while ours flushes on threads of
  // its own process. Said beside the figures.
  std::printf("  CPU (ours counts its own write-out of the copies; cp's write-back runs on the kernel's flusher "
              "threads, counted to neither):\n");
  if (!restore_only)
    std::printf("  CPU, medians: backup %.3f s vs cp -r of the card %.3f s (x%.2f)\n", Median(cpu_backup),
                Median(cp_card.cpu), Median(cpu_backup) / Median(cp_card.cpu));
  if (!backup_only)
    std::printf("  CPU, medians: restore %.3f s vs cp -r making the card tree %.3f s (x%.2f)\n", Median(cpu_restore),
                Median(cp_tree.cpu), Median(cpu_restore) / Median(cp_tree.cpu));
  return 0;
}
