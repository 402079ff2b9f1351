// Files below a root that outside names reach: a card's files named by a
// package, a server, a clipboard or the card itself. A card may hold links
// (a folder card on a PC's disk, a card written by another machine, a folder
// swapped for a link while a copy runs) that lead anywhere. So the root is
// resolved once without following a link at its own name and held open, and
// every name below it is reached from that descriptor, component by
// component, never following a link: reads, writes, creates, renames and
// removals alike. There is then no moment between a check and a use for a
// link to slip in. A link on the way is refused (EPERM); one at the last
// component is replaced or removed itself, and a read refuses it (ELOOP).
// An empty root is no root: refused (EINVAL), never taken as "anywhere".
//
// Every file written here goes under a temporary name of one pattern,
// ".<name>.<number>.tmp" beside it, held with an exclusive flock while it is
// written (by a copy of many files, its folder held shared instead) and
// renamed over its name once whole; the sweep removes those of the pattern
// that no writer holds (what a killed copy left), and none from a folder a
// copy holds.
//
// Results are 0 or an errno (map errnos with Win32ErrorFromErrno for the
// suite's tables).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velor::platform {

namespace fs = std::filesystem;

class WriteOutStarter;  // write_out.h

// An open descriptor, closed with the object: the one owner of a file's or a
// folder's descriptor in the suite.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const { return fd_; }
  // Closes now and tells what close said (a network or FUSE file system may
  // report a failed write only there): 0 or the errno.
  int Close();

 private:
  int fd_ = -1;
};
// An open folder's descriptor.
using FolderFd = UniqueFd;

// Opens the root itself, not following a link at its name (ELOOP); EINVAL
// for an empty root. A listed volume's mount root (a card's) is reached
// through no link on the whole way from "/" (ELOOP for one above it too):
// the system names its mount points without any.
int OpenRoot(const fs::path& root, FolderFd& out);

// Opens `folder`, which is `root` itself or lexically below it, from the
// root's descriptor. With create, the missing folders on the way are made one
// at a time in the folder just opened. EPERM when a component is ".." or a
// link, or folder is not below root; ENOTDIR for a file in the way.
int OpenFolderBelow(const fs::path& root, const fs::path& folder, bool create, FolderFd& out);

// Opens the folder `rel` (relative; "" or "." for the root itself) below the
// open root root_fd, as OpenFolderBelow does below a root it opens: for a
// root held open for as long as a connection lasts.
int OpenFolderAt(int root_fd, const fs::path& rel, bool create, FolderFd& out);

// The root of a copy of many files, resolved once and held for the whole
// copy, and the folder below it that the copy writes to, kept open for the
// next file of the same folder: a folder is walked from the held root as
// OpenFolderBelow does it once when the copy moves into it, not once per
// file. Files are then made in the open folder, so a link planted on the way
// afterwards is not followed either. One thread; Forget after a failure that
// may mean the card changed (the root is then resolved again).
class FolderCache {
 public:
  // OpenFolderBelow's answers; the descriptor stays the cache's.
  int Open(const fs::path& root, const fs::path& folder, bool create, int* fd);
  int Open(const fs::path& root, std::string_view folder, bool create, int* fd);
  void Forget();
  // Drops only the open folder, keeping the held root: the next Open walks
  // from the root resolved at the start again, never from its path (a copy
  // onto a card whose folder failed goes on below the same card).
  void ForgetFolder();
  // Writes out the held root's file system (syncfs): the one flush of a copy
  // whose files are not flushed one by one. 0 when no root is held yet.
  int SyncFileSystem() const;

  // Set: each folder the copy first writes to is swept of the partial files
  // of ours that no writer holds (a killed run's leftovers), once per copy;
  // a folder another copy holds meanwhile is tried again at the next visit.
  bool sweep_partials = false;
  // Set: each file copied here has its data started out once written, on
  // the starter's thread, for a copy made durable by a flush of its file
  // system after it (the install's large files): the
  // writes go on meanwhile, and the flush finds them done.
  WriteOutStarter* start_write_out = nullptr;
  // With start_write_out: only files of at least this many bytes have their
  // write-out started. A start costs a handoff and a call of its own, more
  // than a small file's whole copy (thousands of small files took twice as
  // long with one each); a large file's bytes are what the closing flush
  // waits for.
  uint64_t start_write_out_from = 0;

  // The folder of a copy's sources, kept open likewise; errno or 0. Without
  // a root, a source is read wherever it is (a PC folder the user named:
  // no checks); with one (a card's, whose files a move takes away), the
  // folder is reached from it as Open does, never through a link.
  int OpenSourceFolder(std::string_view folder, int* fd, const fs::path& root = {});

  // Whether the open folder is held shared (flock) while the copy writes to
  // it: no sweep takes anything from it meanwhile, so the copy's temporaries
  // there need no lock each.
  bool Held() const { return held_; }
  // The umask as it was when the root was opened (-1: unknown): what it
  // takes from a new file's mode is known without asking the file.
  int Umask() const { return umask_; }

 private:
  std::string root_, folder_;
  FolderFd root_fd_, fd_;
  bool held_ = false;
  int umask_ = -1;
  std::set<std::string> swept_;
  // The open folder relative to the root, and whether its sweep was tried
  // on this visit.
  std::string rel_;
  bool sweep_tried_ = false;
  void SweepOnce();
  std::string source_folder_, source_root_;
  FolderFd source_fd_;
};

// How ReplaceFileBelow writes its file.
struct ReplaceOptions {
  // The new file's permission bits (not subject to the umask).
  mode_t mode = 0644;
  // A file it replaces narrows the mode to its own bits (a read-only file
  // stays read-only, a private one private); off, the new file has exactly
  // `mode` (a copy takes its source's bits, not its predecessor's).
  bool keep_old_mode = true;
  // Off, a file that replaces nothing is renamed without waiting for the
  // disk (one it replaces is always flushed first).
  bool sync_new = true;
  // The temporaries of target's name that writers which died left are
  // removed (WriteFileAtomic's sweep: a listing of the folder for every
  // file, which a copy of many files does without: its FolderCache sweeps
  // each folder once).
  bool sweep = true;
  // Missing folders on the way are made; off, a missing folder is ENOENT
  // (a document that goes only where its folder already is).
  bool make_folders = true;
  // Target's folder is taken from (and kept in) this cache; null: opened
  // for this file.
  FolderCache* folders = nullptr;
  // Set: the new file stays open once it has its name, and its descriptor
  // (the caller's to close) goes here: for a caller that flushes it later,
  // through the descriptor that wrote it. -1 when the write failed.
  int* keep_open = nullptr;
  // A file already at target is never replaced: EEXIST, the new file gone
  // (for a name the caller chose as free without looking at it first).
  bool never_replace = false;
};

// Replaces `target` (below root) with a file that `fill` writes to the
// descriptor it is given: written under a temporary name in target's folder,
// flushed and renamed over target, so that an interruption leaves the old file
// or the new one whole, and a link at target is replaced, never followed.
// Folders on the way are made. A fill that fails (its errno returned) leaves
// target as it was.
int ReplaceFileBelow(const fs::path& root, const fs::path& target, const std::function<int(int fd)>& fill,
                     const ReplaceOptions& options = {});

// Removes the file `target` below root: a link there goes itself, never what
// it leads to; a folder is not removed (EISDIR). A missing file answers 0.
int RemoveFileBelow(const fs::path& root, const fs::path& target);

// Renames the regular file `from` to `to`, both below root and reached from
// it as above: a link or a folder at `from` is refused (EINVAL, EISDIR), a
// folder at `to` is never replaced (EISDIR), a link there is replaced itself.
int RenameFileBelow(const fs::path& root, const fs::path& from, const fs::path& to);

// Opens the folder that holds `path` below root (reached as above) and gives
// the last component's name in *name: "." for root itself. What the name
// holds is not looked at: the caller reaches it from the folder's descriptor
// (with AT_SYMLINK_NOFOLLOW, O_NOFOLLOW, unlinkat and the like).
int OpenParentBelow(const fs::path& root, const fs::path& path, FolderFd& dir, std::string* name);

// How EmptyFolderBelow treats what it finds.
struct EmptyFolderOptions {
  // An entry that is not a folder and that keep answers true for stays (the
  // folder holding it then stays too).
  std::function<bool(int dir_fd, const std::string& name, const struct stat& st)> keep;
  // Asked before each entry: true ends the walk (ECANCELED), what is left
  // stays.
  std::function<bool()> stop;
};

// Empties `folder` below root: its files and links are removed (a link goes
// itself, never what it leads to), its folders emptied the same way and
// removed. The walk goes from descriptor to descriptor, so a folder swapped
// for a link meanwhile is removed as a link, not entered. A folder that is a
// link itself is refused (EPERM); a missing one is ENOENT. 0, or the first
// errno that stopped it.
int EmptyFolderBelow(const fs::path& root, const fs::path& folder, const EmptyFolderOptions& options = {});

// Removes the empty folder `folder` below root (never root itself: EPERM);
// a link there is refused (ENOTDIR), a missing folder answers 0.
int RemoveFolderBelow(const fs::path& root, const fs::path& folder);

// Opens the regular file `path` below root for reading, without following a
// link at its last component (ELOOP) and without blocking on a FIFO or a
// device (EINVAL for what is not a regular file). The descriptor in *fd, its
// status in *status when asked for. With folders, its folder is taken from
// (and kept in) that cache, for a read of many files.
int OpenFileBelow(const fs::path& root, const fs::path& path, int* fd, FolderCache* folders = nullptr,
                  struct stat* status = nullptr);

// The status of the entry `path` below root, reached as above, a link at its
// name not followed (lstat's answer, for a card's file); 0 or the errno.
int StatBelow(const fs::path& root, const fs::path& path, struct stat* st);

// The entries of the open folder dir_fd ("." and ".." left out), appended
// to *names: a folder held open is listed, not one looked up by its name
// again; 0 or the errno.
int FolderNames(int dir_fd, std::vector<std::string>* names);

// Reads the regular file `path` below root, opened as OpenFileBelow does,
// as ReadFileBounded reads (at most max_bytes; nullopt and the errno in
// *errno_out on refusal: ELOOP for a link at its name, EPERM for one on the
// way).
std::optional<std::string> ReadFileBelow(const fs::path& root, const fs::path& path, uint64_t max_bytes,
                                         int* errno_out = nullptr);

// Opens `folder` for the *at calls: below `root` as OpenFolderBelow does
// when a root is given (a card's: no link on the way), else by its path as
// the user named it (a folder of the PC itself, whose links are the user's).
int OpenFolderOrBelow(const fs::path& root, const fs::path& folder, bool create, FolderFd& out);

// Removes the entry `name` of the open folder dir_fd: a file or a link
// itself (never what it leads to), a folder emptied as EmptyFolderBelow
// empties one and then removed. A missing entry answers 0; else 0 or the
// first errno that stopped it.
int RemoveTreeAt(int dir_fd, const std::string& name);

// Whether `entry` is a temporary name of the one pattern, of `name` or (name
// empty) of any name.
bool IsPartialName(std::string_view entry, std::string_view name = {});

// Sweeps `folder` below root (reached as above) of the temporaries of the one
// pattern that no writer holds; the number removed. The next run of a copy
// calls it for what a killed run left.
int SweepPartialsBelow(const fs::path& root, const fs::path& folder);

// Removes the partial files a writer of ours left in `folder` when it was
// killed or lost its device: the entries whose name `ours` recognises
// (strictly: a user's file that merely looks alike must not match), that are
// regular files (a link is left alone, never followed), older than
// `min_age_s` seconds and held by no writer (a writer holds an exclusive
// flock on its partial file while it writes). A folder that is a link, or
// missing, is not looked into. The number removed.
int RemoveStalePartials(const fs::path& folder, const std::function<bool(const std::string& name)>& ours,
                        int64_t min_age_s);
// The same in the open folder dir_fd (one reached from a card's root).
int RemoveStalePartialsAt(int dir_fd, const std::function<bool(const std::string& name)>& ours, int64_t min_age_s);

// ---- names below a root held open ----
// For a walk that opens a card's root once (OpenRoot) and reaches every name
// it reads, looks at or removes from that one descriptor: a root swapped for
// a link meanwhile changes nothing for it. rel is relative to the root, '/'
// separated (a card's own '\' names made so first: a '\' in a name on
// this system's disk is part of the name); a ".." or an absolute rel is
// refused (EPERM), a link on the way too (EPERM), as OpenFolderAt refuses
// them.

// rel as it lies below the open root without regard to case, as FAT names
// it: a component that exists under another case takes the name on disk, a
// missing one (and all after it) keeps the name given. Each folder is listed
// from its descriptor. 0 with the path ('/' separated, no leading '/') in
// *out, or the errno.
int ResolveNoCaseAt(int root_fd, std::string_view rel, std::string* out);

// The status of rel below the open root, a link at its name not followed.
int StatAt(int root_fd, std::string_view rel, struct stat* st);

// Reads the regular file rel below the open root as ReadFileBelow reads
// (a link at its name refused: ELOOP).
std::optional<std::string> ReadFileAt(int root_fd, std::string_view rel, uint64_t max_bytes,
                                      int* errno_out = nullptr);

// Removes the file rel below the open root: a link there goes itself, a
// folder stays (EISDIR); ENOENT when nothing is there.
int RemoveFileAt(int root_fd, std::string_view rel);

}  // namespace velor::platform
