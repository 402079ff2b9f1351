/*
 * Supplies the steps of durable file writing: complete writes to a descriptor, write-out with or
 * without waiting, linking an open file into a folder, and the test whether one flush covers a
 * file system. Errors travel as errno values, with 0 for success. WriteFileAtomic opens the
 * target's folder and gives ReplaceFileAt a callback that writes the bytes through WriteAllToFd.
 */
#include "common/platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>
namespace velor::platform {

int WriteAllToFd(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (w == 0) return EIO;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

int WriteOutData(int fd) {
  constexpr unsigned kWait = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  // Offset 0 with length 0 means the whole file, to its end.
  return ::sync_file_range(fd, 0, 0, kWait) == 0 ? 0 : errno;
}

void StartWriteOut(int fd) { (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

namespace {

constexpr long kExt4Magic = 0xEF53;  // ext2 and ext3 too: the journal is asked for below
constexpr long kXfsMagic = 0x58465342;

// ext4 names its journal's thread under /sys/fs/ext4/<device>/journal_task,
// "<none>" without a journal (or an ext2 or ext3 without one).
bool Ext4HasJournal(dev_t dev) {
  // Device 8:1 gives /sys/dev/block/8:1; if that links to a path ending in sda1, the file read is
  // /sys/fs/ext4/sda1/journal_task. A failed lookup answers false, which only costs the caller
  // more flushes.
  char link[64];
  std::snprintf(link, sizeof link, "/sys/dev/block/%u:%u", ::major(dev), ::minor(dev));
  std::error_code ec;
  const fs::path device = fs::read_symlink(link, ec);
  if (ec) return false;
  std::ifstream task("/sys/fs/ext4/" + device.filename().string() + "/journal_task");
  std::string line;
  return task && std::getline(task, line) && !line.empty() && line != "<none>";
}

}  // namespace

bool OneFlushCarriesAll(int fd) {
  struct stat st {};
  struct statfs sf {};
  if (::fstat(fd, &st) != 0 || ::fstatfs(fd, &sf) != 0) return false;
  if (sf.f_type == kXfsMagic) return true;
  if (sf.f_type != kExt4Magic) return false;
  // Asked once per file system.
  static std::mutex mu;
  // The lock is held during the probe too, so threads asking about the same device do not probe
  // twice.
  static std::vector<std::pair<dev_t, bool>> known;
  std::lock_guard lock(mu);
  for (const auto& [dev, journal] : known)
    if (dev == st.st_dev) return journal;
  const bool journal = Ext4HasJournal(st.st_dev);
  known.emplace_back(st.st_dev, journal);
  return journal;
}

bool ProcFdLinks() {
  static const bool works = ::access("/proc/self/fd", X_OK) == 0;
  return works;
}

int LinkOpenFile(int fd, int dir_fd, const char* name) {
  if (fd < 0) return EBADF;
  // "/proc/self/fd/" and the number, written by hand: a copy of many files
  // links each, and snprintf costs more than the rest of the name.
  char self[32] = "/proc/self/fd/";
  char digits[12];
  int n = 0;
  // Digits come out last first: 123 is stored as 3, 2, 1 and copied back reversed. The n == 0 test
  // gives descriptor 0 its one digit.
  for (int v = fd; n == 0 || v > 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
  char* at = self + 14;
  while (n > 0) *at++ = digits[--n];
  *at = '\0';
  // Without AT_SYMLINK_FOLLOW, linkat would take the /proc link itself, not the open file behind
  // it.
  return ::linkat(AT_FDCWD, self, dir_fd, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

bool WriteFileAtomic(const fs::path& path, std::string_view bytes, unsigned mode, int* errno_out, bool sync_new) {
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  int err = 0;
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) {
    err = errno;
  } else {
    err = ReplaceFileAt(dir_fd, path.filename().string(), static_cast<mode_t>(mode),
                        [&](int fd) { return WriteAllToFd(fd, bytes.data(), bytes.size()); }, sync_new);
    ::close(dir_fd);
  }
  if (err != 0 && errno_out) *errno_out = err;
  return err == 0;
}

}  // namespace velor::platform
