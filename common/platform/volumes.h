// The volume list: what the programs call drives.
//
// A drive is a mounted block-device volume, named by its mount root (which
// ends with '/'). The list comes from /proc/self/mountinfo in mount order; a
// volume is removable when its disk's /sys/block/<disk>/removable reads 1 or
// the disk is an SD card (mmcblk*), fixed otherwise. Label and serial come from
// udev's data (/run/udev/data/b<major>:<minor>), else from the links in
// /dev/disk/by-label and /dev/disk/by-uuid; sizes from statvfs. A block device
// mounted twice is listed once (its first mount); bind mounts of a sub-folder
// are not volumes.
//
// Tests and demos replace the mount table with a manifest of fake volumes:
// when the environment variable VELOR_VOLUMES names a file, ListVolumes reads
// that file instead, so that a folder can play a card without root rights.
// Manifest format (UTF-8 text, one "key=value" per line, '#' starts a comment
// line, blanks around keys and values are dropped; each "[volume]" line starts
// a volume, listed in file order):
//
//   [volume]
//   root=/tmp/x/card          folder that plays the mount root (required)
//   kind=removable            removable | fixed | cdrom | remote (default fixed)
//   label=VILIV P2            volume label (may hold blanks)
//   serial=1234-ABCD          volume serial as the file system gives it
//   device=/dev/sdz1          block device, when a test needs one
//   fs=vfat                   file-system type (default vfat)
//   total=4000M               size: bytes, or a number (a fraction allowed) with a
//                             binary unit K, M, G or T, also as "MB" or "MiB" and
//                             after a blank; a size that cannot be read is 0
//   free=900M                 free bytes of the volume (default: total)
//   avail=900M                free bytes for the caller (default: free)
//   hidden=System/boot.bin    path below root that carries the hidden
//   system=System/boot.bin      or system attribute (repeatable)
//
// A volume whose total is not given takes its sizes from statvfs of its root
// (the free figures it does give stay). A UTF-8 byte-order mark at the start
// of the file is skipped.
#pragma once

#include "common/platform/mountinfo.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "common/platform/message_target.h"

namespace velor::platform {

namespace fs = std::filesystem;

class FolderCache;

// Drive types with the values of GetDriveType.
enum DriveType : int {
  kDriveUnknown = 0,
  kDriveRemovable = 2,
  kDriveFixed = 3,
  kDriveRemote = 4,
  kDriveCdrom = 5,
};

struct Volume {
  std::string root;    // mount root, ending with '/'
  std::string device;  // block device (/dev/sdb1), empty for a fake without one
  std::string fs_type;
  int type = kDriveUnknown;
  std::string label;
  std::string serial;
  uint32_t major = 0, minor = 0;
  bool sizes_known = false;
  uint64_t total_bytes = 0;
  uint64_t free_bytes = 0;   // all free bytes of the volume
  uint64_t avail_bytes = 0;  // free bytes available to the caller
  bool from_manifest = false;
  std::vector<std::string> hidden;  // manifest only: paths below root
  std::vector<std::string> system;
};


// Where the system list reads from; tests point these at fixture trees.
struct VolumeSources {
  fs::path mountinfo = "/proc/self/mountinfo";
  fs::path sys_block = "/sys/block";
  fs::path udev_data = "/run/udev/data";
  fs::path by_label = "/dev/disk/by-label";
  fs::path by_uuid = "/dev/disk/by-uuid";
  fs::path dev = "/dev";
  // Sizes of a mount root; the default asks statvfs.
  std::function<bool(const fs::path&, Volume&)> sizes;
  // Labels, serials and sizes: off where only roots and kinds count.
  bool details = true;
};

// The volumes of the system as the sources give them.
std::vector<Volume> ListSystemVolumes(const VolumeSources& sources = {});

// The volumes of a manifest; nullopt when the file cannot be read.
std::optional<std::vector<Volume>> LoadVolumeManifest(const fs::path& manifest);

// Gives the manifest volume whose block device is device (a fake card of
// VELOR_VOLUMES) a new label, rewriting the manifest whole; false when no
// manifest is in use or none of its volumes has that device.
bool SetManifestVolumeLabel(const std::string& device, const std::string& label);

// The volume list: the manifest of VELOR_VOLUMES when set, else the system's.
std::vector<Volume> ListVolumes();

// A volume as the lookups made for every name need it: its mount root
// (ending with '/') and its kind.
struct VolumeRoot {
  std::string root;
  int type = kDriveUnknown;
  bool operator==(const VolumeRoot&) const = default;
};

// The roots and kinds of ListVolumes, in its order, at a cost a lookup made
// for every name a list shows or a copy writes can bear: they are kept from
// one call to the next and read again only when the mount table has changed
// (the kernel marks its file for poll() at every mount and unmount) or, with
// a manifest, when VELOR_VOLUMES names another file or the file has changed
// (inode, size, times; one changed in the last seconds is compared byte for
// byte, as file times are coarser than writes). Neither labels, serials nor
// sizes are read. A volume mounted or gone before a call is seen by that
// call: a stale root would take a path on a new card for a PC path, or a
// pulled card's path for a card's. Safe from any thread.
class VolumeRootCache {
 public:
  explicit VolumeRootCache(VolumeSources sources = {});
  ~VolumeRootCache();
  VolumeRootCache(const VolumeRootCache&) = delete;
  VolumeRootCache& operator=(const VolumeRootCache&) = delete;

  std::vector<VolumeRoot> Roots();

 private:
  struct FileKey {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime {}, ctime {};
  };
  bool ManifestUnchanged(const char* manifest, FileKey* key);
  bool MountTableUnchanged();

  const VolumeSources sources_;
  std::mutex mu_;
  bool valid_ = false;
  std::string manifest_;      // the manifest the roots came from; "" for the system's
  FileKey manifest_key_;
  std::string manifest_text_;
  int mount_fd_ = -1;         // the mount table, polled for changes
  std::vector<VolumeRoot> roots_;
};

// The roots of the process's VolumeRootCache, of the system's sources.
std::vector<VolumeRoot> VolumeRoots();

// The volume that holds path (the longest mount root above it), from
// ListVolumes; nullopt when none does.
std::optional<Volume> VolumeOf(const fs::path& path);

// Sizes of the volume holding path: the manifest's figures for a fake volume,
// else statvfs of the path. false when they cannot be read.
bool DiskSpace(const fs::path& path, uint64_t* total, uint64_t* free_all, uint64_t* avail);

// File attributes with the values of the FAT directory entry.
enum FileAttribute : uint32_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
  kAttrNormal = 0x80,  // as a value to set: none of the others
};

// On a vfat mount the FAT attribute ioctls; elsewhere read-only follows the
// write bits, and hidden/system come from the manifest (a fake card) or do
// not exist. nullopt when the path does not exist.
std::optional<uint32_t> GetFileAttributes(const fs::path& path);
// Sets read-only, hidden, system and archive as far as the file system can
// hold them (kAttrNormal clears them); false when the path does not exist or
// the change is refused.
bool SetFileAttributes(const fs::path& path, uint32_t attributes);

// The same for the entry `name` of the open folder dir_fd, reached without
// following a link: a link there has no attributes to read or set here
// (nullopt, false), and what it leads to is never touched. `path` names the
// entry for the marks of fake volumes only (empty: none looked up); the file
// system is never asked anything by it. A regular file of more than one name
// (hard links) is not changed (false, EPERM): its mode is that of its other
// names too, wherever they are.
std::optional<uint32_t> GetFileAttributesAt(int dir_fd, const std::string& name, const fs::path& path);
bool SetFileAttributesAt(int dir_fd, const std::string& name, const fs::path& path, uint32_t attributes);

// The same for `path` below a card's root, reached from the root's
// descriptor through no link (see OpenFolderBelow in confined.h); with
// folders, the path's folder is taken from (and kept in) that cache.
std::optional<uint32_t> GetFileAttributesBelow(const fs::path& root, const fs::path& path);
bool SetFileAttributesBelow(const fs::path& root, const fs::path& path, uint32_t attributes,
                            FolderCache* folders = nullptr);

// The attributes of many entries of one tree, as GetFileAttributes gives
// them, at the cost a walk can bear: the file-system type is asked once per
// mounted file system, the FAT ioctl runs only on vfat, and the hidden and
// system marks of fake volumes are looked up only when there are any. Made
// for one walk on one thread.
class TreeAttributes {
 public:
  explicit TreeAttributes(const fs::path& root);
  // The entry name of the open folder dir_fd, with its lstat; folder_path is
  // the folder's path with its trailing '/' (the entry's path is made only
  // where marks need it).
  uint32_t Of(int dir_fd, const char* name, const struct stat& st, std::string_view folder_path);
  // The same for an entry known by its path (with its lstat), for callers
  // that visit the files of a tree one by one rather than walk it.
  uint32_t OfPath(const std::string& path, const struct stat& st);
  // The same for a file already open (fd, with its fstat): nothing is
  // looked up by its path.
  uint32_t OfOpen(int fd, const struct stat& st, const std::string& path);

 private:
  struct Mark {
    std::string path;  // absolute, normalised
    uint32_t bits;
    bool no_case;  // a manifest's entry: compared without regard to case
  };
  bool IsVfatDevice(int dir_fd, const char* name, const struct stat& st);
  // Whether st's file system is vfat: remembered, else asked of `ask`.
  template <class Ask>
  bool VfatOf(const struct stat& st, Ask&& ask);
  uint32_t WithMarks(uint32_t attrs, std::string_view path) const;  // with the marks of fake volumes

  std::vector<std::pair<uint64_t, bool>> vfat_by_dev_;  // asked once per file system
  std::vector<Mark> marks_;
};

// Device change messages, with the values of WM_DEVICECHANGE.
constexpr uint32_t WM_DEVICECHANGE = 0x0219;
constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;

// Watches the volume list and posts WM_DEVICECHANGE with DBT_DEVICEARRIVAL
// or DBT_DEVICEREMOVECOMPLETE to its target for every volume that appears or
// goes (payload: a copy of the Volume). With the system list it waits on
// /proc/self/mountinfo (the kernel wakes poll() on every mount change); with a
// manifest it re-reads the file twice a second. Rescan() checks at once.
class VolumeWatcher {
 public:
  explicit VolumeWatcher(TargetHandle target);
  ~VolumeWatcher();  // stops and joins
  VolumeWatcher(const VolumeWatcher&) = delete;
  VolumeWatcher& operator=(const VolumeWatcher&) = delete;

  bool Start();
  void Stop();
  void Rescan();
  std::vector<Volume> Current() const;

 private:
  void Run();
  void Compare();

  TargetHandle target_;
  std::thread thread_;
  int wake_fd_ = -1;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<Volume> current_;
};

}  // namespace velor::platform
