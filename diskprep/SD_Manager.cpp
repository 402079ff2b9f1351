#include "diskprep/SD_Manager.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "common/platform/clock.h"

namespace velor::diskprep {

namespace {

constexpr uint32_t kMinFat32Clusters = 65525;
constexpr uint32_t kMaxFat32Clusters = 0x0FFFFFF5;
constexpr uint64_t kMaxChunkSectors = 2048;  // 1 MiB per write call
// How long the card is given to settle after its table was read again.
constexpr int kSettleMs = 5000;
// The pause between the partition table and the file system.
constexpr uint64_t kStepPauseMs = 100;
constexpr uint8_t kTableJump[3] = {0xEB, 0x3C, 0x90};
constexpr uint8_t kFat32Jump[3] = {0xEB, 0x58, 0x90};

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | (Get16(p + 2) << 16); }

bool AllZero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

}  // namespace

CSD_Manager::CSD_Manager(ReportWindow window) : window_(window) {}
CSD_Manager::~CSD_Manager() = default;

int CSD_Manager::GetDiskNumber(const std::string& drive) { return ResolveCard(drive, &card_); }

uint64_t CSD_Manager::GetDiskSectors(DiskHandle& disk) {
  if (disk.SectorSize() != kSectorSize) return 0;  // the layouts are defined for 512-byte sectors
  return disk.SizeBytes() / kSectorSize;
}

DiskGeometry CSD_Manager::GetGeometry(const DiskHandle& disk) {
  DiskGeometry geo;
  if (auto g = disk.Geometry()) {
    geo.heads = g->first;
    geo.sectors_per_track = g->second;
  }
  return geo;
}

bool CSD_Manager::ReadSectors(DiskHandle& disk, uint64_t first, uint32_t count, void* buf) {
  if (first > disk.SizeBytes() / kSectorSize) return false;
  return disk.ReadAt(first * kSectorSize, buf, uint64_t{count} * kSectorSize);
}

bool CSD_Manager::WriteSectors(DiskHandle& disk, uint64_t first, uint32_t count, const void* buf) {
  const uint64_t sectors = disk.SizeBytes() / kSectorSize;
  if (first > sectors || count > sectors - first) return false;  // positioning fails: no retry
  unflushed_ = true;
  for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
    const bool ok = buf ? disk.WriteAt(first * kSectorSize, buf, uint64_t{count} * kSectorSize)
                        : disk.ZeroAt(first * kSectorSize, uint64_t{count} * kSectorSize);
    if (ok) return true;
  }
  return false;
}

bool CSD_Manager::ClearSector0(DiskHandle& disk) {
  const Sector zero{};
  return WriteSectors(disk, 0, 1, zero.data());
}

namespace {

// Signatures the probes look for, at their byte offsets from the disk's start.
struct Signature {
  uint64_t offset;
  std::string_view magic;
};
constexpr Signature kGapSignatures[] = {
    {0x200, "EFI PART"},                  // GPT header
    {0x200, "LABELONE"},                  // LVM2 label in sector 1
    {0x400, "\x10\x20\xF5\xF2"},          // f2fs
    {0x438, "\x53\xEF"},                  // ext2, ext3, ext4
    {0xFF6, "SWAPSPACE2"},                // swap, 4 KiB pages
    {0xFF6, "SWAP-SPACE"},
    {0x1000, "\xFC\x4E\x2B\xA9"},         // Linux RAID, superblock 1.2
    {0x4000, "SKUL\xBA\xBE"},             // LUKS2 second header
    {0x8001, "CD001"},                    // ISO 9660
    {0xFFF6, "SWAPSPACE2"},               // swap, 64 KiB pages
    {0x10034, "ReIsEr2Fs"},               // ReiserFS
    {0x10034, "ReIsEr3Fs"},
    {0x10040, "_BHRfS_M"},                // btrfs
};

}  // namespace

bool CSD_Manager::ClearOldSignatures(DiskHandle& disk) {
  const uint64_t sectors = disk.SizeBytes() / kSectorSize;
  auto clear_in = [&](uint64_t sector, size_t at, std::string_view magic) {
    Sector s{};
    if (!ReadSectors(disk, sector, 1, s.data())) return false;
    if (std::memcmp(s.data() + at, magic.data(), magic.size()) != 0) return true;
    std::memset(s.data() + at, 0, magic.size());
    return WriteSectors(disk, sector, 1, s.data());
  };
  for (const Signature& sig : kGapSignatures) {
    const uint64_t sector = sig.offset / kSectorSize;
    const size_t at = static_cast<size_t>(sig.offset % kSectorSize);
    if (sector == 0 || sector >= kFirstPartitionStart || sector >= sectors || at + sig.magic.size() > kSectorSize)
      continue;
    if (!clear_in(sector, at, sig.magic)) return false;
  }
  // The backup GPT header, which a probe reads when the primary one is gone.
  return sectors <= kFirstPartitionStart || clear_in(sectors - 1, 0, "EFI PART");
}

uint32_t CSD_Manager::Fat32Size(uint64_t available, uint32_t sectors_per_cluster) {
  if (available <= kFirstPartitionStart || sectors_per_cluster == 0) return 0;
  const double f =
      (static_cast<double>(available - kFirstPartitionStart) / sectors_per_cluster + 2.0) * 4.0 / 512.0;
  return static_cast<uint32_t>(f);
}

std::optional<_FAT32_LAYOUT> CSD_Manager::ComputeLayout(uint64_t available) {
  if (available <= kFirstPartitionStart || available > 0xFFFFFFFFull) return std::nullopt;
  const uint64_t f = Fat32Size(available, kLayoutSectorsPerCluster);
  if (f == 0) return std::nullopt;
  const uint64_t c = f * 128 - 2;
  const uint64_t d = c * kLayoutSectorsPerCluster;
  if (d > available || kFirstPartitionStart + d > available) return std::nullopt;
  // The clusters the file system really has: those after its reserved area and FATs.
  if (d < kReservedSectors + 2 * f) return std::nullopt;
  const uint64_t real = (d - kReservedSectors - 2 * f) / kLayoutSectorsPerCluster;
  if (real < kMinFat32Clusters || real > kMaxFat32Clusters) return std::nullopt;
  return _FAT32_LAYOUT{static_cast<uint32_t>(available), static_cast<uint32_t>(f), kReservedSectors,
                       static_cast<uint32_t>(c), static_cast<uint32_t>(d)};
}

void CSD_Manager::MakePartitionEntry(const DiskGeometry& geo, uint32_t first, uint32_t count,
                                     uint8_t boot, uint8_t type, uint8_t* entry) {
  const uint64_t hs = uint64_t{geo.heads} * geo.sectors_per_track;
  auto chs = [&](uint64_t x, bool last, uint8_t* p) {
    const uint64_t cyl = x / hs;
    if (cyl > 1023) {
      p[0] = last ? 0xFF : 0x00;
      p[1] = last ? 0xC0 : 0xC1;
      p[2] = 0xFF;
      return;
    }
    const uint64_t head = (x % hs) / geo.sectors_per_track;
    const uint64_t sec = x % geo.sectors_per_track + 1;
    p[0] = static_cast<uint8_t>(head);
    p[1] = static_cast<uint8_t>((sec & 0x3F) | ((cyl >> 2) & 0xC0));
    p[2] = static_cast<uint8_t>(cyl & 0xFF);
  };
  std::memset(entry, 0, 16);
  entry[0] = boot;
  chs(first, false, entry + 1);
  entry[4] = type;
  chs(uint64_t{first} + count - 1, true, entry + 5);
  Put32(entry + 8, first);
  Put32(entry + 12, count);
}

void CSD_Manager::WriteTableSector(Sector& mbr, const uint8_t* entry1, const uint8_t* entry2) const {
  mbr.fill(0);
  std::memcpy(mbr.data(), kTableJump, 3);
  std::memcpy(mbr.data() + 446, entry1, 16);
  if (entry2) std::memcpy(mbr.data() + 462, entry2, 16);
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
}

bool CSD_Manager::BuildMbr(DiskHandle& disk) {
  // Everything is computed and checked before the first byte is written.
  const uint64_t sectors = GetDiskSectors(disk);
  auto fail = [&](std::string step) {
    layout_step_ = std::move(step);
    return false;
  };
  if (sectors == 0) return fail("the card's size could not be read");
  const auto layout = ComputeLayout(sectors - 1);  // the card's last sector stays outside
  if (!layout) return fail("no layout fits a card of " + std::to_string(sectors) + " sectors");
  const DiskGeometry geo = GetGeometry(disk);
  uint8_t entry[16];
  MakePartitionEntry(geo, kFirstPartitionStart, layout->data, 0x00, 0x0C, entry);
  Sector mbr{};
  WriteTableSector(mbr, entry, nullptr);

  table_touched_ = true;
  if (!ClearSector0(disk)) return fail("clearing the partition sector failed");
  if (!ClearOldSignatures(disk)) return fail("clearing the old signatures failed");
  sectors_per_cluster_ = kLayoutSectorsPerCluster;
  first_layout_ = *layout;
  first_start_ = kFirstPartitionStart;
  return WriteSectors(disk, 0, 1, mbr.data()) || fail("writing the partition sector failed");
}

bool CSD_Manager::BuildBootSector(Sector& boot, const _FAT32_LAYOUT& layout) const {
  boot.fill(0);
  std::memcpy(boot.data(), kFat32Jump, 3);
  Put16(&boot[11], kSectorSize);
  boot[13] = static_cast<uint8_t>(sectors_per_cluster_);
  Put16(&boot[14], layout.reserved);
  boot[16] = 2;
  boot[21] = 0xF8;
  Put16(&boot[24], 63);
  Put16(&boot[26], 255);
  Put32(&boot[32], layout.data);
  Put32(&boot[36], layout.fat_size);
  Put32(&boot[44], 2);
  Put16(&boot[48], 1);
  Put16(&boot[50], 6);
  boot[64] = 1;
  boot[66] = 0x29;
  Put32(&boot[67], static_cast<uint32_t>(std::time(nullptr)));
  std::memcpy(&boot[71], "NO NAME QL ", 11);
  std::memcpy(&boot[82], "FAT32   ", 8);
  boot[510] = 0x55;
  boot[511] = 0xAA;
  return true;
}

void CSD_Manager::ReportProgress(uint64_t written) {
  if (progress_total_ == 0) return;
  const uint64_t percent = std::min<uint64_t>(written * 100 / progress_total_, 100);
  if (percent > progress_mark_) {
    progress_mark_ = static_cast<uint32_t>(percent);
    window_.Post(WM_DISKPREP_PROGRESS, percent, 0);
  }
}

bool CSD_Manager::ZeroRun(DiskHandle& disk, uint64_t first, uint64_t count, uint64_t base) {
  uint64_t done = 0;
  while (done < count) {
    const uint64_t index = first + done - base;  // running count of the chunk's first sector
    uint64_t n = std::min(count - done, kMaxChunkSectors);
    if (progress_total_ > 0 && progress_mark_ < 100) {
      // End the chunk where the next percentage is reached, so that none is skipped.
      const uint64_t next = ((uint64_t{progress_mark_} + 1) * progress_total_ + 99) / 100;
      if (next >= index) n = std::min(n, next - index + 1);
    }
    if (!WriteSectors(disk, first + done, static_cast<uint32_t>(n), nullptr)) return false;
    done += n;
    ReportProgress(index + n - 1);
  }
  return true;
}

bool CSD_Manager::WriteRegion(DiskHandle& disk, const Region& r, uint64_t base) {
  if (r.data) return WriteSectors(disk, r.first, 1, r.data->data());
  return ZeroRun(disk, r.first, r.count, base);
}

bool CSD_Manager::RegionReadsBack(DiskHandle& disk, const Region& r, std::vector<uint8_t>& back, bool drop) {
  // Read from the card, not from the cache the writes filled.
  if (drop) disk.DropCache(r.first * kSectorSize, r.count * kSectorSize);
  if (r.data) {
    Sector sector{};
    return ReadSectors(disk, r.first, 1, sector.data()) && sector == *r.data;
  }
  back.resize(kMaxChunkSectors * kSectorSize);
  for (uint64_t done = 0; done < r.count;) {
    const uint64_t n = std::min<uint64_t>(r.count - done, kMaxChunkSectors);
    if (!ReadSectors(disk, r.first + done, static_cast<uint32_t>(n), back.data()) ||
        !AllZero(back.data(), n * kSectorSize))
      return false;
    done += n;
  }
  return true;
}

int CSD_Manager::ClearOldBootSector(DiskHandle& disk, uint64_t first) {
  const Sector cleared{};
  const std::string where = "the old boot sector (sector " + std::to_string(first) + ")";
  if (!WriteSectors(disk, first, 1, cleared.data())) return Failed(kStageBoot, "writing " + where + " failed");
  if (!FlushWrites(disk)) return Failed(kStageBoot, "flushing " + where + " to the card failed");
  return 0;
}

int CSD_Manager::WriteFat32(const Sector& boot, DiskHandle& disk, uint64_t s, uint64_t* next,
                            bool old_boot_cleared) {
  const uint64_t fsinfo = Get16(&boot[48]);
  const uint64_t backup = Get16(&boot[50]);
  const uint64_t reserved = Get16(&boot[14]);
  const uint64_t fat = Get32(&boot[36]);
  const uint64_t cluster = boot[13];
  const uint64_t end = s + reserved + 2 * fat + cluster;  // one past the root directory cluster
  // The whole region must lie on the disk before anything is written.
  if (fsinfo < 1 || backup <= fsinfo + 1 || reserved < backup + 2 || fat == 0 ||
      end > disk.SizeBytes() / kSectorSize)
    return kStageBoot;

  Sector info{};
  Put32(&info[0], 0x41615252);
  Put32(&info[484], 0x61417272);
  // The free count is kept from the start (all clusters but the root
  // directory's), so that fsck.fat and the system find nothing to correct.
  const uint64_t clusters_in_fs = (Get32(&boot[32]) - reserved - 2 * fat) / (cluster ? cluster : 1);
  Put32(&info[488], static_cast<uint32_t>(clusters_in_fs - 1));
  Put32(&info[492], 2);
  Put32(&info[508], 0xAA550000);
  Sector fat0{};
  Put32(&fat0[0], 0x0FFFFFF8);
  Put32(&fat0[4], 0x0FFFFFFF);
  Put32(&fat0[8], 0x0FFFFFFF);

  // Everything is written first and flushed once, the boot sectors last
  // behind a flush of their own: the card is taken for a FAT32 volume only
  // through its boot sector, so a format cut short (killed, or the card
  // pulled) leaves a card that shows no file system rather than one whose
  // tables are half written. The boot sector that was there before is
  // cleared first, and that is on the card before any table is written, so
  // that it cannot stand over the new tables meanwhile.
  // Then every region is read back from the card; one that differs is
  // written again, flushed and read again until the run's failure count
  // passes its limit, and its stage is the code.
  const Region regions[] = {
      {s, 1, &boot, kStageBoot, "the boot sector"},
      {s + fsinfo, 1, &info, kStageFsInfo, "the FSInfo sector"},
      {s + fsinfo + 1, backup - fsinfo - 1, nullptr, kStageZero, "the reserved sectors"},
      {s + backup, 1, &boot, kStageBackupBoot, "the backup boot sector"},
      {s + backup + 1, 1, &info, kStageBackupFsInfo, "the backup FSInfo sector"},
      {s + backup + 2, reserved - backup - 2, nullptr, kStageZero, "the reserved sectors"},
      {s + reserved, 1, &fat0, kStageFat1, "the first FAT"},
      {s + reserved + 1, fat - 1, nullptr, kStageZero, "the first FAT"},
      {s + reserved + fat, 1, &fat0, kStageFat2, "the second FAT"},
      {s + reserved + fat + 1, end - (s + reserved + fat + 1), nullptr, kStageZero,
       "the second FAT and the root folder"},
  };
  const Region& primary = regions[0];
  const Region& secondary = regions[3];
  auto where = [](const Region& r) { return std::string(r.name) + " (sector " + std::to_string(r.first) + ")"; };
  // Each gives 0, or the region's code once the report says what failed.
  auto write = [&](const Region& r) {
    return WriteRegion(disk, r, s) ? 0 : Failed(r.code, "writing " + where(r) + " failed");
  };
  auto flush = [&](const Region& r) {
    return FlushWrites(disk) ? 0 : Failed(r.code, "flushing " + where(r) + " to the card failed");
  };
  int code = old_boot_cleared ? 0 : ClearOldBootSector(disk, s);
  for (const Region& r : regions) {
    if (code) return code;
    if (&r == &primary || &r == &secondary || r.count == 0) continue;
    if (!(code = write(r)) && r.data) ReportProgress(r.first - s);
  }
  // The backup first: a card cut short between the two keeps no primary.
  const Region tables{s + 1, end - s - 1, nullptr, kStageFsInfo, "the tables"};
  if (code || (code = flush(tables)) || (code = write(secondary)) || (code = write(primary))) return code;
  // The tables are on the card since their flush: they are read back from
  // it now, all at once, their reads going out beside the boot sectors'
  // flush rather than one after another behind it. The boot sectors' own
  // pages, not yet flushed, are not dropped, and are read again after it.
  disk.ReadAgain(s * kSectorSize, (end - s) * kSectorSize);
  if ((code = flush(primary))) return code;
  ReportProgress(primary.first - s);
  disk.ReadAgain(s * kSectorSize, reserved * kSectorSize);

  int failures = 0;
  std::vector<uint8_t> back;  // one buffer for every region's read-back
  for (const Region& r : regions) {
    // Read again from the card once more only after the region was written again.
    for (bool again = false; r.count > 0 && !RegionReadsBack(disk, r, back, again); again = true) {
      if (failures > kVerifyFailureLimit) return Failed(r.code, where(r) + " reads back other bytes");
      ++failures;
      if ((code = write(r)) || (code = flush(r))) return code;
    }
  }
  ReportProgress(progress_total_);
  if (next) *next = end;
  return kResultOk;
}

bool CSD_Manager::FlushWrites(DiskHandle& disk) {
  if (!unflushed_) return true;
  unflushed_ = false;
  return disk.Flush();
}

int CSD_Manager::Failed(int code, const std::string& step) {
  window_.Post(WM_DISKPREP_OUTPUT, 0, 0, ("format: " + step).c_str());
  return code;
}

void CSD_Manager::Finish(std::unique_ptr<DiskHandle> disk) {
  FlushWrites(*disk);
  disk->RereadPartitions();
  // The kernel has the new table; udev probes the partitions it lists, and
  // does so again once the written disk is closed. Whatever comes next (a
  // next attempt, the mount, another format) meets the card as it is after
  // those, not a disk still being read.
  disk.reset();
  if (!card_.ref.image) platform::WaitForDeviceEvents(kSettleMs);
}

std::unique_ptr<DiskHandle> CSD_Manager::OpenExclusiveOrSay(const CardDrive& card, int busy_wait_ms) {
  platform::AccessResult why;
  std::unique_ptr<DiskHandle> disk = OpenDiskExclusive(card, &why, busy_wait_ms);
  // Why the card could not be taken is a line of the report, never passed over.
  if (!disk && !why.message.empty()) Failed(0, "taking the card failed: " + why.message);
  return disk;
}

int CSD_Manager::LowLevelFormat(const std::string& drive) {
  const int number = GetDiskNumber(drive);
  if (number == 0) return kResultSystemDisk;
  return LowLevelFormat(number > 0 ? &card_ : nullptr);
}

int CSD_Manager::LowLevelFormat(const CardDrive* card, bool after_write) {
  progress_mark_ = 0;
  if (card && card != &card_) card_ = *card;
  std::unique_ptr<DiskHandle> disk = card ? OpenExclusiveOrSay(card_, after_write ? kSettleMs : 0) : nullptr;
  sectors_per_cluster_ = 64;
  if (!disk) return kResultLayout;
  // Whatever the outcome, the kernel is shown the table the card now holds
  // (once sector 0 was touched).
  if (!BuildMbr(*disk)) {
    if (table_touched_) Finish(std::move(disk));
    return Failed(kResultLayout, layout_step_);
  }
  // The file system goes to the new partition's own start on the disk,
  // wherever the card's volume began before. Its old boot sector is cleared
  // with the table, and their flush goes on within the pause between the
  // two steps rather than after it.
  const uint64_t paused_from = platform::GetClock().NowMs();
  if (const int cleared = ClearOldBootSector(*disk, first_start_)) {
    Finish(std::move(disk));
    return cleared;
  }
  const uint64_t flushing = platform::GetClock().NowMs() - paused_from;
  if (flushing < kStepPauseMs) platform::Sleep(static_cast<uint32_t>(kStepPauseMs - flushing));
  Sector boot{};
  BuildBootSector(boot, first_layout_);
  progress_total_ = uint64_t{first_layout_.reserved} + 2ull * first_layout_.fat_size + 8;
  uint64_t next = 0;
  const int code = WriteFat32(boot, *disk, first_start_, &next, /*old_boot_cleared=*/true);
  Finish(std::move(disk));
  return code;
}

uint32_t CSD_Manager::GetFirstPartitionStart(const std::string& drive) {
  CardDrive card;
  if (ResolveCard(drive, &card) != 1) return 0;
  const auto volume = LocateVolume(card);
  const auto info = volume ? GetVolumeInformation(card, *volume) : std::nullopt;
  if (!info || info->fs_name != "FAT32") return 0;
  auto disk = OpenDiskForRead(card);
  Sector s0{};
  if (!disk || !ReadSectors(*disk, 0, 1, s0.data())) return 0;
  if (std::memcmp(s0.data(), kFat32Jump, 3) == 0 || AllZero(&s0[446], 16)) return 0;
  return Get32(&s0[454]);
}

int CSD_Manager::CheckFastBootLayout(const std::string& drive) {
  const int number = GetDiskNumber(drive);
  if (number == 0) return kResultSystemDisk;
  // No disk behind the drive: its sector 0 cannot be read.
  if (number < 0) return kCheckUnreadable;
  const auto volume = LocateVolume(card_);
  const auto info = volume ? GetVolumeInformation(card_, *volume) : std::nullopt;
  if (!info) return kCheckNoVolume;
  if (info->fs_name != "FAT32") return kCheckNotFat32;
  auto disk = OpenDiskForRead(card_);
  Sector s0{};
  if (!disk || !ReadSectors(*disk, 0, 1, s0.data())) return kCheckUnreadable;
  if (AllZero(&s0[446], 16)) return kCheckNoFirstEntry;
  Sector first{};
  if (!ReadSectors(*disk, Get32(&s0[454]), 1, first.data())) return kCheckUnreadable;
  if (std::memcmp(first.data(), kTableJump, 3) != 0 && std::memcmp(first.data(), kFat32Jump, 3) != 0)
    return kCheckNoBootSector;
  if (AllZero(&s0[462], 16)) return kCheckNoSecondEntry;
  return kCheckTwoPartitions;
}

bool CSD_Manager::BuildTwoPartitionMbr(DiskHandle& disk, Sector& mbr) {
  const uint64_t sectors = GetDiskSectors(disk);
  if (sectors == 0 || sectors - 1 <= kSecondPartitionAvailable) return false;
  const uint64_t n1 = sectors - 1 - kSecondPartitionAvailable;
  const auto first = ComputeLayout(n1);
  if (!first) return false;
  _FAT32_LAYOUT second;
  second.available = kSecondPartitionAvailable;
  second.fat_size = Fat32Size(kSecondPartitionAvailable, kLayoutSectorsPerCluster);
  second.reserved = kReservedSectors;
  second.clusters = second.fat_size * 128 - 2;
  second.data = second.clusters * kLayoutSectorsPerCluster;
  if (second.data > n1) return false;
  const uint64_t second_start = uint64_t{kFirstPartitionStart} + first->data;
  if (second_start + second.data > sectors) return false;
  const DiskGeometry geo = GetGeometry(disk);
  uint8_t entry1[16], entry2[16];
  MakePartitionEntry(geo, kFirstPartitionStart, first->data, 0x00, 0x0C, entry1);
  MakePartitionEntry(geo, static_cast<uint32_t>(second_start), second.data, 0x00, 0x0F, entry2);

  if (!ClearSector0(disk) || !ClearOldSignatures(disk)) return false;
  sectors_per_cluster_ = kLayoutSectorsPerCluster;
  first_layout_ = *first;
  second_layout_ = second;
  first_start_ = kFirstPartitionStart;
  second_start_ = static_cast<uint32_t>(second_start);
  WriteTableSector(mbr, entry1, entry2);
  return true;
}

int CSD_Manager::AndroidFormat(const std::string& drive) {
  previous_first_start_ = GetFirstPartitionStart(drive);
  const int number = GetDiskNumber(drive);
  if (number == 0) return kResultSystemDisk;
  sectors_per_cluster_ = 64;
  std::unique_ptr<DiskHandle> disk = number > 0 ? OpenExclusiveOrSay(card_) : nullptr;
  Sector mbr{};
  if (!disk || !BuildTwoPartitionMbr(*disk, mbr)) return kResultLayout;
  Sector boot{};
  BuildBootSector(boot, first_layout_);
  progress_total_ = uint64_t{kReservedSectors} + 2ull * first_layout_.fat_size + 8;
  // Addressed on the disk itself: the new boot sector lands at the new
  // partition's start whatever the old volume's start was.
  uint64_t next = 0;
  const int code = WriteFat32(boot, *disk, first_start_, &next);
  const bool table = WriteSectors(*disk, 0, 1, mbr.data());
  Finish(std::move(disk));
  if (!table) return 0;
  if (code != kResultOk) return kResultFsIncomplete;
  return kResultOk;
}

int CSD_Manager::ClearMbr(const std::string& drive) {
  const int number = GetDiskNumber(drive);
  if (number == 0) return kResultSystemDisk;
  // Only the partition sector changes: the card's file systems stay mounted.
  std::unique_ptr<DiskHandle> disk = number > 0 ? OpenDiskInPlace(card_) : nullptr;
  if (!disk || !ClearSector0(*disk)) return 0;
  Finish(std::move(disk));
  return kResultOk;
}

}  // namespace velor::diskprep
