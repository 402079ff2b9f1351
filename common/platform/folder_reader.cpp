/*
 * Lists a folder through its descriptor: Open turns a path, or a name below a parent, into a
 * directory stream, Next steps through it, and a failure stays in error_ for the caller to ask.
 */
#include "common/platform/folder_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velor::platform {

FolderReader::FolderReader(const std::filesystem::path& folder) { Open(AT_FDCWD, folder.c_str(), 0); }

FolderReader::FolderReader(const FolderReader& parent, const char* name) {
  if (!parent.dir_) {
    error_ = EBADF;
    return;
  }
  Open(parent.fd(), name, O_NOFOLLOW);
}

void FolderReader::Open(int dir_fd, const char* path, int extra_flags) {
  const int fd = ::openat(dir_fd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | extra_flags);
  if (fd < 0) {
    error_ = errno;
    return;
  }
  // On success the stream owns fd, and closedir closes both.
  dir_ = ::fdopendir(fd);
  if (!dir_) {
    error_ = errno;
    ::close(fd);
  }
}

FolderReader::~FolderReader() {
  if (dir_) ::closedir(dir_);
}

int FolderReader::fd() const { return dir_ ? ::dirfd(dir_) : -1; }

bool FolderReader::Next() {
  if (!dir_) return false;
  for (;;) {
    // readdir returns null at the end and on failure alike; only a changed errno tells them apart.
    errno = 0;
    const dirent* e = ::readdir(dir_);
    if (!e) {
      error_ = errno;
      return false;
    }
    if (e->d_name[0] == '.' && (e->d_name[1] == '\0' || (e->d_name[1] == '.' && e->d_name[2] == '\0'))) continue;
    if (::fstatat(::dirfd(dir_), e->d_name, &st_, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone meanwhile
      error_ = errno;
      return false;
    }
    // Points into the stream's own entry, so it holds only until the next step.
    name_ = e->d_name;
    return true;
  }
}

}  // namespace velor::platform
