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
#include <string>
#include <vector>

namespace velor::platform {

namespace fs = std::filesystem;

// One line of the mount table.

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

// Unmounts every file system on the disk; false when one stays mounted.
bool UnmountDisk(const std::string& disk);

// Mounts a file system (the device, or an image at a byte offset).
bool MountVolume(const fs::path& device, uint64_t offset, const fs::path& mount_point,
                 const std::string& fstype, const std::string& options);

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
  bool Flush();
  // Drops cached pages of a range so that the next read comes from the disk.
  void DropCache(uint64_t offset, uint64_t len);
  // Heads and sectors per track the driver reports (HDIO_GETGEO); nullopt
  // for images and drivers without a geometry.
  std::optional<std::pair<uint32_t, uint32_t>> Geometry() const;
  // Asks the kernel to read the partition table again (BLKRRPART); true for
  // an image, which has no kernel table.
  bool RereadPartitions();

 private:
  BlockDevice(int fd, uint64_t size, uint32_t sector_size, bool image);
  bool InRange(uint64_t offset, uint64_t len) const;

  int fd_ = -1;
  uint64_t size_ = 0;
  uint32_t sector_size_ = 512;
  bool image_ = false;
};

}  // namespace velor::platform
