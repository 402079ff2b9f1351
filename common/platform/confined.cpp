#include "common/platform/confined.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "common/platform/files.h"
#include "common/platform/folders.h"
#include "common/platform/paths.h"
#include "common/platform/text.h"
#include "common/platform/volumes.h"

namespace velor::platform {

namespace {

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

// Whether fd is still the file `name` in the folder (a cleaner may have taken
// it between its creation and our lock); *own receives fd's status.
bool StillAt(int fd, int dir_fd, const std::string& name, struct stat* own) {
  struct stat b;
  return ::fstat(fd, own) == 0 && ::fstatat(dir_fd, name.c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0 &&
         own->st_dev == b.st_dev && own->st_ino == b.st_ino;
}

// Removes from the open folder the entries `ours` names that are regular
// files (a link is left alone, never followed), at least min_age_s old, and
// held by no writer: a writer holds an exclusive flock on its partial file
// while it writes. The number removed; *swept (when given) says whether the
// folder was looked through at all.
int SweepFolder(int dir_fd, const std::function<bool(const std::string&)>& ours, int64_t min_age_s,
                bool* swept = nullptr) {
  if (swept) *swept = false;
  // A copy of many files holds its folder shared instead of each temporary
  // (see FolderCache): while one does, nothing here is anybody's leftover
  // for sure, and the folder is left as it is. Held until the sweep ends.
  const FolderFd folder_lock(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder_lock.get() < 0 || (::flock(folder_lock.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK))
    return 0;
  const int list_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd < 0) return 0;
  DIR* dir = ::fdopendir(list_fd);
  if (!dir) {
    ::close(list_fd);
    return 0;
  }
  if (swept) *swept = true;
  std::vector<std::string> candidates;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != ".." && ours(name)) candidates.push_back(name);
  }
  ::closedir(dir);
  // time() reads the clock as of the last tick, while the kernel may stamp a
  // file more finely (one that was just looked at), so a file written a
  // moment ago can look younger than time() allows. Read the fine clock, and
  // ask no age at all when none is wanted.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  int removed = 0;
  for (const std::string& name : candidates) {
    const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;  // a link (ELOOP) or gone
    struct stat st;
    const bool stale = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                       (min_age_s <= 0 || now.tv_sec - st.st_mtime >= min_age_s) &&
                       ::flock(fd, LOCK_EX | LOCK_NB) == 0 && StillAt(fd, dir_fd, name, &st);
    if (stale && ::unlinkat(dir_fd, name.c_str(), 0) == 0) ++removed;
    ::close(fd);
  }
  return removed;
}

// Looks at what is at `name` now: whether anything is, and whether it is a
// file (*st then holds its status). A link there is replaced, and what it
// leads to is nobody's business here.
bool LookAtTarget(int dir_fd, const std::string& name, struct stat* st, bool* file) {
  const bool exists = ::fstatat(dir_fd, name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
  *file = exists && S_ISREG(st->st_mode);
  return exists;
}

// A fresh temporary name for `name` (see IsPartialName).
std::string NewTempName(const std::string& name) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char number[24];
  const auto end = std::to_chars(number, number + sizeof number, rng() % 1000000000).ptr;
  std::string tmp;
  tmp.reserve(name.size() + static_cast<size_t>(end - number) + 6);
  tmp.append(1, '.').append(name).append(1, '.').append(number, end).append(".tmp");
  return tmp;
}

// The process's umask as /proc tells it (reading it with umask(2) would set
// it, under the other threads' feet); -1 when it cannot be told.
int ReadUmask() {
  FILE* f = std::fopen("/proc/self/status", "re");
  if (!f) return -1;
  char line[256];
  int mask = -1;
  while (mask < 0 && std::fgets(line, sizeof line, f)) {
    unsigned value = 0;
    if (std::sscanf(line, "Umask: %o", &value) == 1) mask = static_cast<int>(value & 0777);
  }
  std::fclose(f);
  return mask;
}

// held: the folder's cache when it holds the folder shared for a copy of
// many files, which keeps every sweep out of it: its temporaries need no
// lock of their own, and the mode the umask leaves a new one is known.
int Replace(int dir_fd, const std::string& name, const std::function<int(int fd)>& fill, const ReplaceOptions& o,
            const FolderCache* held = nullptr) {
  const bool folder_held = held != nullptr;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return EINVAL;
  // A writer that narrows the mode to the old file's, or flushes every file,
  // looks at the target first. A copy of many new files does not: it asks
  // its rename not to replace anything, and only when something is there is
  // it looked at, flushed and replaced.
  const bool look_first = o.keep_old_mode || o.sync_new;
  struct stat st {};
  bool replacing = false;
  bool exists = look_first && LookAtTarget(dir_fd, name, &st, &replacing);
  if (exists && o.never_replace) return EEXIST;
  if (o.keep_open) *o.keep_open = -1;
  auto done = [&](int fd) {
    if (o.keep_open) {
      *o.keep_open = fd;
    } else {
      ::close(fd);
    }
  };
  mode_t mode = o.mode & 07777;
  if (replacing && o.keep_old_mode) mode &= st.st_mode & 07777;

  // The file is written under a temporary name of the one pattern the sweep
  // knows. (A file made without a name and linked in through /proc costs a
  // third more than cp on a copy of many small files; a killed copy's
  // temporary is taken by the next run's sweep instead.)
  std::string tmp;
  int fd = -1;
  struct stat made {};
  bool made_known = false;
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
    // Where the folder is held, no cleaner comes in (a lock per file cost a
    // copy of many small files a third of cp's time).
    if (!folder_held && ::flock(fd, LOCK_EX) != 0) break;
    if (folder_held && held->Umask() >= 0) {
      made.st_mode = mode & ~static_cast<mode_t>(held->Umask());
      made_known = true;
      break;
    }
    made_known = ::fstat(fd, &made) == 0 && made.st_nlink > 0;
    if (!made_known) {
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
    // Nothing there: the new file goes in without a flush (the caller
    // flushes it later, or the file system at its end). A file system that cannot be asked not to
    // replace answers EINVAL, and the target is looked at as usual.
    if (::renameat2(dir_fd, tmp.c_str(), dir_fd, name.c_str(), RENAME_NOREPLACE) == 0) {
      done(fd);
      if (o.sweep) SweepFolder(dir_fd, [&](const std::string& e) { return IsPartialName(e, name); }, 0);
      return 0;
    }
    if (errno != EEXIST && errno != EINVAL && errno != ENOSYS) return fail(errno);
    if (errno == EEXIST && o.never_replace) return fail(EEXIST);
    exists = LookAtTarget(dir_fd, name, &st, &replacing);
    // Where the rename cannot be asked not to replace, a name taken is seen
    // here (one taken in between is not).
    if (exists && o.never_replace) return fail(EEXIST);
    keep_old_owner();
  }
  // Whatever the rename replaces (the entry seen before the copy) is flushed
  // first, so that the old file or the new one survives a pulled card. On a
  // file system whose one flush carries every earlier change (a journal),
  // the new file's bytes are only written out: the folder's flush after the
  // rename commits them with the name, one flush where there were two.
  const bool sync = o.sync_new || exists;
  const bool one_flush = sync && OneFlushCarriesAll(dir_fd);
  int flush_err = 0;
  if (sync) flush_err = one_flush ? WriteOutData(fd) : ::fsync(fd) == 0 ? 0 : errno;
  if (flush_err != 0 && flush_err != EINVAL) return fail(flush_err);
  if (::renameat(dir_fd, tmp.c_str(), dir_fd, name.c_str()) != 0) return fail(errno);
  done(fd);  // the data is synced; the lock ends with the descriptor
  // Make the rename itself durable (and, with one_flush, the file).
  if (sync && ::fsync(dir_fd) != 0 && one_flush && errno != EINVAL) return errno;
  if (o.sweep) SweepFolder(dir_fd, [&](const std::string& e) { return IsPartialName(e, name); }, 0);
  return 0;
}

// A folder on the way that is a link: the walk never follows one, wherever
// it leads (EPERM, as for a path that leads out of its root).
int StepError(int dir_fd, const char* name, int err) {
  struct stat st {};
  if ((err == ELOOP || err == ENOTDIR) && ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode))
    return EPERM;
  return err;
}

// The folder `rel` (relative, no "..") below the open root, reached from the
// root's descriptor without following any link: in one call where the
// kernel resolves beneath a descriptor (openat2), else component by
// component with O_NOFOLLOW. With create, the missing folders are made one
// at a time in the folder just opened.
// The status of the entry name of the open folder dir_fd, a link not followed.
int StatIn(int dir_fd, const std::string& name, struct stat* st) {
  return ::fstatat(dir_fd, name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

// Removes the file (or link) name of the open folder dir_fd; a folder stays
// (EISDIR), also one put in the file's place meanwhile. ENOENT when nothing
// is there.
int RemoveFileIn(int dir_fd, const std::string& name) {
  struct stat st {};
  if (const int e = StatIn(dir_fd, name, &st)) return e;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  return ::unlinkat(dir_fd, name.c_str(), 0) == 0 ? 0 : errno;
}

int WalkBelow(int root_fd, const fs::path& rel, bool create, FolderFd& out) {
  static std::atomic<bool> no_openat2{false};
  if (!no_openat2.load(std::memory_order_relaxed)) {
    struct open_how how {};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const int fd = static_cast<int>(::syscall(SYS_openat2, root_fd, rel.empty() ? "." : rel.c_str(), &how, sizeof how));
    if (fd >= 0) {
      out = FolderFd(fd);
      return 0;
    }
    // Anything else is told precisely (and folders made) by the walk below.
    if (errno == ENOSYS) no_openat2.store(true, std::memory_order_relaxed);
  }
  FolderFd cur(::openat(root_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (cur.get() < 0) return errno;
  for (const fs::path& part : rel) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    if (name == ".." || name == "/") return EPERM;
    // A dangling link at name makes mkdirat answer EEXIST and the open below
    // refuse it: nothing is made where it points.
    if (create && ::mkdirat(cur.get(), name.c_str(), 0755) != 0 && errno != EEXIST) return errno;
    FolderFd next(::openat(cur.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return StepError(cur.get(), name.c_str(), errno);
    cur = std::move(next);
  }
  out = std::move(cur);
  return 0;
}

// The part of `path` below `root` (both cleaned); false when path is not
// root or below it.
bool RelativeBelow(const fs::path& root, const fs::path& path, fs::path* rel) {
  *rel = Clean(path).lexically_relative(Clean(root));
  if (rel->empty()) return false;
  if (*rel == ".") rel->clear();
  return rel->empty() || *rel->begin() != "..";
}

// Folders nested deeper than this are not emptied (each level holds a
// descriptor while the walk is in it).
constexpr int kMaxEmptyDepth = 128;

// Empties the open folder: see EmptyFolderBelow.
int EmptyOpenFolder(int dir_fd, const EmptyFolderOptions& o, int depth) {
  if (depth > kMaxEmptyDepth) return ELOOP;
  std::vector<std::string> names;
  if (const int e = FolderNames(dir_fd, &names)) return e;
  int first = 0;
  auto note = [&first](int e) {
    if (first == 0 && e != ENOENT) first = e;
  };
  for (const std::string& name : names) {
    if (o.stop && o.stop()) return ECANCELED;
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    if (S_ISDIR(st.st_mode)) {
      const FolderFd sub(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.get() < 0) {
        // Made a link (or a file) since it was looked at: it goes as what it
        // is now, and nothing it leads to is entered.
        const int e = errno;
        if (e != ELOOP && e != ENOTDIR) note(e);
        else if (::unlinkat(dir_fd, name.c_str(), 0) != 0) note(errno);
        continue;
      }
      if (const int e = EmptyOpenFolder(sub.get(), o, depth + 1)) {
        if (e == ECANCELED) return e;
        note(e);
      }
      // A folder that kept a file stays; one swapped for a link meanwhile is
      // not a folder to remove (ENOTDIR) and stays too.
      if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOTEMPTY && errno != EEXIST &&
          errno != ENOTDIR)
        note(errno);
      continue;
    }
    if (o.keep && o.keep(dir_fd, name, st)) continue;
    // A folder put in the file's place meanwhile is not removed (EISDIR).
    if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != EISDIR) note(errno);
  }
  return first;
}

}  // namespace

int FolderNames(int dir_fd, std::vector<std::string>* names) {
  const int list_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd < 0) return errno;
  DIR* dir = ::fdopendir(list_fd);
  if (!dir) {
    const int e = errno;
    ::close(list_fd);
    return e;
  }
  errno = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  const int e = errno;
  ::closedir(dir);
  return e;
}

int ReplaceFileAt(int dir_fd, const std::string& name, mode_t mode, const std::function<int(int fd)>& fill,
                  bool sync_new) {
  ReplaceOptions o;
  o.mode = mode;
  o.sync_new = sync_new;
  return Replace(dir_fd, name, fill, o);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::Close() {
  const int f = fd_;
  fd_ = -1;
  return f < 0 || ::close(f) == 0 ? 0 : errno;
}

bool IsPartialName(std::string_view entry, std::string_view name) {
  if (entry.size() < 7 || entry.front() != '.' || !entry.ends_with(".tmp")) return false;
  // ".<name>.<digits>.tmp": the digits run back from ".tmp" to a '.'.
  const std::string_view head = entry.substr(0, entry.size() - 4);
  const size_t dot = head.find_last_of('.');
  if (dot == 0 || dot == std::string_view::npos || dot + 1 == head.size()) return false;
  if (head.substr(dot + 1).find_first_not_of("0123456789") != std::string_view::npos) return false;
  const std::string_view of = head.substr(1, dot - 1);
  return !of.empty() && (name.empty() || of == name);
}

namespace {

// Whether root (clean) is a listed volume's mount root: a card's root as the
// system names it, whose path has no link of its own above it.
bool IsVolumeRoot(const std::string& root) {
  for (const VolumeRoot& v : VolumeRoots()) {
    std::string_view r = v.root;
    while (r.size() > 1 && r.back() == '/') r.remove_suffix(1);
    if (r == root) return true;
  }
  return false;
}

// Opens the absolute folder path without following a link anywhere on the
// way, its own name included (ELOOP): in one call where the kernel resolves
// so (openat2), else component by component from "/".
int OpenWithoutLinks(const fs::path& path, FolderFd& out) {
  static std::atomic<bool> no_openat2{false};
  if (!no_openat2.load(std::memory_order_relaxed)) {
    struct open_how how {};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const int fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
    if (fd >= 0) {
      out = FolderFd(fd);
      return 0;
    }
    if (errno != ENOSYS) return errno;
    no_openat2.store(true, std::memory_order_relaxed);
  }
  FolderFd cur(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (cur.get() < 0) return errno;
  for (const fs::path& part : path.relative_path()) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    FolderFd next(::openat(cur.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      const int e = errno;
      struct stat st {};
      return e == ENOTDIR && ::fstatat(cur.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)
                 ? ELOOP
                 : e;
    }
    cur = std::move(next);
  }
  out = std::move(cur);
  return 0;
}

}  // namespace

int OpenRoot(const fs::path& root, FolderFd& out) {
  if (root.empty()) return EINVAL;
  const fs::path croot = Clean(root);
  // A card's root is reached through no link at all: one among the folders
  // above its mount point (put there by whoever may write to them) would
  // lead every operation on the card to a PC folder of that name instead.
  // Most roots have no link on the way: the volume list is asked only for
  // one that has (a folder of the PC the user reaches through a link of
  // theirs is opened as they named it).
  const int direct = OpenWithoutLinks(croot, out);
  if (direct != ELOOP || IsVolumeRoot(croot.native())) return direct;
  FolderFd fd(::open(croot.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    const int e = errno;
    struct stat st {};
    return e == ENOTDIR && ::lstat(croot.c_str(), &st) == 0 && S_ISLNK(st.st_mode) ? ELOOP : e;
  }
  out = std::move(fd);
  return 0;
}

int OpenFolderBelow(const fs::path& root, const fs::path& folder, bool create, FolderFd& out) {
  if (root.empty()) return EINVAL;
  fs::path rel;
  if (!RelativeBelow(root, folder, &rel)) return EPERM;
  FolderFd r;
  if (const int e = OpenRoot(root, r)) return e;
  return WalkBelow(r.get(), rel, create, out);
}

int FolderCache::Open(const fs::path& root, const fs::path& folder, bool create, int* fd) {
  return Open(root, std::string_view(folder.native()), create, fd);
}

int FolderCache::Open(const fs::path& root, std::string_view folder, bool create, int* fd) {
  // The next file of the same folder: compared as text, without building a
  // cleaned path for every file.
  if (fd_.get() >= 0 && folder == folder_ && root.native() == root_) {
    SweepOnce();
    *fd = fd_.get();
    return 0;
  }
  if (root.empty()) return EINVAL;
  fs::path rel;
  if (!RelativeBelow(root, fs::path(folder), &rel)) return EPERM;
  fd_ = FolderFd();
  held_ = false;
  folder_.clear();
  if (root_fd_.get() < 0 || root.native() != root_) {
    // The root is resolved once for the whole copy and held.
    Forget();
    FolderFd opened;
    if (const int e = OpenRoot(root, opened)) return e;
    root_fd_ = std::move(opened);
    root_ = root.native();
    umask_ = ReadUmask();
  }
  FolderFd opened;
  if (const int e = WalkBelow(root_fd_.get(), rel, create, opened)) return e;
  fd_ = std::move(opened);
  folder_ = folder;
  rel_ = rel.native();
  sweep_tried_ = false;
  SweepOnce();
  // Held shared while the copy writes here: a sweep (another copy's, another
  // program's) waits for none of it and keeps out, so the temporaries made
  // here need no lock each. A sweep under way is waited for; a file system
  // without flock leaves the folder unheld and every temporary locked.
  held_ = ::flock(fd_.get(), LOCK_SH) == 0;
  *fd = fd_.get();
  return 0;
}

void FolderCache::SweepOnce() {
  // What an earlier copy of ours that was killed left in a folder goes when
  // the next copy first writes to it. A folder opened before the sweep was
  // asked for (made ahead of a package's first file) is swept at the next
  // file, once the copy asks, rather than never: its later files find it
  // open here and would not come by the walk again.
  if (!sweep_partials || sweep_tried_ || fd_.get() < 0) return;
  sweep_tried_ = true;
  if (swept_.count(rel_) != 0) return;
  // Our own shared hold keeps a sweep out as any other copy's does: let go
  // while it runs (no temporary of ours is under way between two files).
  if (held_) ::flock(fd_.get(), LOCK_UN);
  bool swept = false;
  SweepFolder(fd_.get(), [](const std::string& e) { return IsPartialName(e); }, 0, &swept);
  // A folder another copy holds was not looked at (what lies there may be
  // that copy's): it is swept at a later visit, by this copy or the other.
  if (swept) swept_.insert(rel_);
  if (held_) held_ = ::flock(fd_.get(), LOCK_SH) == 0;
}

void FolderCache::Forget() {
  fd_ = FolderFd();
  held_ = false;
  root_fd_ = FolderFd();
  root_.clear();
  folder_.clear();
}

void FolderCache::ForgetFolder() {
  fd_ = FolderFd();
  held_ = false;
  folder_.clear();
}

int FolderCache::SyncFileSystem() const {
  if (root_fd_.get() < 0) return 0;
  return ::syncfs(root_fd_.get()) == 0 ? 0 : errno;
}

int FolderCache::OpenSourceFolder(std::string_view folder, int* fd, const fs::path& root) {
  if (source_fd_.get() < 0 || folder != source_folder_ || root.native() != source_root_) {
    source_fd_ = FolderFd();
    source_folder_ = folder;
    source_root_ = root.native();
    if (root.empty()) {
      // Held only to reach its entries: a folder the user may pass through
      // but not list opens too.
      const int opened = ::open(source_folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (opened < 0) return errno;
      source_fd_ = FolderFd(opened);
    } else if (const int e = OpenFolderBelow(root, fs::path(source_folder_), false, source_fd_)) {
      return e;
    }
  }
  *fd = source_fd_.get();
  return 0;
}

int ReplaceFileBelow(const fs::path& root, const fs::path& target, const std::function<int(int fd)>& fill,
                     const ReplaceOptions& options) {
  if (root.empty()) return EINVAL;
  const std::string& ts = target.native();
  if (options.folders && paths::IsCleanAbsolute(ts) && paths::IsCleanAbsolute(root.native())) {
    // The copy of many files names each by a clean absolute path: its folder
    // and name are text.
    if (ts == root.native()) return EPERM;
    const auto [folder, name] = paths::SplitClean(ts);
    int dir_fd = -1;
    if (const int e = options.folders->Open(root, folder, options.make_folders, &dir_fd)) return e;
    return Replace(dir_fd, std::string(name), fill, options, options.folders->Held() ? options.folders : nullptr);
  }
  const fs::path t = Clean(target);
  if (t == Clean(root)) return EPERM;
  if (options.folders) {
    int dir_fd = -1;
    if (const int e = options.folders->Open(root, t.parent_path(), options.make_folders, &dir_fd)) return e;
    return Replace(dir_fd, t.filename().string(), fill, options, options.folders->Held() ? options.folders : nullptr);
  }
  FolderFd dir;
  if (const int e = OpenFolderBelow(root, t.parent_path(), options.make_folders, dir)) return e;
  return Replace(dir.get(), t.filename().string(), fill, options);
}

int RemoveFileBelow(const fs::path& root, const fs::path& target) {
  if (root.empty()) return EINVAL;
  const fs::path t = Clean(target);
  if (t == Clean(root)) return EPERM;
  FolderFd dir;
  if (const int e = OpenFolderBelow(root, t.parent_path(), false, dir)) return e == ENOENT ? 0 : e;
  const int e = RemoveFileIn(dir.get(), t.filename().string());
  return e == ENOENT ? 0 : e;
}

int RenameFileBelow(const fs::path& root, const fs::path& from, const fs::path& to) {
  if (root.empty()) return EINVAL;
  const fs::path f = Clean(from), t = Clean(to);
  if (f == Clean(root) || t == Clean(root)) return EPERM;
  FolderFd from_dir, to_dir;
  if (const int e = OpenFolderBelow(root, f.parent_path(), false, from_dir)) return e;
  if (const int e = OpenFolderBelow(root, t.parent_path(), false, to_dir)) return e;
  struct stat st {};
  if (::fstatat(from_dir.get(), f.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  if (::fstatat(to_dir.get(), t.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
    return EISDIR;
  if (::renameat(from_dir.get(), f.filename().c_str(), to_dir.get(), t.filename().c_str()) != 0) return errno;
  return 0;
}

int OpenFileBelow(const fs::path& root, const fs::path& path, int* fd, FolderCache* folders, struct stat* status) {
  if (root.empty()) return EINVAL;
  FolderFd dir;
  int dir_fd = -1;
  std::string name;
  const std::string& ps = path.native();
  if (folders && paths::IsCleanAbsolute(ps) && paths::IsCleanAbsolute(root.native())) {
    // A read of many files names each by a clean absolute path: its folder
    // and name are text, and the folder is the cache's.
    if (ps == root.native()) return EISDIR;
    const auto [folder, base] = paths::SplitClean(ps);
    if (const int e = folders->Open(root, folder, false, &dir_fd)) return e;
    name = base;
  } else {
    const fs::path p = Clean(path);
    if (p == Clean(root)) return EISDIR;
    if (folders) {
      if (const int e = folders->Open(root, p.parent_path(), false, &dir_fd)) return e;
    } else {
      if (const int e = OpenFolderBelow(root, p.parent_path(), false, dir)) return e;
      dir_fd = dir.get();
    }
    name = p.filename().string();
  }
  const int f = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (f < 0) return errno;
  struct stat own {};
  struct stat& st = status ? *status : own;
  if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int e = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(f);
    return e;
  }
  *fd = f;
  return 0;
}

int OpenFolderAt(int root_fd, const fs::path& rel, bool create, FolderFd& out) {
  if (root_fd < 0) return EBADF;
  if (rel.is_absolute()) return EPERM;
  return WalkBelow(root_fd, rel == "." ? fs::path() : rel, create, out);
}

int OpenParentBelow(const fs::path& root, const fs::path& path, FolderFd& dir, std::string* name) {
  if (root.empty()) return EINVAL;
  const fs::path p = Clean(path);
  if (p == Clean(root)) {
    *name = ".";
    return OpenRoot(root, dir);
  }
  if (const int e = OpenFolderBelow(root, p.parent_path(), false, dir)) return e;
  *name = p.filename().string();
  return 0;
}

int EmptyFolderBelow(const fs::path& root, const fs::path& folder, const EmptyFolderOptions& options) {
  FolderFd dir;
  if (const int e = OpenFolderBelow(root, folder, false, dir)) return e;
  return EmptyOpenFolder(dir.get(), options, 0);
}

int RemoveFolderBelow(const fs::path& root, const fs::path& folder) {
  FolderFd dir;
  std::string name;
  if (const int e = OpenParentBelow(root, folder, dir, &name)) return e == ENOENT ? 0 : e;
  if (name == ".") return EPERM;
  if (::unlinkat(dir.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return errno;
  return 0;
}

int OpenFolderOrBelow(const fs::path& root, const fs::path& folder, bool create, FolderFd& out) {
  if (!root.empty()) return OpenFolderBelow(root, folder, create, out);
  if (folder.empty()) return EINVAL;
  if (create) {
    std::error_code ec;
    fs::create_directories(folder, ec);
  }
  FolderFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return errno;
  out = std::move(fd);
  return 0;
}

int RemoveTreeAt(int dir_fd, const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return EINVAL;
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
  if (S_ISDIR(st.st_mode)) {
    const FolderFd sub(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub.get() >= 0) {
      if (const int e = EmptyOpenFolder(sub.get(), {}, 0)) return e;
      if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return errno;
      return 0;
    }
    // Made a link or a file since it was looked at: it goes as what it is.
    if (errno != ELOOP && errno != ENOTDIR) return errno;
  }
  if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) return errno;
  return 0;
}

int RemoveStalePartials(const fs::path& folder, const std::function<bool(const std::string& name)>& ours,
                        int64_t min_age_s) {
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return 0;
  const FolderFd dir_holder(dir_fd);
  return SweepFolder(dir_fd, ours, min_age_s);
}

int RemoveStalePartialsAt(int dir_fd, const std::function<bool(const std::string& name)>& ours,
                          int64_t min_age_s) {
  return dir_fd < 0 ? 0 : SweepFolder(dir_fd, ours, min_age_s);
}

int SweepPartialsBelow(const fs::path& root, const fs::path& folder) {
  FolderFd dir;
  if (OpenFolderBelow(root, folder, false, dir) != 0) return 0;
  return SweepFolder(dir.get(), [](const std::string& e) { return IsPartialName(e); }, 0);
}

int StatBelow(const fs::path& root, const fs::path& path, struct stat* st) {
  FolderFd dir;
  std::string name;
  if (const int e = OpenParentBelow(root, path, dir, &name)) return e;
  return StatIn(dir.get(), name, st);
}

std::optional<std::string> ReadFileBelow(const fs::path& root, const fs::path& path, uint64_t max_bytes,
                                         int* errno_out) {
  int fd = -1;
  if (const int e = OpenFileBelow(root, path, &fd)) {
    if (errno_out) *errno_out = e;
    return std::nullopt;
  }
  const UniqueFd closer(fd);
  return ReadOpenFileBounded(fd, max_bytes, errno_out);
}

// ---- names below a root held open ----

namespace {

// rel's components ('/' or '\' separated; empty ones and "." dropped);
// false for an absolute rel or a "..".
bool SplitRel(std::string_view rel, std::vector<std::string>* parts) {
  if (!rel.empty() && (rel.front() == '/' || rel.front() == '\\')) return false;
  for (size_t start = 0; start <= rel.size();) {
    const size_t end = std::min(rel.find_first_of("/\\", start), rel.size());
    const std::string_view part = rel.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return false;
    parts->emplace_back(part);
  }
  return true;
}

// The folder that holds rel's last component, opened from the root, and that
// component (*name; "." for the root itself).
int ParentAt(int root_fd, std::string_view rel, FolderFd& dir, std::string* name) {
  if (root_fd < 0) return EBADF;
  std::vector<std::string> parts;
  if (!SplitRel(rel, &parts)) return EPERM;
  if (parts.empty()) {
    *name = ".";
    return WalkBelow(root_fd, fs::path(), false, dir);
  }
  fs::path folder;
  for (size_t i = 0; i + 1 < parts.size(); ++i) folder /= parts[i];
  *name = parts.back();
  return WalkBelow(root_fd, folder, false, dir);
}

}  // namespace

int ResolveNoCaseAt(int root_fd, std::string_view rel, std::string* out) {
  if (root_fd < 0) return EBADF;
  std::vector<std::string> parts;
  if (!SplitRel(rel, &parts)) return EPERM;
  FolderFd cur(::openat(root_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (cur.get() < 0) return errno;
  std::string resolved;
  bool exists = true;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string name = parts[i];
    if (exists) {
      struct stat st {};
      if (::fstatat(cur.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        std::vector<std::string> names;
        if (const int e = FolderNames(cur.get(), &names)) return e;
        const auto it = std::find_if(names.begin(), names.end(),
                                     [&](const std::string& n) { return text::EqualsNoCase(n, name); });
        if (it == names.end()) {
          exists = false;
        } else {
          name = *it;
        }
      }
      if (exists && i + 1 < parts.size()) {
        FolderFd next(::openat(cur.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) return StepError(cur.get(), name.c_str(), errno);
        cur = std::move(next);
      }
    }
    if (!resolved.empty()) resolved += '/';
    resolved += name;
  }
  *out = std::move(resolved);
  return 0;
}

int StatAt(int root_fd, std::string_view rel, struct stat* st) {
  FolderFd dir;
  std::string name;
  if (const int e = ParentAt(root_fd, rel, dir, &name)) return e;
  return StatIn(dir.get(), name, st);
}

std::optional<std::string> ReadFileAt(int root_fd, std::string_view rel, uint64_t max_bytes, int* errno_out) {
  auto fail = [errno_out](int e) {
    if (errno_out) *errno_out = e;
    return std::nullopt;
  };
  FolderFd dir;
  std::string name;
  if (const int e = ParentAt(root_fd, rel, dir, &name)) return fail(e);
  if (name == ".") return fail(EISDIR);
  const UniqueFd file(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) return fail(errno);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  return ReadOpenFileBounded(file.get(), max_bytes, errno_out);
}

int RemoveFileAt(int root_fd, std::string_view rel) {
  FolderFd dir;
  std::string name;
  if (const int e = ParentAt(root_fd, rel, dir, &name)) return e;
  if (name == ".") return EPERM;
  return RemoveFileIn(dir.get(), name);
}

}  // namespace velor::platform
