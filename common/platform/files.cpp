#include "common/platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <random>
#include <sstream>

namespace velor::platform {

std::optional<std::string> ReadFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(ss).str();
}

std::optional<std::string> ReadFileBounded(const fs::path& path, uint64_t max_bytes, int* errno_out) {
  auto fail = [&](int e) -> std::optional<std::string> {
    if (errno_out) *errno_out = e;
    return std::nullopt;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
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

bool WriteFileAtomic(const fs::path& path, std::string_view bytes, unsigned mode, int* errno_out) {
  auto fail = [&](int e) {
    if (errno_out) *errno_out = e;
    return false;
  };
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) mode = (st.st_mode & 07777) & mode;

  static thread_local std::mt19937_64 rng{std::random_device{}()};
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  fs::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    tmp = dir / ("." + path.filename().string() + "." + std::to_string(rng() % 1000000000) + ".tmp");
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return fail(errno);
  }
  if (fd < 0) return fail(EEXIST);
  ::fchmod(fd, mode);  // not subject to the umask
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return fail(e);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 && errno != EINVAL) {
    const int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(e);
  }
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return fail(e);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return fail(e);
  }
  // Make the rename itself durable.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

}  // namespace velor::platform
