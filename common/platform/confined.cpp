#include "common/platform/confined.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "common/platform/files.h"
#include "common/platform/folders.h"
#include "common/platform/paths.h"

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
  if (paths::IsCleanAbsolute(p.native())) return p;
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  if (ec) a = p;
  std::string s = a.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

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
// it between its creation and our lock); *own receives fd's status.
bool StillAt(int fd, int dir_fd, const std::string& name, struct stat* own) {
  struct stat b;
  return ::fstat(fd, own) == 0 && ::fstatat(dir_fd, name.c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0 &&
         own->st_dev == b.st_dev && own->st_ino == b.st_ino;
}

// Looks at what is at `name` now: whether anything is, and whether it is a
// file (*st then holds its status). A link there is replaced, and what it
// leads to is nobody's business here.
bool LookAtTarget(int dir_fd, const std::string& name, struct stat* st, bool* file) {
  const bool exists = ::fstatat(dir_fd, name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
  *file = exists && S_ISREG(st->st_mode);
  return exists;
}

// A fresh temporary name for `name` (see TempPrefix).
std::string NewTempName(const std::string& name) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return TempPrefix(name) + std::to_string(rng() % 1000000000) + ".tmp";
}

int Replace(int dir_fd, const std::string& name, const std::function<int(int fd)>& fill, const ReplaceOptions& o) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return EINVAL;
  // A writer that narrows the mode to the old file's, or flushes every file,
  // looks at the target first. A copy of many new files does not: it makes
  // its file without a name where the file system can (O_TMPFILE: nothing is
  // left by a copy that fails or is killed, and no cleaner sees it, so it
  // needs no lock) and links it in, or asks its rename not to replace
  // anything; only when something is there is it looked at, flushed and
  // replaced.
  const bool look_first = o.keep_old_mode || o.sync_new;
  struct stat st {};
  bool replacing = false;
  bool exists = look_first && LookAtTarget(dir_fd, name, &st, &replacing);
  mode_t mode = o.mode & 07777;
  if (replacing && o.keep_old_mode) mode &= st.st_mode & 07777;

  std::string tmp;  // the temporary name, empty while the file has none
  int fd = -1;
  struct stat made {};
  bool made_known = false;
  if (!look_first && ProcFdLinks() && !(o.folders && o.folders->no_unnamed_files)) {
    fd = ::openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0)
      made_known = ::fstat(fd, &made) == 0;
    else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
      return errno;
    else if (o.folders)
      o.folders->no_unnamed_files = true;  // a FAT card: not asked again for its next files
  }
  for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
    tmp = NewTempName(name);
    fd = ::openat(dir_fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno != EEXIST) return errno;
      continue;
    }
    // Held while written; a file system without flock leaves it unheld, and
    // then no cleaner can take it either. A cleaner takes only a temporary it
    // holds itself, and removes it before it lets go: once ours is held, it
    // is still linked (ours to rename) or a cleaner took it in between.
    if (::flock(fd, LOCK_EX) != 0) break;
    made_known = ::fstat(fd, &made) == 0 && made.st_nlink > 0;
    if (!made_known) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd < 0) return EEXIST;
  auto fail = [&](int e) {
    if (!tmp.empty()) ::unlinkat(dir_fd, tmp.c_str(), 0);
    ::close(fd);
    return e;
  };
  // The open's mode went through the umask: set it only where that took bits.
  if (!made_known || (made.st_mode & 07777) != mode) ::fchmod(fd, mode);
  // A program run as root for a user leaves the user's files the user's: a
  // replacement keeps the old file's owner, a new file is the invoking user's.
  auto keep_old_owner = [&] {
    if (replacing && ::geteuid() == 0) (void)::fchown(fd, st.st_uid, st.st_gid);
  };
  if (!replacing) GiveToInvokingUser(fd);
  keep_old_owner();
  if (const int e = fill(fd)) return fail(e);
  if (!look_first) {
    // Nothing there: the new file goes in without a flush (the caller syncs
    // the file system at its end). A file system that cannot be asked not to
    // replace answers EINVAL, and the target is looked at as usual.
    if (tmp.empty()) {
      int e = LinkOpenFile(fd, dir_fd, name.c_str());
      if (e == 0) {
        ::close(fd);
        if (o.sweep) RemoveAbandonedTemps(dir_fd, name);
        return 0;
      }
      if (e != EEXIST) return fail(e);
      // Made meanwhile: the file takes a temporary name, held, as above.
      ::flock(fd, LOCK_EX);
      for (int attempt = 0; e == EEXIST && attempt < 8; ++attempt) {
        tmp = NewTempName(name);
        e = LinkOpenFile(fd, dir_fd, tmp.c_str());
      }
      if (e != 0) {
        tmp.clear();
        return fail(e);
      }
    } else if (::renameat2(dir_fd, tmp.c_str(), dir_fd, name.c_str(), RENAME_NOREPLACE) == 0) {
      ::close(fd);
      if (o.sweep) RemoveAbandonedTemps(dir_fd, name);
      return 0;
    } else if (errno != EEXIST && errno != EINVAL && errno != ENOSYS) {
      return fail(errno);
    }
    exists = LookAtTarget(dir_fd, name, &st, &replacing);
    keep_old_owner();
  }
  // Whatever the rename replaces (the entry seen before the copy) is flushed
  // first, so that the old file or the new one survives a pulled card.
  const bool sync = o.sync_new || exists;
  if (sync && ::fsync(fd) != 0 && errno != EINVAL) return fail(errno);
  if (::renameat(dir_fd, tmp.c_str(), dir_fd, name.c_str()) != 0) return fail(errno);
  ::close(fd);  // the data is synced; the lock ends here
  // Make the rename itself durable.
  if (sync) ::fsync(dir_fd);
  if (o.sweep) RemoveAbandonedTemps(dir_fd, name);
  return 0;
}

}  // namespace

int ReplaceFileAt(int dir_fd, const std::string& name, mode_t mode, const std::function<int(int fd)>& fill,
                  bool sync_new) {
  ReplaceOptions o;
  o.mode = mode;
  o.sync_new = sync_new;
  return Replace(dir_fd, name, fill, o);
}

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

int FolderCache::Open(const fs::path& root, const fs::path& folder, bool create, int* fd) {
  return Open(root, std::string_view(folder.native()), create, fd);
}

int FolderCache::Open(const fs::path& root, std::string_view folder, bool create, int* fd) {
  // The next file of the same folder: compared as text, without building a
  // cleaned path for every file.
  if (fd_.get() >= 0 && folder == folder_ && root.native() == root_) {
    *fd = fd_.get();
    return 0;
  }
  const std::string f = Clean(fs::path(folder)).string();
  if (fd_.get() < 0 || root.native() != root_ || f != folder_) {
    Forget();
    FolderFd opened;
    if (const int e = OpenFolderBelow(root, f, create, opened)) return e;
    fd_ = std::move(opened);
    root_ = root.native();
    folder_ = f;
  }
  *fd = fd_.get();
  return 0;
}

void FolderCache::Forget() {
  fd_ = FolderFd();
  root_.clear();
  folder_.clear();
}

int FolderCache::OpenSourceFolder(std::string_view folder, int* fd) {
  if (source_fd_.get() < 0 || folder != source_folder_) {
    const int opened = ::open(std::string(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int err = errno;
    source_fd_ = FolderFd(opened);
    source_folder_ = folder;
    if (opened < 0) return err;
  }
  *fd = source_fd_.get();
  return 0;
}

int ReplaceFileBelow(const fs::path& root, const fs::path& target, const std::function<int(int fd)>& fill,
                     const ReplaceOptions& options) {
  const std::string& ts = target.native();
  if (options.folders && paths::IsCleanAbsolute(ts) && paths::IsCleanAbsolute(root.native())) {
    // The copy of many files names each by a clean absolute path: its folder
    // and name are text, and so is the test against the root.
    if (ts == root.native()) return EPERM;
    const auto [folder, name] = paths::SplitClean(ts);
    int dir_fd = -1;
    if (const int e = options.folders->Open(root, folder, true, &dir_fd)) return e;
    return Replace(dir_fd, std::string(name), fill, options);
  }
  const fs::path t = Clean(target);
  if (t == Clean(root)) return EPERM;
  if (options.folders) {
    int dir_fd = -1;
    if (const int e = options.folders->Open(root, t.parent_path(), true, &dir_fd)) return e;
    return Replace(dir_fd, t.filename().string(), fill, options);
  }
  FolderFd dir;
  if (const int e = OpenFolderBelow(root, t.parent_path(), true, dir)) return e;
  return Replace(dir.get(), t.filename().string(), fill, options);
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

int RemoveStalePartials(const fs::path& folder, const std::function<bool(const std::string& name)>& ours,
                        int64_t min_age_s) {
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return 0;
  const FolderFd dir_holder(dir_fd);
  const int list_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd < 0) return 0;
  DIR* dir = ::fdopendir(list_fd);
  if (!dir) {
    ::close(list_fd);
    return 0;
  }
  std::vector<std::string> candidates;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != ".." && ours(name)) candidates.push_back(name);
  }
  ::closedir(dir);
  const time_t now = ::time(nullptr);
  int removed = 0;
  for (const std::string& name : candidates) {
    const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;  // a link (ELOOP) or gone
    struct stat st;
    const bool stale = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && now - st.st_mtime >= min_age_s &&
                       ::flock(fd, LOCK_EX | LOCK_NB) == 0 && StillAt(fd, dir_fd, name, &st);
    if (stale && ::unlinkat(dir_fd, name.c_str(), 0) == 0) ++removed;
    ::close(fd);
  }
  return removed;
}

}  // namespace velor::platform
