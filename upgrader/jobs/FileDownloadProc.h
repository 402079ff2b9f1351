// The install side's file operations between a finished download and a file
// in place on the card: unpacking a package into the extract folder (one
// install entry per archive entry), the stop-and-pause check every worker
// polls, the download server's base address, the presence test of an entry on
// the card and the card copy with its failure table.
//
// All of them run on the calling worker thread and block it. They touch no
// window: what they report goes through the counters of the upgrade page's
// model (UpgradeModel.h), the log and the suite message box.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "common/platform/confined.h"
#include "common/service/ServerTable.h"
#include "common/service/StateRecords.h"

namespace velor::upgrader {

// Wakes the run's waiting workers when something they wait for changed: the
// card became ready for the install, a package came in, a job ended, a
// message box closed, the run was stopped. A worker reads the generation
// before it looks at what it waits for, so a change in between is not
// missed; a wait that no change ends lasts its period, as a poll did.
class RunSignal {
 public:
  void Notify();
  uint64_t Generation() const;
  // Until the generation differs from seen, at most ms.
  void WaitChange(uint64_t seen, int ms);

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  uint64_t generation_ = 0;
};

// The signal of the process's run (the jobs, the card's backup and restore).
RunSignal& ProcessRunSignal();

// The card backup's bytes: counted by the backup worker, read by the upgrade
// page's estimate of the time left.
struct BackupBytes {
  std::atomic<int64_t> total{0};
  std::atomic<int64_t> done{0};
};

// The flags the workers of a run share. The unpacking count is a counter, as
// two install jobs may unpack at the same time.
struct RunFlags {
  std::atomic<int32_t>* stop = nullptr;
  std::atomic<int32_t>* message_open = nullptr;
  std::atomic<int32_t>* download_failed = nullptr;
  std::atomic<int32_t>* unpacking = nullptr;
  // Sleeps the calling worker (tests shorten it).
  std::function<void(int ms)> sleep;
  // The run's signal; null: the waits below are plain sleeps.
  RunSignal* wake = nullptr;
  // Tests: the upper bound of every wait on the signal instead of its period
  // (a long one shows that a wait ends by its event).
  int wait_bound_ms = 0;

  bool Stopped() const { return stop->load() != 0; }
  void Sleep(int ms) const;
  // What a wait for a change starts from (read before looking).
  uint64_t Seen() const { return wake ? wake->Generation() : 0; }
  // Waits for a change after seen, at most ms (a sleep without a signal).
  void WaitChange(uint64_t seen, int ms) const;
  // Waits while busy() holds, looking again at every change and at least
  // every period.
  template <class Busy>
  void WaitWhile(int period_ms, Busy&& busy) const {
    if (!busy()) return;  // the usual case, looked at per block: no lock
    for (uint64_t seen = Seen(); busy(); seen = Seen()) WaitChange(seen, period_ms);
  }
  void Notify() const {
    if (wake) wake->Notify();
  }
  // Sets the stop flag and wakes whoever waits.
  void SetStop() const {
    stop->store(1);
    Notify();
  }
  // Clears the message-open flag: the workers halted by the box go on.
  void MessageClosed() const {
    message_open->store(0);
    Notify();
  }
};

// Result codes of the install side.
enum InstallCode : int32_t {
  kCopyOk = 0,
  kCopyStopped = 1,
  kCopyCardFull = 15,
  kCopyFailed = 21,
  kCopyIoError = 28,
  kUnpackOk = 3001,
  kUnpackArchiveError = 3008,
  kUnpackStopped = 3014,
  kUnpackInvalidName = 3044,
  kUnpackEntryUnreadable = 3045,
  kUnpackCannotOpen = 3047,
};

// 1 go on, 0 stop (stop or download-failed flag); waits in 1000 ms steps
// while a message box of another worker is open.
int CheckStopAndWait(const RunFlags& flags);

// The base address of the download server for the item's code text; an empty
// text takes the product's code. Codes outside 1..9 (and texts that are no
// number) take server 7's. "" when the table has no address (with its
// scheme) for the code.
std::string GetDownloadServerUrl(const ServerTable& servers, const std::string& code,
                                 const std::string& product_code);

// Maps the extract target of the two content items into their temporary
// folder (direction non-zero) or back (zero). Paths use '/'.
std::string MapTempExtractPath(const _SETUPINFO_DN& item, const std::string& path, int direction);

// A folder entry: the card path exists. A file entry: the card path is a file
// of the entry's size. Looked at below card_root through no link.
bool IsInstallEntryPresent(const _SETUPINFO_INST& entry, const std::filesystem::path& card_path,
                           const std::filesystem::path& card_root);

// The item gets one install entry for a file installed as it is.
void RecordSingleInstallEntry(_SETUPINFO_DN& item, uint64_t size, const std::string& path);

struct UnpackContext {
  const RunFlags* flags = nullptr;
  std::string extract_folder;  // the list's ExtractFolder
  std::string version_text;    // heads the error record when it is empty
  // Bytes just written by the extraction (the page's rate counter).
  std::function<void(uint64_t)> add_rate;
};

// Unpacks folder/file_name below the extract folder (sub_path "'" = the
// extract folder itself) and fills the item's install entries. 3001, 3014
// stopped, 3008 damaged archive, 3047 package unreadable, 3045 an entry that
// cannot be read or written, 3044 a sub-path or entry name that would leave
// the extract folder, or the entry's extraction code. A stopped or failed
// entry leaves no half file.
int32_t UnpackPackage(_SETUPINFO_DN& item, const std::string& folder, const std::string& file_name,
                      const std::string& sub_path, const UnpackContext& ctx);

// The copy context an install job hands to CopyToCard: its attempt counter
// and what the progress routine already reported of the current file.
struct JobRecord {
  int32_t attempt = 0;
  int64_t reported = 0;
  uint32_t last_tick = 0;
};

struct CopyContext {
  const RunFlags* flags = nullptr;
  std::string drive_root;  // the card's root as messages show it
  // The card's application root: every target lies below it, and no link on
  // the card takes a copy or a removal out of it. Empty: the target's folder.
  std::filesystem::path app_root;
  // The progress routine (InstallCopyProgress): total size, bytes so far;
  // returns 0 to go on, 1 to cancel.
  std::function<int(uint64_t total, uint64_t done, JobRecord& record)> progress;
  // The copy itself: errno or 0. Tests replace it to inject failures.
  std::function<int(const std::filesystem::path& source, const std::filesystem::path& target,
                    const std::function<bool(uint64_t, uint64_t)>& progress)>
      copy;
  // Whether the source does not fit on the card (the space check).
  std::function<bool(const std::filesystem::path& source)> card_space_short;
  // What the error records name as the source: the entry's path on the card
  // (the records go to the statistics page, the PC's own paths do not).
  // Empty: the source path as given.
  std::string record_source;
  // The card folders the copies of one item write to, kept open from file
  // to file; null: each copy opens its folder.
  platform::FolderCache* folders = nullptr;
};

// Copies one file to the card: 0 copied, 1 stopped, 15 card full, 21 failed,
// 28 input/output error; the table of messages and error records of the
// card-copy failures.
int32_t CopyToCard(const CopyContext& ctx, JobRecord& record, const std::filesystem::path& source,
                   const std::filesystem::path& target, int quiet);

// Writes out what the copies left in the page cache of the file system that
// holds path (syncfs): 0 or errno. A run reports success only after it.
int SyncCardFileSystem(const std::string& path);

// The copy routine CopyToCard uses unless replaced: the confined copy below
// root (a temporary name renamed over the target, every name reached from
// the root without following a link; its folders from the cache when one is
// given, then as the card install's copy: no flush of each file, the caller
// writes the card out at its end). With a source_root, the source is read
// below it likewise (a card's file for the backup), its folders from
// source_folders when given; source_opened gets the opened source first.
// kept_open and never_replace as in CopyFileOptions (the backup and the
// restore flush each copy later through its descriptor). An empty root is
// refused (EINVAL).
int DefaultCardCopy(const std::filesystem::path& source, const std::filesystem::path& target,
                    const std::function<bool(uint64_t, uint64_t)>& progress,
                    const std::atomic<int32_t>* cancel, const std::filesystem::path& root,
                    platform::FolderCache* folders = nullptr, const std::filesystem::path& source_root = {},
                    platform::FolderCache* source_folders = nullptr,
                    const std::function<void(int fd, const struct stat& st)>& source_opened = {},
                    int* kept_open = nullptr, bool never_replace = false);

}  // namespace velor::upgrader
