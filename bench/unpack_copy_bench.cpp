// Unpacking a package with the archive kit against `unzip -q`, and the install
// jobs' card copy of the unpacked tree against `cp -r`, side by side in one
// run; run by hand.
//
//   velor-unpack-copy-bench [MiB] [rounds] [small files]
//       builds two ZIPs in a work folder (bench_util.h: BenchRoot, a disk,
//       or $VELOR_BENCH_DIR): one of about that
//       many MiB (default 500: a few large map files, many of 64 KiB to
//       1 MiB, half of the bytes compressible) and one of that many small
//       files (default 20,000 of 1 to 8 KiB in folders of 200, like map
//       tiles); then for each package, rounds of `unzip -q` into one folder
//       against the install jobs' unpack (UnpackPackage: 65,536-byte buffer,
//       stop checks, the rate counter, one install entry per archive entry)
//       into another, both processes (ours this program again, --side unpack
//       PACKAGE FOLDER), and rounds of `cp -r` of the unpacked tree against the
//       install jobs' card copy of the same entries: a page flow over the
//       unpacked item, its two install jobs on the pool, every entry's card
//       path resolved without regard to case, its folders made and the file
//       copied by CopyToCard with the page's progress routine (the card a
//       folder on the same file system; the jobs' waits as in a run; the
//       run's closing flush of the card included: the run ends with its card
//       written out, so each `cp -r` is followed by `sync -f` of its copy,
//       timed apart, for the ratios to cp as a user runs it and to cp with
//       that sync; the card copy runs in this process, started already, as
//       the install jobs run in the upgrader, so cp is counted less its own
//       start, `cp --version` run beside it), and a floor of any safe copy
//       of the same tree: per file, the source opened, a temporary made with
//       O_EXCL in the target's folder (kept open for its files), the bytes
//       copied by the kernel, both closed and the temporary renamed to its
//       name (what is left over cp -r there is the temporary and its rename
//       alone), it too followed by `sync -f` timed apart, as our copy ends
//       with the card's flush. Each side's target is removed before its
//       run, outside the time; the side that runs first changes from round
//       to round, and the sides of a round run on the same processors
//       (PinForRound: ours starts its threads there, theirs is started
//       there), the next ones of those the bench is given each round: one
//       for the unpacks, three for the copies (our copy's two install jobs
//       and its write-out; cp and the floor get the same three). The
//       `sync -f` after cp and after the floor is counted less its bare
//       start (`sync --version`), as cp is.
//       Prints medians of the wall time and of the CPU time (ours: the
//       process's; theirs: the child's), their ratios with the machine's
//       load, the flushes apart (our copy's closing flush, each sync -f) and
//       our copy less its flush, and our peak memory after the unpacks and
//       after the copies (which must not follow the package size).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_package.h"
#include "bench/bench_util.h"
#include "common/device/AppState.h"
#include "common/device/SetupInfo.h"
#include "common/platform/message_target.h"
#include "tests/support/zip_builder.h"
#include "upgrader/jobs/FileDownloadProc.h"
#include "upgrader/jobs/UpgradeFlow.h"

namespace fs = std::filesystem;
using namespace velor;

using velor::bench::Median;
using velor::bench::Timing;

namespace {

std::atomic<int32_t> g_stop{0}, g_open{0}, g_failed{0}, g_unpacking{0};
std::atomic<int32_t> g_resume{0}, g_card_ready{1}, g_formatting{0};
std::atomic<int64_t> g_rate{0};

upgrader::RunFlags Flags() {
  upgrader::RunFlags f;
  f.stop = &g_stop;
  f.message_open = &g_open;
  f.download_failed = &g_failed;
  f.unpacking = &g_unpacking;
  // The jobs wait as they do in a run: woken by the run's signal, their
  // periods as they are (the measure includes any wait the jobs make).
  f.wake = &upgrader::ProcessRunSignal();
  return f;
}

bool Unpack(const fs::path& package, const fs::path& out, _SETUPINFO_DN& item) {
  const upgrader::RunFlags flags = Flags();
  upgrader::UnpackContext ctx;
  ctx.flags = &flags;
  ctx.extract_folder = out.string();
  ctx.add_rate = [](uint64_t n) { g_rate += static_cast<int64_t>(n); };
  return upgrader::UnpackPackage(item, package.parent_path().string(), package.filename().string(), "'", ctx) ==
         upgrader::kUnpackOk;
}

// The page's side of a run without a window: the final code.
class BenchView : public upgrader::IUpgradeView {
 public:
  void SetTimer(int, int) override {}
  void KillTimer(int) override {}
  void Repaint(int32_t) override {}
  void EnableCloseButton() override {}
  // As the page's timer steps: on the page's thread once the time has
  // passed (the flow's status text waits for its period this way).
  void CallLater(int ms, std::function<void()> fn) override {
    std::thread([target = std::weak_ptr<platform::MessageTarget>(page), ms, fn = std::move(fn)]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      if (const auto t = target.lock()) t->Post(platform::MakeMessage<std::function<void()>>(kLater, 0, 0, std::move(fn)));
    }).detach();
  }
  void StepDone(int32_t code) override {
    std::lock_guard l(mu);
    if (!result) result = code;
    cv.notify_all();
  }
  int32_t Wait() {
    std::unique_lock l(mu);
    cv.wait(l, [&] { return result.has_value(); });
    return *result;
  }

  static constexpr uint32_t kLater = platform::WM_USER + 1;
  std::shared_ptr<platform::MessageTarget> page;
  std::mutex mu;
  std::condition_variable cv;
  std::optional<int32_t> result;
};

// The install jobs copy the unpacked item (entries below extract) onto the
// card folder; true when the run ends with 0.
// *flush_seconds: the time of the run's closing flush of the card.
bool InstallCopy(const _SETUPINFO_DN& unpacked, const fs::path& extract, const fs::path& card, const fs::path& pc,
                 double* flush_seconds) {
  CSetupInfo setup_info;
  _SETUPINFO& s = setup_info.current_setup;
  s.DownloadPath = pc.string();
  s.ExtractFolder = extract.string();
  _SETUPINFO_DN item = unpacked;
  item.FileName = "package.zip";
  item.DisplayName = "bench";
  item.SelectDownload = 0;
  item.eDownloadStatus = upgrader::kDownloaded;
  item.Download = 1;
  item.InstallSize = std::to_string(item.InstTotalSize);
  s.InstallSize = item.InstTotalSize;
  s.download.push_back(std::move(item));

  upgrader::UpgradeConfig cfg;
  cfg.setup_info = &setup_info;
  cfg.app_root = card.string();
  cfg.drive_root = card.string();
  cfg.flags = Flags();
  cfg.resumed_download_answer = &g_resume;
  cfg.backup_install_done = &g_card_ready;
  cfg.formatting = &g_formatting;
  // The run's own flush, timed: what of the copy's time is the card's
  // flush, which beside a second writer moves with that writer's data.
  cfg.sync_card = [flush_seconds](const std::string& root) {
    const auto start = std::chrono::steady_clock::now();
    const int err = upgrader::SyncCardFileSystem(root);
    *flush_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return err;
  };
  BenchView view;
  std::unique_ptr<upgrader::CUpgradeFlow> flow;
  std::mutex flow_mu;
  auto loop = std::make_shared<platform::LoopTarget>([&](const platform::Message& m) -> platform::LRESULT {
    if (m.msg == BenchView::kLater) {
      (*m.Payload<std::function<void()>>())();
      return 0;
    }
    std::lock_guard lock(flow_mu);
    return flow ? flow->HandleMessage(m) : 0;
  });
  view.page = loop;
  flow = std::make_unique<upgrader::CUpgradeFlow>(std::move(cfg), loop, &view);
  loop->Send(platform::MakeMessage<std::function<void()>>(BenchView::kLater, 0, 0, [&] { flow->StartJobs(0); }));
  const int32_t code = view.Wait();
  loop->Close();
  {
    std::lock_guard lock(flow_mu);
    flow.reset();
  }
  return code == 0;
}

// The files of a tree by folder (relative, parents first), listed outside
// the time.
struct Tree {
  std::vector<std::string> folders;
  std::map<std::string, std::vector<std::string>> files;  // by folder
};

Tree ListTree(const fs::path& root) {
  Tree t;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const fs::path rel = e.path().lexically_relative(root);
    if (e.is_directory())
      t.folders.push_back(rel.string());
    else
      t.files[rel.parent_path().string()].push_back(rel.filename().string());
  }
  std::sort(t.folders.begin(), t.folders.end());
  return t;
}

// The floor of a safe copy of the tree into `to` (see the header): no stat,
// lock, progress, times or case lookup.
bool FloorCopy(const fs::path& from, const fs::path& to, const Tree& tree) {
  if (::mkdir(to.c_str(), 0755) != 0) return false;
  for (const std::string& f : tree.folders)
    if (::mkdir((to / f).c_str(), 0755) != 0) return false;
  for (const auto& [folder, names] : tree.files) {
    const int src_dir = ::open((from / folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int dst_dir = ::open((to / folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool ok = src_dir >= 0 && dst_dir >= 0;
    for (const std::string& name : names) {
      if (!ok) break;
      const std::string tmp = "." + name + ".tmp";
      const int in = ::openat(src_dir, name.c_str(), O_RDONLY | O_CLOEXEC);
      const int out = ::openat(dst_dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      ok = in >= 0 && out >= 0;
      ssize_t n = 1;
      while (ok && n > 0) {
        n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 20, 0);
        ok = n >= 0;
      }
      if (in >= 0) ::close(in);
      if (out >= 0) ok = ::close(out) == 0 && ok;
      ok = ok && ::renameat(dst_dir, tmp.c_str(), dst_dir, name.c_str()) == 0;
    }
    if (src_dir >= 0) ::close(src_dir);
    if (dst_dir >= 0) ::close(dst_dir);
    if (!ok) return false;
  }
  return true;
}

// Rounds of several sides, each round started by the next side, so that no
// side always runs first or after the same other one. Each side answers its
// wall time, < 0 on failure.
bool RotateRounds(int rounds, const std::vector<std::function<double(int)>>& sides) {
  for (int r = 0; r < rounds; ++r)
    for (size_t i = 0; i < sides.size(); ++i)
      if (sides[(static_cast<size_t>(r) + i) % sides.size()](r) < 0) return false;
  return true;
}

// count small files of 1 to 8 KiB in folders of 200 (no folder entries: the
// folders come from the paths, as in most packages).
bool BuildSmallPackageInChild(const fs::path& package, size_t count) {
  std::fflush(stdout);
  const pid_t builder = fork();
  if (builder == 0) {
    std::vector<testing::ZipEntry> entries;
    for (size_t i = 0; i < count; ++i) {
      const size_t n = 1024 + (i * 7919) % (7 * 1024);
      entries.push_back({"mapdata/tile/" + std::to_string(i / 200) + "/t" + std::to_string(i) + ".bin",
                         velor::bench::PackageContent(n, static_cast<unsigned>(i + 1)), 0, false});
    }
    _exit(testing::BuildZip(package, entries) ? 0 : 1);
  }
  int status = 0;
  waitpid(builder, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Series {
  std::vector<double> wall, cpu;
  std::vector<double> durable;  // a reference's wall time with `sync -f` of its result
  std::vector<double> flush;    // the flush alone: `sync -f`, or our card copy's closing flush
  long peak_kib = 0;             // the largest of a process's runs
  void Add(const Timing& t) {
    peak_kib = std::max(peak_kib, t.peak_kib);
    wall.push_back(t.wall);
    cpu.push_back(t.cpu);
  }
};

// The medians and their ratios, and the median of each round's ratio (the
// two runs of a round close in time and on one processor).
void Line(const char* what, const Series& ours, const char* ref_name, const Series& ref, const char* cpu_note = nullptr) {
  const double w = Median(ours.wall), c = Median(ours.cpu), rw = Median(ref.wall), rc = Median(ref.cpu);
  std::vector<double> rounds;
  for (size_t i = 0; i < ours.wall.size() && i < ref.wall.size(); ++i)
    if (ref.wall[i] > 0) rounds.push_back(ours.wall[i] / ref.wall[i]);
  std::printf("  %-22s wall %7.3f s  cpu %7.3f s | %-8s wall %7.3f s  cpu %7.3f s | x%.2f wall  x%.2f cpu"
              "  (rounds x%.2f)\n",
              what, w, c, ref_name, rw, rc, rw > 0 ? w / rw : 0, rc > 0 ? c / rc : 0, Median(rounds));
  if (cpu_note) std::printf("  %-22s (cpu: %s)\n", "", cpu_note);
  if (!ref.durable.empty()) {
    const double rd = Median(ref.durable);
    std::printf("  %-22s %-30s | %s + sync -f wall %7.3f s | x%.2f wall\n", "", "", ref_name, rd, w / rd);
  }
}

// Processors the three copies of a round share: our card copy runs two
// install jobs and writes their files out on threads of its own, so every
// copy gets the same three (cp and the floor use one; everyone's write-back
// by the kernel runs where the kernel puts it).
constexpr int kCopyPinned = 3;

struct Case {
  const char* name;
  fs::path package;
  Series unzip, unpack, cp, copy, floor;
  long unpack_peak_kib = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // Our unpack as a process of its own, as unzip runs.
  if (argc == 5 && std::string(argv[1]) == "--side" && std::string(argv[2]) == "unpack") {
    _SETUPINFO_DN item;
    return Unpack(argv[3], argv[4], item) ? 0 : 1;
  }
  const size_t mib = velor::bench::ArgOr(argc, argv, 1, 500);
  const int rounds = static_cast<int>(velor::bench::ArgOr(argc, argv, 2, 5));
  const size_t small = velor::bench::ArgOr(argc, argv, 3, 20000);
  const fs::path base = velor::bench::MakeWorkFolder("unpack");
  if (base.empty()) return 1;
  fs::create_directories(base / "pc/Temp");

  std::vector<Case> cases;
  if (mib > 0) {
    cases.push_back({"large files", base / "package.zip", {}, {}, {}, {}, {}});
    std::printf("building a package of about %zu MiB ...\n", mib);
    if (!velor::bench::BuildPackageInChild(cases.back().package, mib)) return 1;
  }
  if (small > 0) {
    cases.push_back({"small files", base / "small.zip", {}, {}, {}, {}, {}});
    std::printf("building a package of %zu small files ...\n", small);
    if (!BuildSmallPackageInChild(cases.back().package, small)) return 1;
  }

  bool ok = true;
  double ignored = 0;
  auto clear = [&](const char* d) {
    std::error_code ec;
    fs::remove_all(base / d, ec);
  };
  // A copy's target compared with its source after the run, outside its
  // time (none for the unpacks: they are compared with each other).
  auto checked = [&](const char* source, const char* target) {
    if (!source) return true;
    const std::string diff = velor::bench::CopyDifference(base / source, base / target);
    if (!diff.empty()) std::printf("the copy into %s is wrong: %s\n", target, diff.c_str());
    return diff.empty();
  };
  // One side of a pair: its target folder removed outside the time, then
  // timed (ours in this process, theirs a program), then checked.
  // With `durable`, the run is followed by `sync -f` of its target, timed
  // apart: the floor flushes nothing, and our card copy ends with the card's
  // flush, which quiet takes about a tenth of a second at 6,000 files.
  auto ours = [&](const char* source, const char* target, Series& series, std::function<bool()> run,
                  const char* what, bool durable = false, int width = 1) {
    return [&, source, target, run = std::move(run), what, durable, width](int round) {
      velor::bench::PinForRound(round, width);
      clear(target);
      ::sync();  // the last run's writes are not this run's
      const Timing t = velor::bench::TimeProcess([&] {
        if (!run()) {
          std::printf("our %s failed\n", what);
          ok = false;
        }
      });
      series.Add(t);
      if (durable) {
        const double synced = velor::bench::SyncSecondsInside(base / target);
        if (synced < 0) return -1.0;
        series.durable.push_back(t.wall + synced);
        series.flush.push_back(synced);
      }
      return checked(source, target) ? t.wall : -1.0;
    };
  };
  // With `durable`, the run is followed by `sync -f` of its target, timed
  // apart (the reference for a side of ours that flushes its result).
  // With `bare`, the tool is counted less that run of it doing nothing (its
  // start and end), as the side of ours it races runs in this process,
  // started already.
  auto theirs = [&](const char* source, const char* target, Series& series, std::vector<std::string> args,
                    bool durable = false, std::vector<std::string> bare = {}, int width = 1) {
    return [&, source, target, args = std::move(args), durable, bare = std::move(bare), width](int round) {
      velor::bench::PinForRound(round, width);
      clear(target);
      ::sync();  // the last run's writes are not this run's
      const Timing t =
          bare.empty() ? velor::bench::SpawnTimed(args) : velor::bench::LessStart(velor::bench::SpawnTimed(args), bare);
      series.Add(t);
      if (durable && t.wall >= 0) {
        // Counted as the tool is: less its start when the tool's is taken off.
        const double synced =
            bare.empty() ? velor::bench::SyncSeconds(base / target) : velor::bench::SyncSecondsInside(base / target);
        if (synced < 0) return -1.0;
        series.durable.push_back(t.wall + synced);
        series.flush.push_back(synced);
      }
      return t.wall >= 0 && checked(source, target) ? t.wall : -1.0;
    };
  };
  for (Case& c : cases) {
    ok = ok && velor::bench::AlternateRounds(
                   rounds,
                   theirs(nullptr, "b", c.unpack,
                          {velor::bench::SelfProgram(), "--side", "unpack", c.package.string(), (base / "b").string()}),
                   theirs(nullptr, "a", c.unzip, {"unzip", "-q", "-o", c.package.string(), "-d", (base / "a").string()}),
                   &ignored, &ignored);
    // The card copy's install entries, from one more unpack, untimed.
    _SETUPINFO_DN item;
    clear("b");
    ok = ok && Unpack(c.package, base / "b", item);
    c.unpack_peak_kib = c.unpack.peak_kib;
    if (const std::string diff = velor::bench::CopyDifference(base / "a", base / "b"); ok && !diff.empty()) {
      std::printf("our unpack differs from unzip's: %s\n", diff.c_str());
      ok = false;
    }
    const Tree tree = ListTree(base / "b");
    ok = ok && RotateRounds(rounds, {ours("b", "cb", c.copy,
                                         [&] {
                                           fs::create_directories(base / "cb");
                                           double flush = 0;
                                           const bool done =
                                               InstallCopy(item, base / "b", base / "cb", base / "pc", &flush);
                                           c.copy.flush.push_back(flush);
                                           return done;
                                         },
                                         "card copy", false, kCopyPinned),
                                     theirs("a", "ca", c.cp, {"cp", "-r", (base / "a").string(), (base / "ca").string()}, true,
                                            {"cp", "--version"}, kCopyPinned),
                                     ours("b", "cf", c.floor, [&] { return FloorCopy(base / "b", base / "cf", tree); },
                                          "safe copy floor", true, kCopyPinned)});
    for (const char* d : {"a", "b", "ca", "cb", "cf"}) clear(d);
  }
  std::printf("median of %d alternating rounds, %s, file system %s:\n", rounds, velor::bench::LoadText().c_str(),
              velor::bench::FileSystemOf(base).c_str());
  for (const Case& c : cases) {
    std::printf(" %s (%.0f MiB packed):\n", c.name, static_cast<double>(fs::file_size(c.package)) / (1 << 20));
    Line("unpack", c.unpack, "unzip -q", c.unzip);
    Line("card copy (install job)", c.copy, "cp -r", c.cp,
         "ours counts the write-out its threads do, flushes included; cp's write-back runs on the kernel's flusher "
         "threads and is counted to neither: the cpu ratio charges ours for work cp's leaves uncounted");
    Line("safe copy floor (C)", c.floor, "cp -r", c.cp);
    if (!c.floor.durable.empty() && !c.cp.durable.empty()) {
      const double fd = Median(c.floor.durable), w = Median(c.copy.wall);
      std::printf("  %-22s wall %7.3f s | x%.2f of cp -r + sync -f; card copy x%.2f of it\n", "floor + sync -f", fd,
                  fd / Median(c.cp.durable), w / fd);
    }
    // The flushes apart: beside a second writer each waits for what that
    // writer left unwritten, the most of a copy's time and of its spread.
    std::printf("  %-22s card copy's closing flush %.3f s, cp's sync -f %.3f s, the floor's %.3f s (medians);"
                " the copy without its flush %.3f s\n",
                "flushes", Median(c.copy.flush), Median(c.cp.flush), Median(c.floor.flush),
                Median([&] {
                  std::vector<double> v;
                  for (size_t i = 0; i < c.copy.wall.size() && i < c.copy.flush.size(); ++i)
                    v.push_back(c.copy.wall[i] - c.copy.flush[i]);
                  return v;
                }()));
    std::printf("  our unpack's peak memory: %ld KiB\n", c.unpack_peak_kib);
  }
  std::printf("our peak memory: %ld KiB\n", velor::bench::OwnPeakKib());
  std::error_code ec;
  fs::remove_all(base, ec);
  CAppState::DeleteInstance();
  return ok ? 0 : 1;
}
