// The road without windows as a program of its own, for the tests that kill
// it: upgrader_road_child <folder> [slow] [hold-card-writes] [hold-renames] [no] [locked] [fresh]
// The folder holds the program folder ("program", with its servers table),
// the volume manifest ("volumes.txt") and the runtime folder. Every step of
// the road is printed on its own line; the exit code is 0 when the road
// reached the completion page with result 0. With "slow", every file the
// backup, the restore and the install copy takes 300 ms more, and the
// card's format waits 2 s between its end and its report, so that a test can
// kill the program in the middle of each. With "hold-card-writes", the
// install writes each card file as the real copy does, under a temporary
// name in its folder, and waits 300 ms once that temporary holds its bytes,
// before the rename, so that a kill leaves a temporary on the card as a
// kill during a long file does. With "hold-renames", the road
// waits 2 s between the firmware dialog's end and the firmware's pending
// renames. With "no", the question whether to take up an interrupted backup
// or format is answered 아니오 (every other question 예). With "locked", the
// card's Music/drive.mp3 cannot be read by the backup (access denied), so the
// member is asked whether to skip it (예). With "fresh", the question whether
// to take up the interrupted downloads is answered 아니오. With
// "hold-saves-after:<package>", once the package is whole in the download
// folder (its file there without the record of a download under way) every
// save of the run's list waits 30 s after the line "holding the list's
// save", so that a test can kill the program between a package's last byte
// and the save that records it. With "hold-saves-installed:<package>", every
// save of the run's list once the run holds the package's item installed
// waits the same way, so that a test can kill the program between the
// package's install and the save that records it. With
// "hold-backup-recorded" (beside "slow"), the backup records itself after
// every file, and each of its copies after the first waits (30 s at most)
// until the backup-state document is in the Backup folder and the run's
// list records a package whole; the first that finds both prints "holding
// the backup" and waits 30 s before it copies, so that a test can kill the
// program in the middle of a backup that its document records (the record
// comes beside the copies, which may all be done by then on a busy
// machine). With "hold-format-start", the card's format waits 30 s after its
// first progress report, before it writes the card. With "hold-restore-end",
// once the restore has put the card's files back and saved the run's list,
// the run waits (30 s at most) until the list records a package installed
// whose package has gone from the download folder, prints "holding the
// restore's end" and waits 30 s before the backup-state document goes. With
// "no-closed" or "fresh-closed", the box of the backup or the download
// question is closed without a button.
//
// upgrader_road_child <folder> format-loop <device> formats the folder card
// of that block device through the folder card's formatter, one format after
// the other, until it is killed.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "common/device/SetupInfo.h"
#include "common/service/MessageBox.h"
#include "common/service/StateDocuments.h"
#include "common/platform/confined.h"
#include "common/platform/copy_file.h"
#include "common/platform/folders.h"
#include "diskprep/Diskprep.h"
#include "common/service/ServerTable.h"
#include "upgrader/headless/HeadlessRoad.h"
#include "upgrader/jobs/FileDownloadProc.h"
#include "upgrader/jobs/UpgradeFlow.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc < 2) return 2;
  const fs::path dir = argv[1];
  if (argc == 4 && std::strcmp(argv[2], "format-loop") == 0) {
    setenv("VELOR_VOLUMES", (dir / "volumes.txt").c_str(), 1);
    void* lib = dlopen(VELOR_DISKPREP_FOLDER_CARD, RTLD_NOW);
    auto format = lib ? reinterpret_cast<FormatExFn>(dlsym(lib, "FormatEx")) : nullptr;
    if (!format) return 2;
    static std::atomic<bool> returned{false};
    DiskprepWindow window{nullptr, [](void*, uint32_t msg, uint64_t, int64_t, const char*, int) -> int64_t {
                            if (msg == WM_DISKPREP_RETURNED) returned = true;
                            return 0;
                          }};
    for (;;) {
      returned = false;
      format(argv[3], window, 0);
      while (!returned) std::this_thread::yield();
    }
  }
  bool slow = false, hold_card_writes = false, hold_renames = false, no = false, locked = false, fresh = false,
       hold_backup_recorded = false, hold_restore_end = false, no_closed = false, fresh_closed = false;
  std::string hold_saves_after, hold_saves_installed;
  constexpr std::string_view kHoldSaves = "hold-saves-after:";
  constexpr std::string_view kHoldInstalled = "hold-saves-installed:";
  for (int i = 2; i < argc; ++i) {
    slow |= std::strcmp(argv[i], "slow") == 0;
    hold_card_writes |= std::strcmp(argv[i], "hold-card-writes") == 0;
    hold_renames |= std::strcmp(argv[i], "hold-renames") == 0;
    no |= std::strcmp(argv[i], "no") == 0;
    locked |= std::strcmp(argv[i], "locked") == 0;
    fresh |= std::strcmp(argv[i], "fresh") == 0;
    hold_backup_recorded |= std::strcmp(argv[i], "hold-backup-recorded") == 0;
    hold_restore_end |= std::strcmp(argv[i], "hold-restore-end") == 0;
    no_closed |= std::strcmp(argv[i], "no-closed") == 0;
    fresh_closed |= std::strcmp(argv[i], "fresh-closed") == 0;
    if (std::strcmp(argv[i], "hold-format-start") == 0) setenv("VELOR_TEST_DISKPREP_START_PAUSE_MS", "30000", 1);
    if (std::string_view(argv[i]).starts_with(kHoldSaves)) hold_saves_after = argv[i] + kHoldSaves.size();
    if (std::string_view(argv[i]).starts_with(kHoldInstalled))
      hold_saves_installed = argv[i] + kHoldInstalled.size();
  }
  if (slow) setenv("VELOR_TEST_DISKPREP_REPORT_PAUSE_MS", "2000", 1);
  velor::platform::SetProgramFolderForTesting(dir / "program");
  setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  setenv("VELOR_VOLUMES", (dir / "volumes.txt").c_str(), 1);
  setenv("VELOR_TEST_DISKPREP", VELOR_DISKPREP_FOLDER_CARD, 1);
  velor::ServerTable::ReloadForTesting();

  using Progress = std::function<bool(uint64_t, uint64_t)>;
  // The plain copy: what a kill cuts short lies under the name the caller
  // gave (the restore's own temporary name), for the tests to wait for.
  auto plain_copy = [](const fs::path& source, const fs::path& target, const Progress& progress) {
    velor::platform::CopyFileOptions o;
    o.progress = [&](uint64_t total, uint64_t done, uint64_t) { return progress(total, done); };
    return velor::platform::CopyFileWithProgress(source, target, o);
  };
  auto slow_copy = [plain_copy](const fs::path& source, const fs::path& target, const Progress& progress) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return plain_copy(source, target, progress);
  };
  // The card copy's own road (a temporary in the target's folder, renamed
  // once whole), held before each rename.
  auto held_card_copy = [](const fs::path& source, const fs::path& target, const Progress& progress) {
    thread_local velor::platform::FolderCache folders;
    bool held = false;
    return velor::upgrader::DefaultCardCopy(
        source, target,
        [&](uint64_t total, uint64_t done) {
          if (!held && done == total) {
            held = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
          }
          return progress(total, done);
        },
        nullptr, target.parent_path(), &folders);
  };
  // The record is written before a download's first byte and goes after its
  // last: a file with bytes and without it is whole.
  const fs::path held = dir / "program/Download/Temp" / hold_saves_after;
  auto hold_now = [&] {
    std::error_code ec;
    if (!hold_saves_after.empty())
      return fs::file_size(held, ec) > 0 && !ec && !fs::exists(held.string() + ".part", ec);
    velor::CSetupInfo* info = velor::GetSetupInfo();
    if (hold_saves_installed.empty() || !info) return false;
    std::lock_guard lock(info->item_mutex());
    for (const auto& item : info->current_setup.download)
      if (item.FileName == hold_saves_installed) return item.eDownloadStatus == velor::upgrader::kInstalled;
    return false;
  };
  auto hold_saves = [&](std::function<void()>& save) {
    if (hold_saves_after.empty() && hold_saves_installed.empty()) return;
    save = [hold_now, inner = save] {
      if (hold_now()) {
        std::printf("holding the list's save\n");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(30));
      }
      if (inner) inner();
    };
  };
  velor::upgrader::HeadlessRoadOptions o;
  if (no) o.answers_when.emplace_back("이어서 백업/포맷을 진행하시겠습니까?", velor::kMbResultNo);
  if (fresh) o.answers_when.emplace_back("계속해서 이어받기를 하시겠습니까?", velor::kMbResultNo);
  if (no_closed)
    o.answers_when.emplace_back("이어서 백업/포맷을 진행하시겠습니까?", velor::ClosedBoxAnswer(velor::kMbYesNo));
  if (fresh_closed)
    o.answers_when.emplace_back("계속해서 이어받기를 하시겠습니까?", velor::ClosedBoxAnswer(velor::kMbYesNo));
  o.report = [](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  };
  if (hold_renames) o.firmware_done = [] { std::this_thread::sleep_for(std::chrono::seconds(2)); };
  o.adjust_config = [&](velor::upgrader::UpgradeConfig& c) {
    if (slow) c.copy = slow_copy;
    if (hold_card_writes) c.copy = held_card_copy;
    hold_saves(c.save_progress);
  };
  o.adjust_card_steps = [&](velor::upgrader::CardStepsConfig& c) {
    c.retry_pause_ms = 20;
    c.end_pause_ms = 20;
    c.mount_wait_ms = 50;
    if (slow) c.copy = slow_copy;
    // The backup records itself after a copy at most once a second: its
    // few slowed files would all be copied before the first record.
    if (hold_backup_recorded) {
      c.state_save_gap_ms = 0;
      c.copy = [next = c.copy, dir, plain_copy](const fs::path& source, const fs::path& target,
                                                const Progress& progress) {
        static std::atomic<int> backup_copies{0};
        static std::atomic<bool> held{false};
        const fs::path backup = dir / "program/Backup";
        const bool backing_up = target.native().starts_with(backup.native() + "/");
        if (backing_up && backup_copies++ > 0 && !held) {
          auto recorded = [&] {
            std::error_code ec;
            bool document = false;
            for (fs::directory_iterator it(backup, ec), end; !ec && it != end; it.increment(ec))
              document |= it->path().extension() == ".xml" && it->is_regular_file(ec);
            velor::_SETUPXMLINFO header;
            velor::statedoc::SetupInfoLists lists;
            if (!document || !velor::statedoc::ReadSetupInfoList(dir / "program/Download/QN700_4096MB.xml", header,
                                                                  lists))
              return false;
            for (const auto& item : lists.items)
              if (item.eDownloadStatus == velor::upgrader::kDownloaded ||
                  item.eDownloadStatus == velor::upgrader::kInstalled)
                return true;
            return false;
          };
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
          while (!recorded() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          if (recorded() && !held.exchange(true)) {
            std::printf("holding the backup\n");
            std::fflush(stdout);
            std::this_thread::sleep_for(std::chrono::seconds(30));
          }
        }
        return next ? next(source, target, progress) : plain_copy(source, target, progress);
      };
    }
    if (locked)
      c.copy = [next = c.copy, plain_copy](const fs::path& source, const fs::path& target,
                                          const Progress& progress) {
        if (source.filename() == "drive.mp3" && source.parent_path().filename() == "Music") return EACCES;
        return next ? next(source, target, progress) : plain_copy(source, target, progress);
      };
    hold_saves(c.save_progress);
    if (hold_restore_end)
      c.save_progress = [dir, inner = c.save_progress] {
        if (inner) inner();
        velor::CSetupInfo* info = velor::GetSetupInfo();
        if (!info) return;
        {
          std::lock_guard lock(info->item_mutex());
          if (info->current_setup.BackupInstallDone != 1) return;
        }
        static std::atomic<bool> held{false};
        if (held.exchange(true)) return;
        // A package recorded installed in the saved list whose package the
        // install has removed from the PC.
        auto installed_and_gone = [&] {
          velor::_SETUPXMLINFO header;
          velor::statedoc::SetupInfoLists lists;
          if (!velor::statedoc::ReadSetupInfoList(dir / "program/Download/QN700_4096MB.xml", header, lists))
            return false;
          std::error_code ec;
          for (const auto& item : lists.items)
            if (item.eDownloadStatus == velor::upgrader::kInstalled && item.dwMapType == 0 &&
                !fs::exists(dir / "program/Download/Temp" / item.FileName, ec))
              return true;
          return false;
        };
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!installed_and_gone() && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::printf("holding the restore's end\n");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(30));
      };
  };
  const auto out = velor::upgrader::RunHeadlessRoad(o);
  std::printf("result %d completed %d %s\n", out.result, out.completed ? 1 : 0, out.failure.c_str());
  for (const auto& q : out.messages) std::printf("message: %s\n", q.text.c_str());
  return out.completed && out.result == 0 ? 0 : 1;
}
