// CSD_Manager reaches the card below its file system: it lays out a one- or
// two-partition card, writes the FAT32 structures of the first partition
// (its boot sectors last, behind a flush of the rest) and reads every written
// region back from the card, checks for the two-partition layout and clears
// the partition sector.
//
// Safety: only a removable card holding no system folder is touched (101
// otherwise); the disk is written only through an exclusive handle taken
// after its file systems are unmounted; the whole layout is computed and
// checked (size, cluster count, 32-bit sector numbers) before sector 0 is
// cleared; every write is bounded by the disk's size.
//
// A manager lives for one operation on the thread that made it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diskprep/CardDisk.h"
#include "diskprep/Diskprep.h"

namespace velor::diskprep {

// The caller's report window; posts and sends nothing when it has none.
class ReportWindow {
 public:
  ReportWindow() = default;
  explicit ReportWindow(DiskprepWindow w) : w_(w) {}
  bool Empty() const { return w_.post == nullptr; }
  void Post(uint32_t msg, uint64_t w, int64_t l, const char* text = nullptr) const {
    if (w_.post) w_.post(w_.target, msg, w, l, text, 0);
  }
  int64_t Send(uint32_t msg, uint64_t w, int64_t l) const {
    return w_.post ? w_.post(w_.target, msg, w, l, nullptr, 1) : 0;
  }

 private:
  DiskprepWindow w_{nullptr, nullptr};
};

struct _FAT32_LAYOUT {
  uint32_t available = 0;  // sectors the layout was computed for
  uint32_t fat_size = 0;   // F
  uint32_t reserved = 0;   // always 32
  uint32_t clusters = 0;   // C
  uint32_t data = 0;       // D = C * sectors per cluster
};

struct DiskGeometry {
  uint32_t heads = 255;             // tracks per cylinder
  uint32_t sectors_per_track = 63;
};

using Sector = std::array<uint8_t, kSectorSize>;

// Codes of the manager's operations.
enum : int {
  kResultOk = 1000,
  kResultSystemDisk = 101,
  kResultLayout = 103,
  kResultFsIncomplete = 105,
  kStageBoot = 201,
  kStageFsInfo = 202,
  kStageZero = 203,
  kStageBackupBoot = 204,
  kStageBackupFsInfo = 205,
  kStageFat1 = 206,
  kStageFat2 = 207,
  kCheckNotFat32 = 301,
  kCheckUnreadable = 302,
  kCheckNoBootSector = 303,
  kCheckNoFirstEntry = 304,
  kCheckNoSecondEntry = 305,
  kCheckTwoPartitions = 306,
  kCheckNoVolume = 307,
};

constexpr uint32_t kFirstPartitionStart = 8192;
constexpr uint32_t kSecondPartitionAvailable = 430080;  // 210 MiB
constexpr uint32_t kReservedSectors = 32;
constexpr uint32_t kLayoutSectorsPerCluster = 8;
constexpr int kWriteAttempts = 101;
constexpr int kVerifyFailureLimit = 100;

class CSD_Manager {
 public:
  explicit CSD_Manager(ReportWindow window = ReportWindow());
  virtual ~CSD_Manager();

  // 1 when the drive is a card that may be touched (kept for the operation),
  // 0 for a system disk or a disk that is not removable, -1 for no disk.
  int GetDiskNumber(const std::string& drive);
  static uint64_t GetDiskSectors(DiskHandle& disk);
  static DiskGeometry GetGeometry(const DiskHandle& disk);

  bool ReadSectors(DiskHandle& disk, uint64_t first, uint32_t count, void* buf);
  bool WriteSectors(DiskHandle& disk, uint64_t first, uint32_t count, const void* buf);
  bool ClearSector0(DiskHandle& disk);
  // Clears the magic bytes of the file-system and table signatures that lie
  // in the gap before the first partition (and a backup GPT header in the
  // card's last sector), as wipefs does: an old ext4 or GPT would otherwise
  // make the probes take the card for what it was. Every other byte stays.
  bool ClearOldSignatures(DiskHandle& disk);

  static uint32_t Fat32Size(uint64_t available, uint32_t sectors_per_cluster);
  // The one-partition layout of a card of `sectors` sectors, checked: nullopt
  // when it does not fit, has too few or too many clusters for FAT32, or
  // needs sector numbers beyond 32 bits.
  static std::optional<_FAT32_LAYOUT> ComputeLayout(uint64_t available);
  static void MakePartitionEntry(const DiskGeometry& geo, uint32_t first, uint32_t count,
                                 uint8_t boot, uint8_t type, uint8_t* entry);
  bool BuildMbr(DiskHandle& disk);
  bool BuildBootSector(Sector& boot, const _FAT32_LAYOUT& layout) const;
  // `old_boot_cleared`: ClearOldBootSector has cleared the sector at `first`
  // and its clearing is on the card.
  int WriteFat32(const Sector& boot, DiskHandle& disk, uint64_t first, uint64_t* next,
                 bool old_boot_cleared = false);
  // Clears the sector where a file system's boot sector goes (a card in use
  // has its old one there) and flushes everything written so far: the card
  // is taken for a FAT32 volume only through its boot sector, so once this
  // is on the card, new tables written after it can never stand under an old
  // boot sector, whatever of them a pulled card kept. 0, or kStageBoot.
  int ClearOldBootSector(DiskHandle& disk, uint64_t first);
  void ReportProgress(uint64_t written);
  int LowLevelFormat(const std::string& drive);
  // One attempt on a card resolved before (null: the drive named no disk).
  // `after_write`: an attempt before this one wrote the card, whose disk may
  // still be held a moment by the re-reading of its table; that is waited out.
  int LowLevelFormat(const CardDrive* card, bool after_write = false);
  // Whether this manager wrote the card's partition sector.
  bool WroteTable() const { return table_touched_; }

  uint32_t GetFirstPartitionStart(const std::string& drive);
  int CheckFastBootLayout(const std::string& drive);
  bool BuildTwoPartitionMbr(DiskHandle& disk, Sector& mbr);
  int AndroidFormat(const std::string& drive);
  int ClearMbr(const std::string& drive);

  const _FAT32_LAYOUT& FirstLayout() const { return first_layout_; }
  const _FAT32_LAYOUT& SecondLayout() const { return second_layout_; }
  uint32_t SectorsPerCluster() const { return sectors_per_cluster_; }
  uint32_t FirstPartitionStart() const { return first_start_; }
  uint32_t SecondPartitionStart() const { return second_start_; }
  uint32_t PreviousFirstStart() const { return previous_first_start_; }
  const CardDrive& Card() const { return card_; }

 private:
  // The card's disk, unmounted and taken for itself; when it cannot be, the
  // reason goes to the report.
  std::unique_ptr<DiskHandle> OpenExclusiveOrSay(const CardDrive& card, int busy_wait_ms = 0);
  // A region of the file system's structures: one sector of `data`, or
  // `count` zero sectors; `code` is its stage.
  struct Region {
    uint64_t first;
    uint64_t count;
    const Sector* data;
    int code;
    const char* name;
  };
  bool WriteRegion(DiskHandle& disk, const Region& r, uint64_t base);
  // `drop`: the region's cached pages are dropped first; without it they
  // must have been read from the card since it was last written.
  bool RegionReadsBack(DiskHandle& disk, const Region& r, std::vector<uint8_t>& back, bool drop);
  // Flushes what this manager wrote since its last flush (nothing to do when
  // it wrote nothing).
  bool FlushWrites(DiskHandle& disk);
  // Says in the report which step of the format failed, and gives its code.
  int Failed(int code, const std::string& step);
  bool ZeroRun(DiskHandle& disk, uint64_t first, uint64_t count, uint64_t base);
  void WriteTableSector(Sector& mbr, const uint8_t* entry1, const uint8_t* entry2) const;
  // Flushes, has the kernel read the table again, lets the disk go and waits
  // for the events that follow to be handled.
  void Finish(std::unique_ptr<DiskHandle> disk);

  uint32_t sectors_per_cluster_ = 64;
  _FAT32_LAYOUT first_layout_;
  _FAT32_LAYOUT second_layout_;
  uint64_t progress_total_ = 0;
  uint32_t progress_mark_ = 0;
  uint32_t first_start_ = 0;
  uint32_t second_start_ = 0;
  uint32_t previous_first_start_ = 0;
  ReportWindow window_;
  CardDrive card_;
  bool table_touched_ = false;  // sector 0 was written in this operation
  bool unflushed_ = false;      // written since the last flush
  std::string layout_step_;     // what the layout failed at, for the report
};

}  // namespace velor::diskprep
