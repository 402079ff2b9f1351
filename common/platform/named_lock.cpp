/*
 * Both lock classes take a write lock on a whole file and hold it through an open descriptor;
 * closing that descriptor releases it. NamedLock gives up at once when the lock is taken, while
 * FileLockGuard waits.
 */
#include "common/platform/named_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/platform/folders.h"

namespace velor::platform {
namespace {

std::filesystem::path LockPath(const std::string& name) {
  std::string safe;
  // A '/' would point into another folder and a NUL would cut the path short; "a/b" and "a_b"
  // therefore share one lock.
  for (char c : name) safe += (c == '/' || c == '\0') ? '_' : c;
  return RuntimeFolder() / (safe + ".lock");
}

int OpenLockFile(const std::filesystem::path& p) {
  const int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  GiveToInvokingUser(fd);  // the user's own programs lock it too
  return fd;
}

struct flock WholeFile(short type) {
  struct flock fl;
  // The zeroed length means "to the end of the file", and open-file-description locks require a
  // zero l_pid.
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  return fl;
}

}  // namespace

std::unique_ptr<NamedLock> NamedLock::TryAcquire(const std::string& name) {
  const int fd = OpenLockFile(LockPath(name));
  if (fd < 0) return nullptr;
  struct flock fl = WholeFile(F_WRLCK);
  if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<NamedLock>(new NamedLock(fd));
}

bool NamedLock::Exists(const std::string& name) {
  const int fd = ::open(LockPath(name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct flock fl = WholeFile(F_WRLCK);
  // The kernel sets l_type to F_UNLCK when a write lock could be placed, and otherwise describes
  // the lock in the way.
  const bool held = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

NamedLock::~NamedLock() { ::close(fd_); }

FileLockGuard::FileLockGuard(const std::filesystem::path& lock_file) {
  fd_ = OpenLockFile(lock_file);
  if (fd_ < 0) return;
  struct flock fl = WholeFile(F_WRLCK);
  while (::fcntl(fd_, F_OFD_SETLKW, &fl) != 0) {
    // A signal only interrupts the wait, so it is retried; after another error locked() stays
    // false, which callers must check.
    if (errno != EINTR) return;
  }
  locked_ = true;
}

FileLockGuard::~FileLockGuard() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace velor::platform
