#include "common/platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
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
  for (int v = fd; n == 0 || v > 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
  char* at = self + 14;
  while (n > 0) *at++ = digits[--n];
  *at = '\0';
  return ::linkat(AT_FDCWD, self, dir_fd, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

bool WriteFileAtomic(const fs::path& path, std::string_view bytes, unsigned mode, int* errno_out) {
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  int err = 0;
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) {
    err = errno;
  } else {
    err = ReplaceFileAt(dir_fd, path.filename().string(), static_cast<mode_t>(mode),
                        [&](int fd) { return WriteAllToFd(fd, bytes.data(), bytes.size()); });
    ::close(dir_fd);
  }
  if (err != 0 && errno_out) *errno_out = err;
  return err == 0;
}

}  // namespace velor::platform
