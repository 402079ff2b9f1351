// The bounded reader stands alone so that the device-side library's ARM build
// (which carries no more of the platform layer than it reads a handheld with)
// can take it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/platform/files.h"

namespace velor::platform {

std::optional<std::string> ReadFileBounded(const fs::path& path, uint64_t max_bytes, int* errno_out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno_out) *errno_out = errno;
    return std::nullopt;
  }
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  return ReadOpenFileBounded(fd, max_bytes, errno_out);
}

std::optional<std::string> ReadOpenFileBounded(int fd, uint64_t max_bytes, int* errno_out) {
  auto fail = [&](int e) -> std::optional<std::string> {
    if (errno_out) *errno_out = e;
    return std::nullopt;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return fail(EINVAL);
  // The size told is a hint only: files under /proc tell 0, and a file may
  // grow while it is read.
  if (st.st_size > 0 && static_cast<uint64_t>(st.st_size) > max_bytes) return fail(EFBIG);
  std::string out;
  const uint64_t hint = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  out.resize(static_cast<size_t>(std::min<uint64_t>(max_bytes, hint) + 1));
  size_t done = 0;
  for (;;) {
    if (done == out.size()) {
      if (done > max_bytes) return fail(EFBIG);
      out.resize(static_cast<size_t>(std::min<uint64_t>(max_bytes + 1, std::max<uint64_t>(2 * done, 4096))));
    }
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  if (done > max_bytes) return fail(EFBIG);
  out.resize(done);
  return out;
}

}  // namespace velor::platform
