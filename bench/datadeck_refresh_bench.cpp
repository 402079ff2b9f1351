// Datadeck's change notices during a bulk copy into a folder a list shows,
// against `cp -r` of the same files; run by hand.
//
//   velor-datadeck-refresh-bench [files] [rounds]
//       makes that many small files (default 2000) in a work folder; per
//       round, Datadeck's own copy (each file written whole before it gets
//       its name) into an empty folder that a list shows, while this
//       thread reads the folder's inotify notices as the window does, queues
//       them and refreshes the list (a real rescan of the folder) when the
//       merge says so, and once more when the copy has ended, as the drop
//       does; against `cp -r` of the source folder. Prints the
//       medians of: the copy (wall, and CPU of its thread against cp's), the
//       time until the list shows the last file (the quiet wait included),
//       the notice thread's CPU time (what kept the program busy), the
//       refills per round, and the ratios to cp -r. cp -r copies into a
//       watched folder too (a thread reads its notices, as a file manager
//       showing it would): a watch costs the writer as well. Ours runs in
//       this process, started already, as the window's copy runs in
//       Datadeck: cp is counted less its own start (`cp --version`, run
//       beside it), so that neither side counts a program's start. After every
//       run, outside its time, the copy is compared byte for byte with the
//       source. Both sides of a round run on the same two processors
//       (PinForRound, the next two each round): ours copies on a worker
//       while a thread reads the notices, cp copies while a thread reads
//       its folder's. cp's run is also timed followed by `sync -f` of its copy
//       (apart, less its bare start as cp is), for the ratio to a copy made durable; a paste of new files
//       flushes nothing, so the ratio to cp as a user runs it is the one to
//       hold ours to.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "common/platform/clock.h"
#include "datamanager/engine/FileManager.h"
#include "datamanager/frame/DeviceWatch.h"

namespace fs = std::filesystem;
using namespace velor;
using velor::bench::CpuNow;
using velor::bench::Median;
using velor::bench::Now;

namespace {

// A list that shows one folder: each refill rescans it, as the window's does.
struct ShownList : datadeck::IPcListPane {
  explicit ShownList(std::string f) : folder(std::move(f)) {}
  void SetFilter(int) override {}
  void CommandCopy() override {}
  void CommandPaste() override {}
  void CommandDelete() override {}
  void CommandNewFolder() override {}
  void CommandRefresh() override {
    ++refills;
    shown.clear();
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().filename().string()[0] != '.') shown.insert(e.path().string());
  }
  bool HasSelection() const override { return false; }
  int ShowFolder(const datadeck::PcFolderFill&) override { return 1; }
  bool ShowsItemWithPath(const std::string& p) const override { return shown.count(p) > 0; }
  std::string CurrentFolder() const override { return folder; }
  void SortAscending(int) override {}
  void SetViewMode(int) override {}
  std::string folder;
  std::set<std::string> shown;
  int refills = 0;
};

struct Round {
  double copy = -1, copy_cpu = -1, settled = -1, busy = -1;
  int refills = 0;
};

// Datadeck's copy into target on a worker while this thread handles the
// folder's notices.
Round OursRound(const std::vector<std::string>& files, const fs::path& target) {
  fs::create_directories(target);
  ShownList list(target.string());
  datadeck::CVELOR_FileManager fm(nullptr);
  fm.SetUpperPcList(&list);
  list.CommandRefresh();
  list.refills = 0;
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0 || inotify_add_watch(fd, target.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY) < 0)
    return {};
  Round r;
  std::atomic<bool> copied{false};
  // The copy's end wakes this thread, as the worker's last message wakes the window's.
  const int done_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  const double t0 = Now();
  std::thread worker([&] {
    const double c0 = CpuNow();
    fm.DropFilesToPc(files, target.string(), false);
    r.copy_cpu = CpuNow() - c0;
    r.copy = Now() - t0;
    copied = true;
    const uint64_t one = 1;
    if (::write(done_fd, &one, sizeof one) < 0) {
    }
  });
  const double cpu0 = CpuNow();
  datadeck::NoticeMerge merge;
  bool pending = false;
  uint64_t due_at = 0;
  std::string moved_from;
  alignas(inotify_event) char buf[64 * 1024];
  bool refreshed_after_copy = false;
  for (;;) {
    const uint64_t now = platform::GetClock().NowMs();
    // The drop refreshes its list once its copy has ended, as the window's does.
    if (copied && !refreshed_after_copy) {
      refreshed_after_copy = true;
      list.CommandRefresh();
    }
    if (r.settled < 0 && copied && list.shown.size() == files.size()) r.settled = Now() - t0;
    if (pending && now >= due_at) {
      merge.Flushed();
      fm.FlushShellChanges();
      pending = false;
      continue;
    }
    if (!pending && r.settled >= 0) break;
    pollfd p[2] = {{fd, POLLIN, 0}, {done_fd, POLLIN, 0}};
    ::poll(p, copied ? 1 : 2, pending ? static_cast<int>(due_at - now) : 20);
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
      for (char* at = buf; at < buf + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(at);
        at += sizeof(inotify_event) + e->len;
        const std::string path = (target / e->name).string();
        long event = 0;
        std::string to;
        if (e->mask & IN_MOVED_FROM) {
          moved_from = path;
          continue;
        }
        if (e->mask & IN_MOVED_TO) {
          event = datadeck::SHCNE_RENAMEITEM;
          to = path;
        } else if (e->mask & IN_CREATE) {
          event = datadeck::SHCNE_CREATE;
        } else if (e->mask & IN_DELETE) {
          event = datadeck::SHCNE_DELETE;
        } else if (e->mask & IN_MODIFY) {
          event = datadeck::SHCNE_UPDATEITEM;
        }
        const std::string from = event == datadeck::SHCNE_RENAMEITEM ? moved_from : path;
        if (event && fm.QueueShellChange(from, to, event, 0)) {
          due_at = platform::GetClock().NowMs() + merge.Noted(platform::GetClock().NowMs());
          pending = true;
        }
      }
    }
  }
  r.busy = CpuNow() - cpu0;
  r.refills = list.refills;
  worker.join();
  ::close(fd);
  ::close(done_fd);
  return r;
}

// cp -r of the source's files into an empty folder that a thread watches
// and reads the notices of, as the list's folder is watched on our side.
velor::bench::Timing CpIntoWatched(const fs::path& source, const fs::path& target) {
  fs::create_directories(target);
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0 || inotify_add_watch(fd, target.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY) < 0)
    return {};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    alignas(inotify_event) char buf[64 * 1024];
    while (!done) {
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 20);
      while (::read(fd, buf, sizeof buf) > 0) {
      }
    }
  });
  // Less cp's own start: our copy runs in this process, started already.
  const velor::bench::Timing t = velor::bench::LessStart(
      velor::bench::SpawnTimed({"cp", "-r", source.string() + "/.", target.string()}), {"cp", "--version"});
  done = true;
  reader.join();
  ::close(fd);
  return t;
}

// Processors a round's two sides share: each runs two threads, the copy and
// the notices' reader.
constexpr int kPinned = 2;

}  // namespace

int main(int argc, char** argv) {
  const int count = static_cast<int>(velor::bench::ArgOr(argc, argv, 1, 2000));
  const int rounds = static_cast<int>(velor::bench::ArgOr(argc, argv, 2, 5));
  const fs::path base = velor::bench::MakeWorkFolder("refresh");
  if (base.empty()) return 1;
  const velor::bench::RemovedAtEnd remove_at_end{base};
  const fs::path source = base / "source";
  fs::create_directories(source);
  std::vector<std::string> files;
  for (int i = 0; i < count; ++i) {
    const fs::path f = source / ("photo" + std::to_string(i) + ".jpg");
    std::ofstream(f, std::ios::binary) << std::string(static_cast<size_t>(512 + i % 1024), 'x');
    files.push_back(f.string());
  }
  std::vector<Round> ours;
  double ours_settled = 0, cp = 0;
  std::vector<double> cp_cpu, cp_durable;
  long cp_peak = 0;
  const bool ok = velor::bench::AlternateRounds(
      rounds,
      [&](int r) {
        velor::bench::PinForRound(r, kPinned);
        const fs::path target = base / ("ours" + std::to_string(r));
        ::sync();  // the last run's writes are not this run's
        ours.push_back(OursRound(files, target));
        if (const std::string diff = velor::bench::CopyDifference(source, target); !diff.empty()) {
          std::fprintf(stderr, "our copy is wrong: %s\n", diff.c_str());
          return -1.0;
        }
        return ours.back().settled;
      },
      [&](int r) {
        velor::bench::PinForRound(r, kPinned);
        const fs::path target = base / ("cp" + std::to_string(r));
        ::sync();
        const velor::bench::Timing t = CpIntoWatched(source, target);
        if (const std::string diff = t.wall < 0 ? "cp failed" : velor::bench::CopyDifference(source, target);
            !diff.empty()) {
          std::fprintf(stderr, "cp's copy is wrong: %s\n", diff.c_str());
          return -1.0;
        }
        cp_cpu.push_back(t.cpu);
        cp_peak = std::max(cp_peak, t.peak_kib);
        // Less its bare start, as cp is counted.
        const double synced = velor::bench::SyncSecondsInside(target);
        if (synced < 0) return -1.0;
        cp_durable.push_back(t.wall + synced);
        return t.wall;
      },
      &ours_settled, &cp);
  if (!ok) return 1;
  std::vector<double> copy, copy_cpu, busy, refills;
  for (const Round& r : ours) {
    copy.push_back(r.copy);
    copy_cpu.push_back(r.copy_cpu);
    busy.push_back(r.busy);
    refills.push_back(r.refills);
  }
  std::printf("%d files, %d rounds, %s, file system %s; the merge waits %llu to %llu ms of quiet (%llu ms at most)\n", count,
              rounds, velor::bench::LoadText().c_str(), velor::bench::FileSystemOf(base).c_str(),
              static_cast<unsigned long long>(datadeck::NoticeMerge::kShortestQuietMs),
              static_cast<unsigned long long>(datadeck::NoticeMerge::kQuietMs),
              static_cast<unsigned long long>(datadeck::NoticeMerge::kLongestMs));
  std::printf("cp -r into a watched folder %.3f s, CPU %.3f s\n", cp, Median(cp_cpu));
  std::printf("ours: copy                 %.3f s, ratio %.2f; CPU of the copy's thread %.3f s, ratio %.2f\n",
              Median(copy), Median(copy) / cp, Median(copy_cpu), Median(copy_cpu) / Median(cp_cpu));
  std::printf("ours: list shows all files %.3f s, ratio %.2f; to cp -r + sync -f (%.3f s) %.2f\n", ours_settled,
              ours_settled / cp, Median(cp_durable), ours_settled / Median(cp_durable));
  std::printf("ours: notice thread busy   %.3f s CPU\n", Median(busy));
  std::printf("ours: refills per round    %.0f\n", Median(refills));
  std::printf("peak memory: ours (this process) %ld KiB, cp %ld KiB\n", velor::bench::OwnPeakKib(), cp_peak);
  return 0;
}
