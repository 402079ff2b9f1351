#include "common/platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "common/platform/folders.h"

namespace velor::platform {

std::optional<std::string> ReadFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(ss).str();
}

namespace {

// Temporary files of ReplaceFileAt: ".<name>.<number>.tmp" beside the file.
// A writer holds an exclusive flock on its own while it writes, so one that
// nobody holds was left by a writer that died.
std::string TempPrefix(const std::string& name) { return "." + name + "."; }

bool IsTempOf(const std::string& entry, const std::string& prefix) {
  if (entry.size() <= prefix.size() + 4 || !entry.starts_with(prefix) || !entry.ends_with(".tmp")) return false;
  const std::string_view digits = std::string_view(entry).substr(prefix.size(), entry.size() - prefix.size() - 4);
  return digits.find_first_not_of("0123456789") == std::string_view::npos;
}

// Removes the temporary files of `name` that no writer holds any more (they
// may hold what the file held: the settings file's credentials, for one).
void RemoveAbandonedTemps(int dir_fd, const std::string& name) {
  const std::string prefix = TempPrefix(name);
  const int list_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd < 0) return;
  DIR* dir = ::fdopendir(list_fd);
  if (!dir) {
    ::close(list_fd);
    return;
  }
  std::vector<std::string> abandoned;
  while (const dirent* e = ::readdir(dir))
    if (IsTempOf(e->d_name, prefix)) abandoned.emplace_back(e->d_name);
  ::closedir(dir);
  for (const std::string& entry : abandoned) {
    const int fd = ::openat(dir_fd, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlinkat(dir_fd, entry.c_str(), 0);
    ::close(fd);
  }
}

// Whether fd is still the file `name` in the folder (a cleaner may have taken
// it between its creation and our lock).
bool StillAt(int fd, int dir_fd, const std::string& name) {
  struct stat a, b;
  return ::fstat(fd, &a) == 0 && ::fstatat(dir_fd, name.c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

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

int ReplaceFileAt(int dir_fd, const std::string& name, mode_t mode, const std::function<int(int fd)>& fill,
                  bool sync_new) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return EINVAL;
  // The old file's mode and owner, when it is a file: a link there is
  // replaced, and what it leads to is nobody's business here.
  struct stat st;
  const bool replacing = ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
  if (replacing) mode = (st.st_mode & 07777) & mode;

  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    tmp = TempPrefix(name) + std::to_string(rng() % 1000000000) + ".tmp";
    fd = ::openat(dir_fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return errno;
    // Held while written; a file system without flock leaves it unheld, and
    // then no cleaner can take it either.
    if (fd >= 0 && ::flock(fd, LOCK_EX) == 0 && !StillAt(fd, dir_fd, tmp)) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd < 0) return EEXIST;
  auto fail = [&](int e) {
    ::unlinkat(dir_fd, tmp.c_str(), 0);
    ::close(fd);
    return e;
  };
  ::fchmod(fd, mode);  // not subject to the umask
  // A program run as root for a user leaves the user's files the user's: a
  // replacement keeps the old file's owner, a new file is the invoking user's.
  if (::geteuid() == 0) {
    if (replacing)
      (void)::fchown(fd, st.st_uid, st.st_gid);
    else
      GiveToInvokingUser(fd);
  }
  if (const int e = fill(fd)) return fail(e);
  const bool sync = sync_new || ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (sync && ::fsync(fd) != 0 && errno != EINVAL) return fail(errno);
  if (::renameat(dir_fd, tmp.c_str(), dir_fd, name.c_str()) != 0) return fail(errno);
  ::close(fd);  // the data is synced; the lock ends here
  // Make the rename itself durable.
  if (sync) ::fsync(dir_fd);
  RemoveAbandonedTemps(dir_fd, name);
  return 0;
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
