#include "common/platform/confined.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/platform/files.h"

namespace velor::platform {

namespace {

// Where an open descriptor really is (the kernel's answer, links resolved).
std::string RealPathOf(int fd) {
  char buf[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return {};
  return std::string(buf, static_cast<size_t>(n));
}

bool AtOrBelow(const std::string& path, const std::string& root) {
  if (path.empty() || root.empty()) return false;
  if (root == "/") return path.front() == '/';
  return path == root || (path.starts_with(root) && path[root.size()] == '/');
}

// The path made absolute and normal, without a trailing separator.
fs::path Clean(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  if (ec) a = p;
  std::string s = a.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

FolderFd& FolderFd::operator=(FolderFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

FolderFd::~FolderFd() {
  if (fd_ >= 0) ::close(fd_);
}

int OpenFolderBelow(const fs::path& root, const fs::path& folder, bool create, FolderFd& out) {
  const fs::path croot = Clean(root);
  const fs::path rel = Clean(folder).lexically_relative(croot);
  if (rel.empty()) return EPERM;  // not below root at all
  FolderFd cur(::open(croot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (cur.get() < 0) return errno;
  const std::string real_root = RealPathOf(cur.get());
  if (real_root.empty()) return EIO;
  for (const fs::path& part : rel) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    if (name == "..") return EPERM;
    // A dangling link at name makes mkdirat answer EEXIST and the open below
    // ENOENT: nothing is made where it points.
    if (create && ::mkdirat(cur.get(), name.c_str(), 0755) != 0 && errno != EEXIST) return errno;
    // Followed when a link: where it lands is checked on what was opened.
    FolderFd next(::openat(cur.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (next.get() < 0) return errno;
    if (!AtOrBelow(RealPathOf(next.get()), real_root)) return EPERM;
    cur = std::move(next);
  }
  out = std::move(cur);
  return 0;
}

int ReplaceFileBelow(const fs::path& root, const fs::path& target, const std::function<int(int fd)>& fill,
                     mode_t mode, bool sync_new) {
  const fs::path t = Clean(target);
  if (t == Clean(root)) return EPERM;
  FolderFd dir;
  if (const int e = OpenFolderBelow(root, t.parent_path(), true, dir)) return e;
  return ReplaceFileAt(dir.get(), t.filename().string(), mode, fill, sync_new);
}

int RemoveFileBelow(const fs::path& root, const fs::path& target) {
  const fs::path t = Clean(target);
  if (t == Clean(root)) return EPERM;
  FolderFd dir;
  if (const int e = OpenFolderBelow(root, t.parent_path(), false, dir)) return e == ENOENT ? 0 : e;
  const std::string name = t.filename().string();
  struct stat st {};
  if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (::unlinkat(dir.get(), name.c_str(), 0) != 0 && errno != ENOENT) return errno;
  return 0;
}

int OpenFileBelow(const fs::path& root, const fs::path& path, int* fd) {
  const fs::path p = Clean(path);
  if (p == Clean(root)) return EISDIR;
  FolderFd dir;
  if (const int e = OpenFolderBelow(root, p.parent_path(), false, dir)) return e;
  const int f = ::openat(dir.get(), p.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (f < 0) return errno;
  struct stat st {};
  if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int e = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(f);
    return e;
  }
  *fd = f;
  return 0;
}

}  // namespace velor::platform
