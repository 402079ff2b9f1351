// One file copy with progress and cancel, the stand-in for CopyFileEx: the
// card copies of the upgrade, the backup and restore, the dashcam install and
// the data manager all go through it, so a fix lands once.
//
// The copy takes the source as large as it was when opened (a file whose
// size reads 0, such as procfs's, to its end) and checks every write. Copies onto a
// card or from one use CopyFileBelow (a temporary name renamed whole, every
// name reached from the held root); CopyFileWithProgress is the plain copy
// between the PC's own files: one that fails or is cancelled removes its
// target, as CopyFileEx does, and a link at the target is refused (ELOOP),
// never written through.
//
// Result: 0, or the errno of the failing step; ECANCELED when the cancel flag
// was set or the progress routine asked to stop. Map it with
// Win32ErrorFromErrno for the suite's tables (ECANCELED is 1235).
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>

namespace velor::platform {

namespace fs = std::filesystem;

class FolderCache;

struct CopyFileOptions {
  // Polled between blocks; non-zero stops the copy.
  const std::atomic<int32_t>* cancel = nullptr;
  // Called after every block with the source's size, the bytes copied so far
  // and the bytes of this block; false stops the copy (ECANCELED).
  std::function<bool(uint64_t total, uint64_t done, uint64_t chunk)> progress;
  // Bytes per block. Large blocks keep the copy near the device's speed;
  // progress granularity follows it.
  size_t block_size = 1 << 20;
  // Give the target the source's permission bits (as far as the target's
  // file system keeps them) and modification time.
  bool keep_times = true;
  // CopyFileBelow: flush the new file before its rename also when it
  // replaces no older file (one it replaces is always flushed first, so that
  // a crash keeps the old file or the new one whole). Off, a new file is
  // renamed without waiting for the disk, as cp does.
  bool sync_new_file = true;
  // CopyFileBelow: remove the temporaries that copies of this name which
  // died left beside it (a listing of the folder for every file: off for the
  // copies of many files into one folder).
  bool sweep_abandoned = true;
  // CopyFileBelow: the folders of a copy of many files, kept open from one
  // file to the next (see FolderCache in confined.h); null: each file's
  // folder is opened for it.
  FolderCache* folders = nullptr;
  // The source lies below this root and is reached from it as the target is
  // (a card's file read for a backup: no link on the way or at its name is
  // followed, EPERM or ELOOP). Empty: a file of the PC's own, read where it is.
  fs::path source_root;
  // With source_root: the source's folders of a copy of many files, kept
  // open from one file to the next (each reached from the held root once).
  FolderCache* source_folders = nullptr;
  // CopyFileBelow: called with the opened source and its status before its
  // bytes are copied, for what the caller reads of the source beside them
  // (its extended attributes): read from the file the copy reads, without a
  // second look-up of its name.
  std::function<void(int fd, const struct stat& st)> source_opened;
  // CopyFileBelow: set, the new file stays open once it has its name, its
  // descriptor (the caller's to close) put here, for a caller that flushes
  // it later through the descriptor that wrote it; -1 when the copy failed.
  int* kept_open = nullptr;
  // CopyFileBelow: a file already at the target is never replaced (EEXIST):
  // for a name taken as free without a look at it.
  bool never_replace = false;
};

// The options of the suite's copies, named by what they are for, so that
// one kind of copy behaves alike in every program:
// - CardInstallCopy: many files onto a card (a package's install, the
//   firmware): no file flushed on its own and no folder listed for every
//   file; each folder is swept once of what a killed copy left, and the
//   caller writes the card out once at its end (folders->SyncFileSystem()).
//   Every file still arrives whole under its own name.
// - RestoreCopy: the backup copied back onto a card; as the install (the
//   restore flushes each file itself afterwards, see CardBackup).
// - CardReadCopy: a card's file copied to the PC (the backup): the source
//   confined to the card's root.
// - StateFileCopy: one document a later run reads: flushed, and its old
//   temporaries swept, before it counts as written.
CopyFileOptions CardInstallCopy(FolderCache* folders);
// The size from which a card install's copy has its write-out started as it
// is made (FolderCache::start_write_out_from): the card writes a package's
// large files while the copy goes on, and the package's flush finds them
// written (a 150 MiB package's took three quarters of its time, quiet); a
// small file's start costs more than its copy.
inline constexpr uint64_t kCardInstallWriteOutFrom = 256u << 10;
CopyFileOptions RestoreCopy(FolderCache* folders);
CopyFileOptions CardReadCopy(const fs::path& card_root);
CopyFileOptions StateFileCopy();

int CopyFileWithProgress(const fs::path& source, const fs::path& target,
                         const CopyFileOptions& options = {});

// The copy onto a card or into any folder that outside names reach: target
// lies below root, and the copy is written under a temporary name in its
// folder and renamed over it (see ReplaceFileBelow in confined.h): an
// interrupted or failed copy leaves the older target whole, a link at target
// is replaced and never written through, and no folder link on the way may
// lead out of root (EPERM). Folders on the way are made.
int CopyFileBelow(const fs::path& root, const fs::path& source, const fs::path& target,
                  const CopyFileOptions& options = {});

// The copy's own steps, for a writer that makes its target itself (its own
// temporary file): the bytes from `in` into `out`, `total` of them (to its
// end when total is 0 or it ends sooner), with the
// options' progress, cancel and block size (0 or an errno, ECANCELED as
// above); and the source's permission bits and times given to the finished
// target, whose bits are `target_mode` now. Best effort, as above.
int CopyFileData(int in, int out, uint64_t total, const CopyFileOptions& options);
void KeepModeAndTimes(int out, const struct stat& source, mode_t target_mode);

}  // namespace velor::platform
