// The library's exports, the job object that carries a request to its worker
// and the four workers.
#include "diskprep/Diskprep.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "common/platform/clock.h"
#include "common/platform/confined.h"
#include "diskprep/SD_Manager.h"
#include "diskprep/SystemFormat.h"

namespace velor::diskprep {

namespace {

constexpr int kLowFormatAttempts = 11;
constexpr int64_t kAndroidAfterLayoutFailed = 400;

// One job for the process. Only one long operation runs at a time: a call
// made while a worker runs is refused, so the drive, mode and report window
// a worker reads stay its own.
class CFormatJob {
 public:
  static CFormatJob& Get() {
    static CFormatJob* job = new CFormatJob;  // never destroyed: a worker may outlive unloading
    return *job;
  }

  bool Begin(const char* drive, DiskprepWindow window, int mode) {
    std::lock_guard lock(mu_);
    if (running_) return false;
    running_ = true;
    drive_ = drive;
    window_ = ReportWindow(window);
    mode_ = mode;
    return true;
  }

  // The final messages of a worker. They are posted under the job's lock and
  // the job is free when the lock is released, so that a caller that has
  // seen them can start the next operation at once.
  // WM_DISKPREP_DONE carries, as its text, the mount root the card has now
  // (none when it is not mounted).
  void End(const ReportWindow& window, int done_ok, int64_t done_code, int64_t returned_w,
           int64_t returned_l, const std::optional<fs::path>& root = std::nullopt) {
    std::lock_guard lock(mu_);
    window.Post(WM_DISKPREP_DONE, static_cast<uint64_t>(done_ok), done_code,
                root ? root->c_str() : nullptr);
    window.Post(WM_DISKPREP_RETURNED, static_cast<uint64_t>(returned_w), returned_l);
    running_ = false;
  }
  void Abandon() {
    std::lock_guard lock(mu_);
    running_ = false;
  }

  struct Request {
    std::string drive;
    ReportWindow window;
    int mode;
  };
  Request Current() {
    std::lock_guard lock(mu_);
    return Request{drive_, window_, mode_};
  }

 private:
  std::mutex mu_;
  bool running_ = false;
  int mode_ = 1;
  std::string drive_;
  ReportWindow window_;
};

// Whatever an operation's outcome, a card that was mounted is mounted again
// before the call ends; a failure to do so is reported as a line of output,
// never passed over.
std::optional<fs::path> Remount(const CardDrive& card, const VolumeLocation* volume, const std::string& fstype,
                                const ReportWindow& window) {
  std::string error;
  auto root = MountCardVolume(card, volume, fstype, fs::path(), &error);
  if (!root && !error.empty()) window.Post(WM_DISKPREP_OUTPUT, 0, 0, error.c_str());
  return root;
}

// FormatEx and FormatEx2: the system routine on the card's volume.
void SystemFormatWorker(bool keep_type_and_label) {
  CFormatJob& job = CFormatJob::Get();
  const CFormatJob::Request req = job.Current();
  CardDrive card;
  const int number = ResolveCard(req.drive, &card);
  if (number == 0) return job.End(req.window, 0, kResultSystemDisk, 0, 0);
  const auto volume = number > 0 ? LocateVolume(card) : std::nullopt;
  SystemFormatRequest request{"FAT32", 32, "", 4096};
  if (keep_type_and_label) {
    const auto info = volume ? GetVolumeInformation(card, *volume) : std::nullopt;
    if (!info) return job.End(req.window, 0, kSystemFailed, -1, 0);
    // The card keeps its file system, its FAT size and its label's bytes.
    request = SystemFormatRequest{info->fs_name, info->fat_bits, info->label,
                                  req.mode == 2 && info->fs_name == "FAT32" ? 16384u : 0u};
  } else if (!volume) {
    return job.End(req.window, 0, kSystemFailed, -1, 0);
  }
  const SystemFormatResult r = RunSystemFormat(card, *volume, request, req.window);
  if (!r.ok && !r.message.empty()) req.window.Post(WM_DISKPREP_OUTPUT, 0, 0, r.message.c_str());
  if (r.ok) req.window.Send(WM_DISKPREP_PROGRESS, 100, 0);
  const auto root = Remount(card, &*volume, r.ok ? MountTypeOf(request.fs_name) : "", req.window);
  job.End(req.window, r.ok ? 1 : 0, r.ok ? 0 : r.code, 0, r.last_error, root);
}

void FormatLowWorker() {
  CFormatJob& job = CFormatJob::Get();
  const CFormatJob::Request req = job.Current();
  // The drive is resolved once: the first attempt unmounts the card, and its
  // mount root names nothing after that.
  CardDrive card;
  const int number = ResolveCard(req.drive, &card);
  if (number == 0) return job.End(req.window, 0, kResultSystemDisk, 0, 0);
  int code = 0;
  bool written = false;
  for (int attempt = 0; attempt < kLowFormatAttempts && code != kResultOk; ++attempt) {
    CSD_Manager manager(req.window);
    code = manager.LowLevelFormat(number > 0 ? &card : nullptr, written);
    written = written || manager.WroteTable();
  }
  const bool ok = code == kResultOk;
  const auto root = Remount(card, nullptr, ok ? "vfat" : "", req.window);
  if (!ok) return job.End(req.window, 0, code, 0, 0, root);
  platform::Sleep(100);
  job.End(req.window, 1, 0, 0, 0, root);
}

// The card answers to a file written and deleted on its new volume.
bool WriteTestFile(const fs::path& root) {
  // The new volume's root, held: the file is made and removed in it by
  // name, and a link found at that name goes itself, never followed.
  platform::FolderFd dir;
  if (platform::OpenRoot(root, dir) != 0) return false;
  struct statvfs st {};
  if (::fstatvfs(dir.get(), &st) != 0 || uint64_t{st.f_blocks} * st.f_frsize == 0) return false;
  constexpr const char* kName = "test";
  if (::unlinkat(dir.get(), kName, 0) != 0 && errno != ENOENT) return false;
  const int fd = ::openat(dir.get(), kName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  static const char kTest[8] = {'T', 0, 'E', 0, 'S', 0, 'T', 0};  // "TEST" in UTF-16LE
  const bool written = ::write(fd, kTest, sizeof kTest) == static_cast<ssize_t>(sizeof kTest);
  const bool closed = ::close(fd) == 0;
  const bool deleted = ::unlinkat(dir.get(), kName, 0) == 0;
  return written && closed && deleted;
}

void FormatAndroidWorker() {
  CFormatJob& job = CFormatJob::Get();
  const CFormatJob::Request req = job.Current();
  CSD_Manager manager(req.window);
  const int result = manager.AndroidFormat(req.drive);
  if (result != kResultOk) {
    const auto root = Remount(manager.Card(), nullptr, "", req.window);
    return job.End(req.window, 0, result, 0, 0, root);
  }

  // Where the card was not mounted, its new volume is mounted for the test
  // in a private folder and unmounted again.
  fs::path temp;
  if (manager.Card().mounts.empty()) {
    char pattern[] = "/tmp/diskprep-XXXXXX";
    if (const char* made = ::mkdtemp(pattern)) temp = made;
  }
  std::string error;
  auto root = MountCardVolume(manager.Card(), nullptr, "vfat", temp, &error);
  if (!root && !error.empty()) req.window.Post(WM_DISKPREP_OUTPUT, 0, 0, error.c_str());
  const bool ok = root && WriteTestFile(*root);
  if (!temp.empty()) {
    if (root && manager.Card().access) {
      platform::UnmountDisk(manager.Card().ref.disk, *manager.Card().access);
      root.reset();
    }
    std::error_code ec;
    fs::remove(temp, ec);
  }
  if (ok)
    job.End(req.window, 1, 0, 0, 0, root);
  else
    job.End(req.window, 0, kAndroidAfterLayoutFailed, 0, 0, root);
}

// Starts a worker for the job; false (and the job free again) when no
// thread could be made.
bool Start(void (*worker)()) {
  try {
    std::thread(worker).detach();
    return true;
  } catch (...) {
    CFormatJob::Get().Abandon();
    return false;
  }
}

bool Accept(const char* drive, DiskprepWindow window, int mode) {
  if (!drive || !*drive) return false;
  return CFormatJob::Get().Begin(drive, window, mode);
}

}  // namespace

}  // namespace velor::diskprep

using namespace velor::diskprep;

extern "C" {

void FormatEx(const char* drive, DiskprepWindow window, int mode) {
  if (Accept(drive, window, mode)) Start([] { SystemFormatWorker(true); });
}

int FormatEx2(const char* drive, DiskprepWindow window, int mode) {
  return Accept(drive, window, mode) && Start([] { SystemFormatWorker(false); }) ? 1 : 0;
}

void Format_Low(const char* drive, DiskprepWindow window, int mode) {
  if (Accept(drive, window, mode)) Start(&FormatLowWorker);
}

void FormatAndroid(const char* drive, DiskprepWindow window, int mode) {
  if (Accept(drive, window, mode)) Start(&FormatAndroidWorker);
}

int IsSupportFastBoot(const char* drive) {
  if (!drive || !*drive) return 0;
  CSD_Manager manager;
  return manager.CheckFastBootLayout(drive) == kCheckTwoPartitions ? 1 : 0;
}

int Clear_MBR(const char* drive) {
  if (!drive || !*drive) return 0;
  CSD_Manager manager;
  return manager.ClearMbr(drive) == kResultOk ? 1 : 0;
}

}  // extern "C"
