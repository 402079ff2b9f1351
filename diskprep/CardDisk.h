// The card below its file system: which disk a drive lies on and whether it
// may be touched, the raw handle the writers use, the volume's file system
// as the system's probe sees it, and the system's programs run without a
// shell.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/platform/blockdev.h"
#include "common/platform/programs.h"

namespace velor::diskprep {

namespace fs = std::filesystem;

constexpr uint32_t kSectorSize = 512;

// A raw disk handle. Virtual so that tests can put a faulty disk in place of
// the real one.
class DiskHandle {
 public:
  explicit DiskHandle(std::unique_ptr<platform::BlockDevice> device);
  virtual ~DiskHandle();
  DiskHandle(const DiskHandle&) = delete;
  DiskHandle& operator=(const DiskHandle&) = delete;

  virtual uint64_t SizeBytes() const;
  virtual uint32_t SectorSize() const;
  virtual bool ReadAt(uint64_t offset, void* buf, uint64_t len);
  virtual bool WriteAt(uint64_t offset, const void* buf, uint64_t len);
  virtual bool ZeroAt(uint64_t offset, uint64_t len);
  virtual bool Flush();
  virtual void DropCache(uint64_t offset, uint64_t len);
  virtual void ReadAgain(uint64_t offset, uint64_t len);
  virtual std::optional<std::pair<uint32_t, uint32_t>> Geometry() const;
  virtual bool RereadPartitions();

 protected:
  DiskHandle() = default;  // for ForwardingDiskHandle

 private:
  std::unique_ptr<platform::BlockDevice> device_;
};

// A handle that passes every call on to another; wrappers override what
// they change.
class ForwardingDiskHandle : public DiskHandle {
 public:
  explicit ForwardingDiskHandle(std::unique_ptr<DiskHandle> inner) : inner_(std::move(inner)) {}
  uint64_t SizeBytes() const override { return inner_->SizeBytes(); }
  uint32_t SectorSize() const override { return inner_->SectorSize(); }
  bool ReadAt(uint64_t offset, void* buf, uint64_t len) override { return inner_->ReadAt(offset, buf, len); }
  bool WriteAt(uint64_t offset, const void* buf, uint64_t len) override {
    return inner_->WriteAt(offset, buf, len);
  }
  bool ZeroAt(uint64_t offset, uint64_t len) override { return inner_->ZeroAt(offset, len); }
  bool Flush() override { return inner_->Flush(); }
  void DropCache(uint64_t offset, uint64_t len) override { inner_->DropCache(offset, len); }
  void ReadAgain(uint64_t offset, uint64_t len) override { inner_->ReadAgain(offset, len); }
  std::optional<std::pair<uint32_t, uint32_t>> Geometry() const override { return inner_->Geometry(); }
  bool RereadPartitions() override { return inner_->RereadPartitions(); }

 protected:
  // Lets the wrapped handle go before this one ends (from a destructor).
  void CloseInner() { inner_.reset(); }

 private:
  std::unique_ptr<DiskHandle> inner_;
};

// Tests wrap every handle the library opens (fault injection); an empty
// function restores plain handles.
using DiskHandleWrapper = std::function<std::unique_ptr<DiskHandle>(std::unique_ptr<DiskHandle>)>;
void SetDiskHandleWrapperForTesting(DiskHandleWrapper wrapper);

// A drive resolved to its disk, with what was mounted from the disk and the
// access (direct or udisks2) its privileged operations go through. Resolved
// once per call: the mount root that named it is gone once it is unmounted.
struct CardDrive {
  platform::DiskRef ref;
  std::vector<platform::MountEntry> mounts;
  std::shared_ptr<platform::DiskAccess> access;
};

// The disk of a drive (mount root, device node, or a test image): 1 when it
// is a removable card without system folders, 0 when it must not be touched
// (a system disk, or not removable), -1 when the drive names no disk. The
// refusal is decided here, before any backend is asked for anything.
int ResolveCard(const std::string& drive, CardDrive* out);

// Where the card's volume lies: the partition the drive named, else the
// disk's first partition, else the whole disk (a card without a table).
struct VolumeLocation {
  fs::path device;
  uint64_t offset = 0;  // bytes into device
  uint64_t size = 0;    // bytes; 0 for "to the end"
};
std::optional<VolumeLocation> LocateVolume(const CardDrive& card);

// Raw handles. The read handle leaves everything mounted. The exclusive one
// first unmounts every file system of the disk and then takes the disk for
// itself; it is null when either is refused (`why` says how), and then
// nothing was written. The write handle of a card that stays mounted shares
// the disk with its file systems.
std::unique_ptr<DiskHandle> OpenDiskForRead(const CardDrive& card);
// `busy_wait_ms`: how long a disk that is held while nothing of it is
// mounted (its table being read again, and udev's probes after that) is
// waited for before the refusal stands.
std::unique_ptr<DiskHandle> OpenDiskExclusive(const CardDrive& card, platform::AccessResult* why = nullptr,
                                              int busy_wait_ms = 0);
std::unique_ptr<DiskHandle> OpenDiskInPlace(const CardDrive& card);

// The volume's file system and label as the system probe (blkid) reports
// them; names as the suite knows them: "FAT32", "FAT", "exFAT", "NTFS". The
// label keeps its bytes (a FAT label is in the card's code page).
struct VolumeInformation {
  std::string fs_name;
  std::string label;
  int fat_bits = 0;  // 12, 16 or 32 for a FAT volume
};
std::optional<VolumeInformation> GetVolumeInformation(const CardDrive& card, const VolumeLocation& volume);

// Where a FAT volume at `offset` bytes into the handle keeps what a label
// touches: its boot sector, the backup of a FAT32 one, its root directory.
struct FatGeometry {
  std::array<uint8_t, kSectorSize> boot{};
  bool fat32 = false;
  uint32_t reserved = 0;
  uint32_t backup_boot = 0;   // FAT32 only; 0 for none
  uint64_t root = 0;          // sectors from the volume's start
  uint64_t root_sectors = 0;  // FAT32: the first cluster of the root directory
};
std::optional<FatGeometry> ReadFatGeometry(DiskHandle& disk, uint64_t offset);

// The label of a FAT volume at `offset` bytes into the handle, byte for byte:
// its root directory's label entry, else the boot sector's field; empty for
// none ("NO NAME"). nullopt when the volume is no FAT file system.
std::optional<std::string> ReadFatLabel(DiskHandle& disk, uint64_t offset);

// Mounts the card's volume again: `volume`, or when null the disk's first
// partition as the kernel now sees it, with `fstype` (empty: the type the
// probe finds). As root at the folder where the card was mounted before
// (with its options when the file system is the same kind), else at
// `fallback`; through udisks2 where it mounts cards. A card that was not
// mounted and has no fallback is left alone at once. Returns the mount root;
// nullopt with `error` set when a mount was due and failed.
std::optional<fs::path> MountCardVolume(const CardDrive& before, const VolumeLocation* volume,
                                        const std::string& fstype, const fs::path& fallback,
                                        std::string* error = nullptr);

// The mount type of a file system name of the suite ("FAT32" -> "vfat");
// other names (the probe's, "ext4") stay as they are.
std::string MountTypeOf(const std::string& fs_name);

using platform::FindProgram;
using platform::RunProgram;

}  // namespace velor::diskprep
