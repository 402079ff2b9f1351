#include "common/platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <random>
#include <sstream>

#include "common/platform/folders.h"


namespace velor::platform {

namespace {

// Temporary files of WriteFileAtomic: ".<name>.<number>.tmp" beside the file.
// A writer holds an exclusive flock on its own while it writes, so one that
// nobody holds was left by a writer that died.
std::string TempPrefix(const fs::path& path) { return "." + path.filename().string() + "."; }

bool IsTempOf(const std::string& entry, const std::string& prefix) {
  if (entry.size() <= prefix.size() + 4 || !entry.starts_with(prefix) || !entry.ends_with(".tmp")) return false;
  const std::string_view digits = std::string_view(entry).substr(prefix.size(), entry.size() - prefix.size() - 4);
  return digits.find_first_not_of("0123456789") == std::string_view::npos;
}

// Removes the temporary files of `path` that no writer holds any more (they
// may hold what the file held: the settings file's credentials, for one).
void RemoveAbandonedTemps(const fs::path& dir, const fs::path& path) {
  const std::string prefix = TempPrefix(path);
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (!IsTempOf(entry, prefix)) continue;
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(it->path().c_str());
    ::close(fd);
  }
}

// Whether fd is still the file at path (a cleaner may have taken it between
// its creation and our lock).
bool StillAt(int fd, const fs::path& path) {
  struct stat a, b;
  return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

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

bool WriteFileAtomic(const fs::path& path, std::string_view bytes, unsigned mode, int* errno_out) {
  auto fail = [&](int e) {
    if (errno_out) *errno_out = e;
    return false;
  };
  struct stat st;
  const bool replacing = ::stat(path.c_str(), &st) == 0;
  if (replacing) mode = (st.st_mode & 07777) & mode;

  static thread_local std::mt19937_64 rng{std::random_device{}()};
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  fs::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    tmp = dir / (TempPrefix(path) + std::to_string(rng() % 1000000000) + ".tmp");
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return fail(errno);
    // Held while written; a file system without flock leaves it unheld, and
    // then no cleaner can take it either.
    if (fd >= 0 && ::flock(fd, LOCK_EX) == 0 && !StillAt(fd, tmp)) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd < 0) return fail(EEXIST);
  ::fchmod(fd, mode);  // not subject to the umask
  // A program run as root for a user leaves the user's files the user's: a
  // replacement keeps the old file's owner, a new file is the invoking user's.
  if (::geteuid() == 0) {
    if (replacing)
      ::fchown(fd, st.st_uid, st.st_gid);
    else
      GiveToInvokingUser(fd);
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::unlink(tmp.c_str());
      ::close(fd);
      return fail(e);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 && errno != EINVAL) {
    const int e = errno;
    ::unlink(tmp.c_str());
    ::close(fd);
    return fail(e);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    ::close(fd);
    return fail(e);
  }
  ::close(fd);  // the data is synced; the lock ends here
  // Make the rename itself durable.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  RemoveAbandonedTemps(dir, path);
  return true;
}

}  // namespace velor::platform
