// Named locks stand in for the suite's named mutexes (VELOR_MUTEX, ...): a
// lock file in the runtime folder held with an open-file-description lock,
// which the kernel releases when the process dies. Exists() only tests.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace velor::platform {

class NamedLock {
 public:
  // Takes the lock when nobody holds it; nullptr when another holder has it
  // (in this or another process) or the lock file cannot be opened.
  static std::unique_ptr<NamedLock> TryAcquire(const std::string& name);
  // Whether someone holds the lock; takes nothing.
  static bool Exists(const std::string& name);

  ~NamedLock();  // releases
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

 private:
  explicit NamedLock(int fd) : fd_(fd) {}
  int fd_;
};

// An exclusive lock on an arbitrary lock file, waited for (several processes
// updating one file take it around read-modify-replace).
class FileLockGuard {
 public:
  explicit FileLockGuard(const std::filesystem::path& lock_file);
  ~FileLockGuard();
  FileLockGuard(const FileLockGuard&) = delete;
  FileLockGuard& operator=(const FileLockGuard&) = delete;
  bool locked() const { return locked_; }

 private:
  int fd_ = -1;
  bool locked_ = false;
};

}  // namespace velor::platform
