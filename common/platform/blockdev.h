// Raw block devices: which disk a mount root or device node lies on, whether
// that disk may be written at all (removable, holding no system folder), and
// an exclusive handle that reads and writes bytes at checked offsets.
//
// A disk is named by its kernel name ("sdb", "mmcblk0"). Its facts come from
// /proc/self/mountinfo, /proc/swaps and sysfs; tests replace those tables
// with files of their own and may let an image file stand for a named disk,
// so that nothing here needs root or a real card to be exercised.
#pragma once

#include "common/platform/mountinfo.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velor::platform {

namespace fs = std::filesystem;

// Where the facts about disks come from. The default reads the running
// system; tests point it at files of their own.
struct BlockTables {
  fs::path mountinfo = "/proc/self/mountinfo";
  fs::path swaps = "/proc/swaps";
  fs::path sysfs = "/sys";
  fs::path dev = "/dev";
  // Image files standing for disks (disk name -> image path). Only a table
  // installed for testing has entries; real disks are always device nodes.
  std::map<std::string, fs::path> images;
  // Disks taken as removable whatever sysfs says (loop devices, whose flag
  // the kernel keeps at 0, standing for cards in tests).
  std::set<std::string> removable;
  // Replaces umount2 / mount(2) when set (tests cannot mount).
  std::function<bool(const fs::path& mount_point)> unmount;
  std::function<bool(const fs::path& device, uint64_t offset, const fs::path& mount_point,
                     const std::string& fstype, const std::string& options)>
      mount;
};

const BlockTables& GetBlockTables();
void SetBlockTablesForTesting(std::optional<BlockTables> tables);

std::vector<MountEntry> ReadMountTable();

// A disk and, when the path named one, the partition on it.
struct DiskRef {
  std::string disk;          // "sdb"
  std::string partition;     // "sdb1"; empty for the whole disk
  int partition_number = 0;  // 1.. for a partition, 0 for the whole disk
  fs::path disk_path;        // "/dev/sdb", or the image standing for it
  bool image = false;        // disk_path is an image file
};

// The disk behind a mount root, a block device node, or an image file of the
// test table. nullopt when the path is none of these.
std::optional<DiskRef> DiskOfPath(const fs::path& path);

// The disk that holds the block device major:minor, following device-mapper
// and md layers down to every disk underneath ("dm-0" on "sda2" gives "sda").
std::vector<std::string> DisksOfDevice(unsigned major, unsigned minor);

// 1 in /sys/block/<disk>/removable, or an SD card (mmcblk*).
bool IsRemovableDisk(const std::string& disk);

// True when a system folder (/, /boot and below, /usr, /home) is mounted from
// the disk or it holds an active swap area.
bool DiskHoldsSystemFolder(const std::string& disk);

// Mount points of every file system on the disk (whole disk and partitions),
// deepest first so that they can be unmounted in that order.
std::vector<MountEntry> MountsOnDisk(const std::string& disk);

// The start and length, in 512-byte sectors, of a partition as the kernel
// sees it (/sys/class/block/<part>/start and size).
std::optional<std::pair<uint64_t, uint64_t>> PartitionExtent(const std::string& partition);

// The device node of partition n of a disk ("sdb",1 -> sdb1; "mmcblk0",1 ->
// mmcblk0p1), as sysfs lists it; nullopt when the kernel knows no such
// partition.
std::optional<std::string> PartitionName(const std::string& disk, int n);

// An open disk or image. Every access is checked against the size: a read or
// write that would reach past the end fails without touching anything.
class BlockDevice {
 public:
  enum class OpenError { kNone, kNotFound, kBusy, kDenied, kOther };

  // Opens for reading, or for reading and writing with exclusive access
  // (O_EXCL on a device node, an flock on an image): kBusy when someone else
  // holds the disk or a file system on it is mounted.
  static std::unique_ptr<BlockDevice> Open(const fs::path& path, bool writable,
                                           OpenError* error = nullptr);
  // Takes over a descriptor opened elsewhere (by udisks2 for us); `rescan`
  // stands in for BLKRRPART, which needs rights the descriptor's owner lacks.
  static std::unique_ptr<BlockDevice> Adopt(int fd, std::function<bool()> rescan,
                                            OpenError* error = nullptr);
  ~BlockDevice();
  BlockDevice(const BlockDevice&) = delete;
  BlockDevice& operator=(const BlockDevice&) = delete;

  uint64_t SizeBytes() const { return size_; }
  uint32_t LogicalSectorSize() const { return sector_size_; }
  bool IsImage() const { return image_; }

  bool ReadAt(uint64_t offset, void* buf, uint64_t len);
  bool WriteAt(uint64_t offset, const void* buf, uint64_t len);
  // Writes len zero bytes from offset.
  bool ZeroAt(uint64_t offset, uint64_t len);
  // The data written and what is needed to find it again (fdatasync): an
  // image's times need not reach the disk, and a device node has none.
  bool Flush();
  // Drops the cached pages a range touches, whole, so that the next read of
  // any of its bytes comes from the disk (they must have been flushed).
  void DropCache(uint64_t offset, uint64_t len);
  // DropCache, and what it dropped is read from the disk again without
  // waiting: reads that follow find it read, its reads having gone out
  // together. Pages not yet flushed are neither dropped nor read.
  void ReadAgain(uint64_t offset, uint64_t len);
  // Heads and sectors per track the driver reports (HDIO_GETGEO); nullopt
  // for images and drivers without a geometry.
  std::optional<std::pair<uint32_t, uint32_t>> Geometry() const;
  // Asks the kernel to read the partition table again (BLKRRPART, or the
  // rescan of an adopted descriptor); true for an image, which has no kernel
  // table.
  bool RereadPartitions();

 private:
  void AddMissingPartitions();
  BlockDevice(int fd, uint64_t size, uint32_t sector_size, bool image);
  bool InRange(uint64_t offset, uint64_t len) const;

  int fd_ = -1;
  uint64_t size_ = 0;
  uint32_t sector_size_ = 512;
  bool image_ = false;
  std::function<bool()> rescan_;
};

// Waits until udev has handled every device event queued so far (its flag
// /run/udev/queue is gone), at most `max_ms` of real time: a partition table
// read again is followed by udev's probes of the partitions it lists, and
// udisks2 learns of them only after those. At once where no udev runs.
void WaitForDeviceEvents(int max_ms);

// The card's privileged operations: one interface, two backends. As root
// they are done directly (umount2, an O_EXCL open, BLKRRPART, mount(2), the
// mkfs programs); as the user through udisks2, whose polkit policy decides
// at the moment of each call. The callers check the refusal rules (removable
// only, no system folder) before they ask either backend for anything.
enum class DiskBackend { kDirect, kUdisks };

// Direct as root, udisks2 otherwise; VELOR_DISK_BACKEND=udisks2 (or direct)
// chooses, and so does a test.
DiskBackend CurrentDiskBackend();
void SetDiskBackendForTesting(std::optional<DiskBackend> backend);

struct AccessResult {
  enum Error { kNone, kNotFound, kBusy, kDenied, kUnsupported, kFailed };
  Error error = kNone;
  std::string message;  // what the system said, for the report
  explicit operator bool() const { return error == kNone; }
};

// What the system's format routine is asked to make.
struct VolumeFormat {
  fs::path device;           // partition node, whole-disk node, or image
  uint64_t offset = 0;       // bytes into an image
  uint64_t size = 0;         // bytes; 0 for the whole device
  bool whole_disk = false;   // a card without a partition table
  std::string type;          // "vfat", "exfat", "ntfs"
  int fat_bits = 0;          // 12, 16 or 32 for vfat; 0 lets the routine choose
  std::string label;         // UTF-8; empty for none
  uint32_t cluster_bytes = 0;  // 0 for the routine's default
};

// A volume's file system as the system's probe sees it (blkid's names:
// "vfat" "FAT16", "exfat", "ntfs").
struct VolumeId {
  std::string type;
  std::string version;
  std::string label;  // bytes as the probe gives them
};

class DiskAccess {
 public:
  virtual ~DiskAccess() = default;
  virtual DiskBackend Backend() const = 0;
  // The file system of a volume (a node, or an image's bytes [offset, +size)).
  virtual std::optional<VolumeId> Identify(const fs::path& node, uint64_t offset, uint64_t size) = 0;
  // A read-only handle that leaves everything as it is.
  virtual std::unique_ptr<BlockDevice> OpenRead(const fs::path& node) = 0;
  // Unmounts one entry of the mount table.
  virtual AccessResult Unmount(const MountEntry& entry) = 0;
  // A read-write handle of a disk or partition node (or image), exclusive
  // when asked (O_EXCL: refused while anything on it is mounted or held).
  virtual std::unique_ptr<BlockDevice> Open(const fs::path& node, bool exclusive,
                                            AccessResult* result) = 0;
  // Mounts a file system; `where` is the folder wanted, which udisks2
  // chooses itself. Gives the mount root.
  virtual AccessResult Mount(const fs::path& device, uint64_t offset, const fs::path& where,
                             const std::string& fstype, const std::string& options,
                             fs::path* root) = 0;
  // The system's format routine; each line it prints goes to on_line.
  virtual AccessResult Format(const VolumeFormat& spec,
                              const std::function<void(const std::string&)>& on_line) = 0;
  // Gives a volume (a partition or whole-disk node) a new label: udisks2's
  // Filesystem.SetLabel, or the file system's label program as root.
  virtual AccessResult SetLabel(const fs::path& node, const std::string& label) = 0;
};

// The access for a disk: images are always reached directly; real disks
// through the current backend.
std::shared_ptr<DiskAccess> AccessFor(const DiskRef& ref);

// Unmounts every file system on the disk, deepest first; stops at the first
// that stays mounted.
AccessResult UnmountDisk(const std::string& disk, DiskAccess& access);

// The mkfs command line for a format request writing to `target` (its
// device, or a staging image standing for it).
std::optional<std::vector<std::string>> MkfsCommand(const VolumeFormat& spec, const fs::path& target,
                                                    bool at_offset);

}  // namespace velor::platform
