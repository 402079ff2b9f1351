#include "selfupgrade/SwaplingCore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "common/platform/module_names.h"
#include "common/platform/processes.h"
#include "common/platform/spawn.h"

namespace velor::selfupgrade {

using namespace velor::platform;

bool CheckCommandLine(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (!a.empty() && (a[0] == '/' || a[0] == '-')) continue;
    return a.find(kSuiteToken) != std::string::npos;
  }
  return false;
}

std::string FormatCaption(int seconds) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d 초 후 시작합니다.", seconds);
  return buf;
}

std::vector<pid_t> ProcessesRunning(const fs::path& executable) {
  std::vector<pid_t> out;
  struct stat want {};
  if (::stat(executable.c_str(), &want) != 0) return out;
  for (const ProcessEntry& p : ListProcesses()) {
    // The same file, not just the same name: /proc/<pid>/exe opens the image.
    struct stat st {};
    const std::string exe = "/proc/" + std::to_string(p.pid) + "/exe";
    if (::stat(exe.c_str(), &st) == 0 && st.st_dev == want.st_dev && st.st_ino == want.st_ino) out.push_back(p.pid);
  }
  return out;
}

namespace {

bool IsRegularFile(const fs::path& path, struct stat* st) {
  return ::lstat(path.c_str(), st) == 0 && S_ISREG(st->st_mode);
}

void SyncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::optional<fs::path> SwapInNewRejuvo(const fs::path& folder, const std::function<void()>& countdown,
                                        const SwapTimings& timings) {
  const auto program = MapModuleName(kRejuvoProgram);
  if (!program) return std::nullopt;
  const fs::path new_file = folder / kNewRejuvoFile;
  const fs::path old_file = folder / *program;
  struct stat new_st {}, old_st {};
  if (!IsRegularFile(new_file, &new_st) || !IsRegularFile(old_file, &old_st)) return std::nullopt;

  std::this_thread::sleep_for(std::chrono::milliseconds(timings.settle_ms));
  if (countdown) countdown();

  // The old Rejuvo is about to exit; one that does not within the bound is
  // left alone and keeps its file.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timings.old_end_ms);
  while (!ProcessesRunning(old_file).empty()) {
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  // Check again right before the rename: the files may have changed meanwhile.
  if (!IsRegularFile(new_file, &new_st) || !IsRegularFile(old_file, &old_st)) return std::nullopt;
  ::chmod(new_file.c_str(), old_st.st_mode & 07777);
  // The new program's bytes are on the disk before its name is.
  if (const int fd = ::open(new_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  // One step: the new program replaces the old one under its name, so that
  // a kill or a power loss finds the one or the other there, never neither.
  // A failed rename leaves the old program where it was.
  if (::rename(new_file.c_str(), old_file.c_str()) != 0) return std::nullopt;
  SyncFolder(folder);
  return old_file;
}

void StartNewRejuvo(const fs::path& program) { SpawnProcess(program, {kSuiteToken}); }

}  // namespace velor::selfupgrade
