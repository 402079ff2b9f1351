#include "common/platform/copy_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "common/platform/confined.h"
#include "common/platform/files.h"
#include "common/platform/paths.h"
#include "common/platform/write_out.h"

namespace velor::platform {

namespace {

bool Cancelled(const CopyFileOptions& o) {
  return o.cancel != nullptr && o.cancel->load() != 0;
}

// Copies in blocks; copy_file_range lets the kernel move the bytes without a
// trip through user space where source and target allow it, read/write
// takes over where they do not (across file systems on older kernels, FUSE,
// special files).
// The source was opened with O_NONBLOCK (an open of a FIFO must not hang);
// a regular file reads as usual with it, except on the odd network or FUSE
// file system that answers EAGAIN: the flag goes then, once.
bool DropNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) != 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

int CopyFileData(int in, int out, uint64_t total, const CopyFileOptions& o) {
  const size_t block = o.block_size > 0 ? o.block_size : (1u << 20);
  uint64_t done = 0;
  bool kernel_copy = true;
  std::unique_ptr<char[]> buffer;
  for (;;) {
    if (Cancelled(o)) return ECANCELED;
    ssize_t n = -1;
    if (kernel_copy) {
      n = ::copy_file_range(in, nullptr, out, nullptr, block, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN && DropNonBlocking(in)) continue;
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
            errno == EBADF || errno == EPERM) {
          kernel_copy = false;
          continue;
        }
        return errno;
      }
      // Some file systems answer 0 at once for files that have data (procfs,
      // some FUSE mounts): read them the ordinary way.
      if (n == 0 && done == 0 && total > 0) {
        kernel_copy = false;
        continue;
      }
    } else {
      if (!buffer) buffer = std::make_unique<char[]>(block);
      n = ::read(in, buffer.get(), block);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN && DropNonBlocking(in)) continue;
        return errno;
      }
      if (n > 0) {
        if (int err = WriteAllToFd(out, buffer.get(), static_cast<size_t>(n))) return err;
      }
    }
    if (n == 0) return 0;
    done += static_cast<uint64_t>(n);
    if (o.progress && !o.progress(total > done ? total : done, done, static_cast<uint64_t>(n)))
      return ECANCELED;
    // A file whose size was known is whole once that much arrived: asking
    // for more only to hear its end costs a call per file, a third of the
    // data's own on a copy of many small files.
    if (total > 0 && done == total) return 0;
  }
}

namespace {

// Opens a copy's source: a regular file, never waiting on a FIFO or a device.
// With folders, a source named by a clean absolute path is opened in its
// folder, which stays open for the next file of a copy of many (the folder
// is not looked up again for each).
int OpenSource(const fs::path& source, UniqueFd& in, struct stat& st, FolderCache* folders = nullptr,
               const fs::path& source_root = {}, FolderCache* source_folders = nullptr) {
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  const std::string& s = source.native();
  int dir = -1;
  if (!source_root.empty()) {
    int fd = -1;
    if (const int e = OpenFileBelow(source_root, source, &fd, source_folders, &st)) return e;
    in = UniqueFd(fd);
    return 0;
  }
  if (folders && paths::IsCleanAbsolute(s) && s.size() > 1) {
    const auto [folder, name] = paths::SplitClean(s);
    // The name ends the path's own text, so it ends with its NUL too.
    if (folders->OpenSourceFolder(folder, &dir) == 0) in = UniqueFd(::openat(dir, name.data(), kFlags));
  }
  if (dir < 0) in = UniqueFd(::open(s.c_str(), kFlags));
  if (in.get() < 0) return errno;
  if (::fstat(in.get(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  return 0;
}

}  // namespace

// Gives a finished copy the source's permission bits and times, as far as
// the target's file system keeps them (a FAT card keeps neither owner nor
// most mode bits).
void KeepModeAndTimes(int out, const struct stat& source, mode_t target_mode) {
  if ((target_mode & 0777) != (source.st_mode & 0777)) (void)::fchmod(out, source.st_mode & 0777);
  const struct timespec times[2] = {source.st_atim, source.st_mtim};
  (void)::futimens(out, times);
}

int CopyFileWithProgress(const fs::path& source, const fs::path& target,
                         const CopyFileOptions& options) {
  if (Cancelled(options)) return ECANCELED;
  UniqueFd in;
  struct stat st {};
  if (const int e = OpenSource(source, in, st, nullptr, options.source_root)) return e;

  // Opened without O_TRUNC: the target may be the source itself (under
  // another case on a FAT card), and truncating would lose it. A link at the
  // target is refused, never written through.
  UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644));
  if (out.get() < 0) return errno;
  struct stat tst {};
  if (::fstat(out.get(), &tst) != 0) return errno;
  if (tst.st_dev == st.st_dev && tst.st_ino == st.st_ino) return EINVAL;
  // A new file is empty already; truncating it anyway would make ext4 write
  // it out at close (its guard for files rewritten in place).
  if (tst.st_size != 0 && ::ftruncate(out.get(), 0) != 0) {
    const int e = errno;
    out.Close();
    ::unlink(target.c_str());
    return e;
  }

  int err = CopyFileData(in.get(), out.get(), static_cast<uint64_t>(st.st_size), options);
  if (err == 0 && options.keep_times) KeepModeAndTimes(out.get(), st, tst.st_mode);
  const int close_err = out.Close();
  if (err == 0) err = close_err;
  if (err != 0) ::unlink(target.c_str());
  return err;
}

int CopyFileBelow(const fs::path& root, const fs::path& source, const fs::path& target,
                  const CopyFileOptions& options) {
  if (options.kept_open) *options.kept_open = -1;
  if (Cancelled(options)) return ECANCELED;
  UniqueFd in;
  struct stat st {};
  if (const int e = OpenSource(source, in, st, options.folders, options.source_root, options.source_folders))
    return e;
  if (options.source_opened) options.source_opened(in.get(), st);
  // A copy is a new file: it takes the source's permission bits (or the
  // usual ones), never those of an older read-only file it replaces. Made
  // with them, it needs no change of mode once written.
  ReplaceOptions replace;
  replace.mode = options.keep_times ? (st.st_mode & 0777) : 0644;
  replace.keep_old_mode = false;
  replace.sync_new = options.sync_new_file;
  replace.sweep = options.sweep_abandoned;
  replace.folders = options.folders;
  replace.keep_open = options.kept_open;
  replace.never_replace = options.never_replace;
  // One pointer captured: the routine is kept inside std::function, not
  // allocated for every file.
  struct Fill {
    const UniqueFd& in;
    const struct stat& st;
    const CopyFileOptions& options;
    mode_t mode;
  } const fill{in, st, options, replace.mode};
  const int err = ReplaceFileBelow(
      root, target,
      [f = &fill](int out) {
        const int err = CopyFileData(f->in.get(), out, static_cast<uint64_t>(f->st.st_size), f->options);
        if (err == 0 && f->options.keep_times) KeepModeAndTimes(out, f->st, f->mode);
        if (err == 0 && f->options.folders && f->options.folders->start_write_out &&
            static_cast<uint64_t>(f->st.st_size) >= f->options.folders->start_write_out_from)
          f->options.folders->start_write_out->Start(out);
        return err;
      },
      replace);
  if (err != 0 && options.kept_open && *options.kept_open >= 0) {
    ::close(*options.kept_open);
    *options.kept_open = -1;
  }
  return err;
}

CopyFileOptions CardInstallCopy(FolderCache* folders) {
  CopyFileOptions o;
  o.sync_new_file = false;
  o.sweep_abandoned = false;
  o.folders = folders;
  if (folders) folders->sweep_partials = true;
  return o;
}

CopyFileOptions RestoreCopy(FolderCache* folders) { return CardInstallCopy(folders); }

CopyFileOptions CardReadCopy(const fs::path& card_root) {
  CopyFileOptions o;
  o.source_root = card_root;
  return o;
}

CopyFileOptions StateFileCopy() { return CopyFileOptions(); }

}  // namespace velor::platform
