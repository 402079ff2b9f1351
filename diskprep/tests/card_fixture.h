// A card for the formatter's tests: a sparse image file standing for the
// removable disk "sdz" in a fake sysfs and mount table, so that every path of
// the library runs without root. Helpers run the field's tools (sfdisk,
// fsck.fat, mtools, blkid) on the image. One card at a time: a new card
// replaces the tables of the one before.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/platform/blockdev.h"
#include "common/platform/message_target.h"
#include "diskprep/CardDisk.h"
#include "diskprep/Diskprep.h"
#include "tests/support/temp_dir.h"

namespace velor::diskprep::testing {

namespace fs = std::filesystem;

// The card most tests format: 1 GiB, whose FAT32 layout has FATs of 2040
// sectors.
inline constexpr uint64_t kCardSectors = 2097152;
inline constexpr uint32_t kCardFatSectors = 2040;

// FormatEx2 with the other formats' signature, for tables of entry points.
inline void FormatEx2Void(const char* d, DiskprepWindow w, int m) { FormatEx2(d, w, m); }

struct ToolResult {
  int status = -1;
  std::string output;
};
// Runs a program with arguments (no shell) and collects its output.
ToolResult RunTool(const std::vector<std::string>& argv);

class FakeCard {
 public:
  static constexpr unsigned kMajor = 8;
  static constexpr unsigned kDiskMinor = 240;

  // An image of `sectors` 512-byte sectors, removable, nothing mounted.
  explicit FakeCard(uint64_t sectors);
  ~FakeCard();

  const fs::path& image() const { return image_; }
  const fs::path& root() const { return temp_.path(); }
  std::string Drive() const { return image_.string(); }

  // The mount table and swap list the library sees.
  void SetRemovable(bool removable);
  // A file system of partition n of the card mounted at `where` ("/" makes it
  // the system disk).
  void AddMount(const fs::path& where, int partition, const std::string& fstype = "vfat",
                const std::string& super_options = "rw");
  void AddSwap(const std::string& device);
  void WriteTables();  // after changes
  // Is anything of the card in the mount table at `where`?
  bool MountedAt(const fs::path& where) const;

  // Mount hooks: what the library asked for, and whether it may. As with a
  // real card, an unmount takes the card's lines out of the mount table and
  // a mount puts one in.
  struct MountCall {
    fs::path device;
    uint64_t offset;
    fs::path mount_point;
    std::string fstype;
    std::string options;
  };
  std::vector<fs::path> unmounted;
  std::vector<MountCall> mounted;
  bool allow_unmount = true;
  bool allow_mount = true;

  // Sector access on the image.
  std::string ReadSectors(uint64_t first, uint64_t count) const;
  void WriteSectors(uint64_t first, const std::string& bytes) const;
  std::string Hash() const;  // of the whole image's data

  // A copy of the bytes [offset, offset+len) as a sparse file of its own.
  fs::path Extract(uint64_t offset, uint64_t len, const std::string& name) const;
  // Writes a partition table of plain entries (start, count, type) to sector 0.
  struct Entry {
    uint32_t start, count;
    uint8_t type;
  };
  void WriteTable(const std::vector<Entry>& entries) const;

 private:
  velor::testing::TempDir temp_;
  fs::path image_;
  bool removable_ = true;
  void WriteFiles();
  std::string MountLine(const fs::path& where, int partition, const std::string& fstype,
                        const std::string& super_options) const;
  std::vector<std::pair<fs::path, std::string>> mountinfo_lines_;
  std::vector<std::string> swaps_;
};

// What goes wrong, for one sector of the disk.
struct Faults {
  int64_t sector = -1;
  int fail_writes = 0;     // this many writes that touch the sector fail (-1: all)
  int corrupt_reads = 0;   // this many reads of it come back wrong (-1: all)
  std::atomic<int> writes{0};
  std::atomic<int> reads{0};
};

// A disk handle that fails as told (install it with
// SetDiskHandleWrapperForTesting).
class FaultyDisk : public ForwardingDiskHandle {
 public:
  FaultyDisk(std::unique_ptr<DiskHandle> inner, Faults* f) : ForwardingDiskHandle(std::move(inner)), f_(f) {}
  bool ReadAt(uint64_t off, void* buf, uint64_t len) override {
    if (!ForwardingDiskHandle::ReadAt(off, buf, len)) return false;
    if (Touches(off, len)) {
      const int n = f_->reads++;
      if (f_->corrupt_reads < 0 || n < f_->corrupt_reads)
        static_cast<uint8_t*>(buf)[f_->sector * 512 - off] ^= 0xFF;
    }
    return true;
  }
  bool WriteAt(uint64_t off, const void* buf, uint64_t len) override {
    return !Fail(off, len) && ForwardingDiskHandle::WriteAt(off, buf, len);
  }
  bool ZeroAt(uint64_t off, uint64_t len) override {
    return !Fail(off, len) && ForwardingDiskHandle::ZeroAt(off, len);
  }

 private:
  bool Touches(uint64_t off, uint64_t len) const {
    const uint64_t at = static_cast<uint64_t>(f_->sector) * 512;
    return f_->sector >= 0 && at >= off && at < off + len;
  }
  bool Fail(uint64_t off, uint64_t len) {
    if (!Touches(off, len)) return false;
    const int n = f_->writes++;
    return f_->fail_writes < 0 || n < f_->fail_writes;
  }
  Faults* f_;
};

// Milliseconds the library has slept so far in this test program (its
// sleeps pass at once on a manual clock).
uint64_t SleptMs();

// The partitions sfdisk reads from an image, as "start,size,type" lines.
std::string SfdiskPartitions(const fs::path& image);

// The mtools image argument of a partition at a sector: "img@@offset".
std::string MtoolsImage(const fs::path& image, uint64_t sector);

// fsck.fat -n on a file system: empty text when it is clean; otherwise what
// it reported. The label that the boot sector carries without a root
// directory entry (as the card layout writes it) is not counted as a fault.
// With `foreign_label`, a label outside fsck.fat's code page (850), which it
// takes for invalid, is not counted either.
std::string FsckProblems(const fs::path& fs_image, bool foreign_label = false);

// A value of blkid's udev output (-o udev), its \xNN escapes undone: the
// bytes as the volume holds them. "<none>" when the key is missing.
std::string UdevField(const std::string& probe, const std::string& key);

// Runs one long operation through its export with a recording window and
// returns every message once the last one (WM_DISKPREP_RETURNED) has come.
using ExportFn = void (*)(const char*, DiskprepWindow, int);
std::vector<platform::Message> RunToEnd(ExportFn fn, const std::string& drive, int mode = 0);
bool Finished(const std::vector<platform::Message>& ms);
// The percentages of the progress messages, in order.
std::vector<uint64_t> Progress(const std::vector<platform::Message>& ms);
// 1, 2, ... 100, each once.
void ExpectEveryPercentOnce(const std::vector<platform::Message>& ms);
// The WM_DISKPREP_DONE message (null when none came), the mount root it
// carries ("" for none), and the WM_DISKPREP_OUTPUT lines, one a line.
const platform::Message* Done(const std::vector<platform::Message>& ms);
std::string DoneRoot(const std::vector<platform::Message>& ms);
std::string Output(const std::vector<platform::Message>& ms);
// Exactly one WM_DISKPREP_DONE (ok, code), followed by WM_DISKPREP_RETURNED
// (returned_w, returned_l) as the last message.
void ExpectEnd(const std::vector<platform::Message>& ms, uint64_t ok, int64_t code,
               int64_t returned_w = 0, int64_t returned_l = 0);

}  // namespace velor::diskprep::testing
