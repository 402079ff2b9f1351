// Whole-file reads and crash-safe writes. Every document that a later run
// reads is written to a temporary file in the same folder, flushed and renamed
// over the old one, so that a crash or a pulled card leaves the old or the new
// file whole.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velor::platform {

namespace fs = std::filesystem;

// Reads a whole file that comes from outside (a card, a state file a user or
// another program may have replaced) without trusting what lies there: opens
// without blocking, so that a FIFO or a device never hangs the reader; refuses
// what is not a regular file (also through a symlink: /dev/zero) and a file
// larger than max_bytes, reading at most max_bytes + 1 bytes whatever the
// file claims. nullopt on refusal; errno_out gets ENOENT and the like from
// the open, EINVAL for what is not a regular file, EFBIG for a file too large.
std::optional<std::string> ReadFileBounded(const fs::path& path, uint64_t max_bytes, int* errno_out = nullptr);
// The same for a file already open (read from where it stands).
std::optional<std::string> ReadOpenFileBounded(int fd, uint64_t max_bytes, int* errno_out = nullptr);

// The bound for the kernel's mount table (/proc/self/mountinfo), read by the
// volume list and the block device layer: large on a machine with many mounts.
inline constexpr uint64_t kMaxMountInfoBytes = 16u << 20;

// Writes all n bytes to fd, going on after short writes and EINTR. 0, or the
// errno of the failing write (EIO for a write that made no progress).
int WriteAllToFd(int fd, const char* data, size_t n);

// Whether an open file can be linked in by its /proc/self/fd name: how a
// file made without a name (O_TMPFILE) gets one once whole.
bool ProcFdLinks();
// Links the open file fd in under `name` in the folder dir_fd (never
// replacing: EEXIST when the name is taken); errno or 0.
int LinkOpenFile(int fd, int dir_fd, const char* name);

// Writing out without a flush each. WriteOutData puts an open file's data
// on the device and waits for it (sync_file_range: no journal commit, no
// flush of the device's cache); StartWriteOut only starts that, so that the
// writes go on while the writer moves to its next file. 0 or an errno.
int WriteOutData(int fd);
void StartWriteOut(int fd);

// Whether one fsync on the file system of fd makes every earlier change to
// it durable: a file system with one journal for all its files (ext4 with
// its journal, xfs), where a commit carries all metadata changed before it
// and its flush of the device's cache the data already written out. There,
// a file written out with WriteOutData and then renamed is made durable,
// with its name, by one fsync of its folder; elsewhere each file needs its
// own. Only a change made after the write-out will do: a folder's fsync
// commits the journal up to the folder's own last change, and the blocks
// and size a write-out gives a file named before it can be in a later
// commit.
bool OneFlushCarriesAll(int fd);

// Writes bytes to path through a temporary file and rename. mode applies to a
// new file (0600 for files holding credentials); an existing file's mode is
// kept when it is stricter. Returns false (and leaves the old file) on failure;
// errno_out gets the failing errno when given.
// sync_new: false leaves a file that replaces nothing unflushed (see
// ReplaceFileAt), for a record whose loss costs only work done again.
bool WriteFileAtomic(const fs::path& path, std::string_view bytes, unsigned mode = 0644,
                     int* errno_out = nullptr, bool sync_new = true);

// The replacement under WriteFileAtomic, for a folder already open (dir_fd)
// and a plain name in it: `fill` writes the new file's bytes to the
// descriptor it is given (0 or an errno) under a temporary name beside it,
// which is flushed and renamed over the name. A link at the name is
// replaced, never followed. 0, or the errno of the failing step (the old file
// then stays as it was). Without sync_new, a file that replaces nothing is
// renamed without waiting for the disk (nothing older is there to keep).
int ReplaceFileAt(int dir_fd, const std::string& name, mode_t mode, const std::function<int(int fd)>& fill,
                  bool sync_new = true);

}  // namespace velor::platform
