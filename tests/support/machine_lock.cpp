#include "tests/support/machine_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace velor::testing {

MachineWideLock::MachineWideLock(const std::string& name) {
  // The system's temporary folder, not the test's: every checkout and every
  // user's test must meet the same file. Anyone may open it.
  const std::string path = (std::filesystem::temp_directory_path() / ("velor-test-" + name + ".lock")).string();
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd_ < 0) return;  // the test then runs unguarded, as it did before
  (void)::fchmod(fd_, 0666);  // past the umask; only its owner can
  while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
}

MachineWideLock::~MachineWideLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace velor::testing
