// The card layout: sizes, partition entries and the partition sector,
// byte for byte, for the worked card sizes; the sizes that must be refused.
#include <gtest/gtest.h>

#include <cstring>

#include "diskprep/SD_Manager.h"
#include "diskprep/tests/card_fixture.h"

namespace velor::diskprep {
namespace {

using testing::FakeCard;
using testing::RunTool;

struct LayoutCase {
  uint64_t card_sectors;
  uint32_t fat, clusters, data;
};

class OnePartitionLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(OnePartitionLayout, LeavesTheLastSectorOutAndFitsTheFatToIt) {
  const LayoutCase& c = GetParam();
  const auto layout = CSD_Manager::ComputeLayout(c.card_sectors - 1);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->available, c.card_sectors - 1);
  EXPECT_EQ(layout->fat_size, c.fat);
  EXPECT_EQ(layout->reserved, 32u);
  EXPECT_EQ(layout->clusters, c.clusters);
  EXPECT_EQ(layout->data, c.data);
  EXPECT_LE(uint64_t{kFirstPartitionStart} + layout->data, c.card_sectors);
}

INSTANTIATE_TEST_SUITE_P(WorkedSizes, OnePartitionLayout,
                         ::testing::Values(LayoutCase{31116288, 30379, 3888510, 31108080},
                                           LayoutCase{7744512, 7555, 967038, 7736304},
                                           // 1 GiB, the image the format tests use
                                           LayoutCase{2097152, 2040, 261118, 2088944}));

TEST(Layout, SecondPartitionConstants) {
  EXPECT_EQ(CSD_Manager::Fat32Size(kSecondPartitionAvailable, 8), 412u);
  EXPECT_EQ(CSD_Manager::Fat32Size(30686207, 8), 29959u);
}

// A card too small for FAT32 (fewer than 65,525 clusters), or one whose
// sectors need more than 32 bits, gets no layout at all.
TEST(Layout, RefusesCardsOutsideFat32) {
  for (uint64_t sectors : {uint64_t{0}, uint64_t{8192}, uint64_t{100000}, uint64_t{530000},
                           (uint64_t{1} << 32) + 1, uint64_t{1} << 33}) {
    SCOPED_TRACE(sectors);
    EXPECT_FALSE(CSD_Manager::ComputeLayout(sectors));
  }
  // The smallest accepted card has at least 65,525 clusters after its FATs.
  uint64_t lo = 530000, hi = 700000;
  while (lo + 1 < hi) {
    const uint64_t mid = (lo + hi) / 2;
    (CSD_Manager::ComputeLayout(mid) ? hi : lo) = mid;
  }
  const auto smallest = CSD_Manager::ComputeLayout(hi);
  ASSERT_TRUE(smallest);
  EXPECT_GE((smallest->data - 32 - 2 * smallest->fat_size) / 8, 65525u);
  // 2^32 - 1 sectors would need more clusters than FAT32 can number.
  EXPECT_FALSE(CSD_Manager::ComputeLayout(0xFFFFFFFFull));
}

struct ChsCase {
  uint32_t first, count;
  uint8_t bytes[16];
};

TEST(Layout, PartitionEntryChsBytes) {
  const DiskGeometry geo;  // 255 heads, 63 sectors per track
  const ChsCase cases[] = {
      // 7,744,512 sectors: first CHS head 130 sector 3 cylinder 0; last head 18 sector 32 cylinder 482
      {8192, 7736304, {0x00, 130, 3, 0, 0x0C, 18, 32 | 0x40, 0xE2, 0x00, 0x20, 0, 0, 0xF0, 0x0B, 0x76, 0x00}},
      // more than 8 GB: the last CHS is FF C0 FF
      {8192, 31108080, {0x00, 130, 3, 0, 0x0C, 0xFF, 0xC0, 0xFF, 0x00, 0x20, 0, 0, 0xF0, 0xAB, 0xDA, 0x01}},
      // a first sector beyond cylinder 1023: 00 C1 FF
      {30686192, 421872, {0x00, 0x00, 0xC1, 0xFF, 0x0F, 0xFF, 0xC0, 0xFF, 0xF0, 0x3B, 0xD4, 0x01, 0xF0, 0x6F, 0x06, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    uint8_t entry[16];
    CSD_Manager::MakePartitionEntry(geo, c.first, c.count, 0x00, c.count == 421872 ? 0x0F : 0x0C, entry);
    EXPECT_EQ(0, std::memcmp(entry, c.bytes, 16));
  }
}

std::unique_ptr<DiskHandle> OpenCard(const FakeCard& card) {
  CardDrive drive;
  if (ResolveCard(card.Drive(), &drive) != 1) return nullptr;
  return OpenDiskExclusive(drive);
}

std::string Hex(const std::string& s) {
  std::string out;
  char b[4];
  for (unsigned char ch : s) {
    std::snprintf(b, sizeof b, "%02X", ch);
    out += b;
  }
  return out;
}

// The partition sector of a 31,116,288-sector card written on a sparse image:
// only sector 0 is written, and sfdisk reads the partition the layout gives.
TEST(Layout, PartitionSectorOnTheWorkedCard) {
  FakeCard card(31116288);
  auto disk = OpenCard(card);
  ASSERT_TRUE(disk);
  CSD_Manager m;
  ASSERT_TRUE(m.BuildMbr(*disk));
  disk.reset();
  EXPECT_EQ(m.SectorsPerCluster(), 8u);
  EXPECT_EQ(m.FirstPartitionStart(), 8192u);

  const std::string s0 = card.ReadSectors(0, 1);
  std::string want(512, '\0');
  want[0] = '\xEB', want[1] = '\x3C', want[2] = '\x90';
  const unsigned char entry[16] = {0x00, 130, 3, 0, 0x0C, 0xFF, 0xC0, 0xFF,
                                   0x00, 0x20, 0, 0, 0xF0, 0xAB, 0xDA, 0x01};
  std::memcpy(want.data() + 446, entry, 16);
  want[510] = '\x55', want[511] = '\xAA';
  EXPECT_EQ(Hex(s0), Hex(want));
  EXPECT_EQ(card.Hash(), [&] {
    FakeCard only(31116288);
    only.WriteSectors(0, want);
    return only.Hash();
  }());

  EXPECT_EQ(testing::SfdiskPartitions(card.image()), "8192,31108080,c\n");
}

TEST(Layout, TwoPartitionSectorOnTheWorkedCard) {
  FakeCard card(31116288);
  auto disk = OpenCard(card);
  ASSERT_TRUE(disk);
  CSD_Manager m;
  Sector mbr{};
  ASSERT_TRUE(m.BuildTwoPartitionMbr(*disk, mbr));
  const _FAT32_LAYOUT& a = m.FirstLayout();
  const _FAT32_LAYOUT& b = m.SecondLayout();
  EXPECT_EQ(a.available, 30686207u);
  EXPECT_EQ(a.fat_size, 29959u);
  EXPECT_EQ(a.clusters, 3834750u);
  EXPECT_EQ(a.data, 30678000u);
  EXPECT_EQ(b.available, 430080u);
  EXPECT_EQ(b.fat_size, 412u);
  EXPECT_EQ(b.clusters, 52734u);
  EXPECT_EQ(b.data, 421872u);
  EXPECT_EQ(m.SecondPartitionStart(), 30686192u);  // partition 1 ends at 30,686,191
  EXPECT_EQ(uint64_t{m.SecondPartitionStart()} + b.data, 31108064u);  // 8,224 sectors left over
  // Sector 0 was cleared; the table is only in the buffer.
  EXPECT_EQ(card.ReadSectors(0, 1), std::string(512, '\0'));
  EXPECT_EQ(mbr[462 + 4], 0x0F);
  EXPECT_EQ(0, std::memcmp(&mbr[0], "\xEB\x3C\x90", 3));
}

// A card too small for the layout keeps every byte: nothing is cleared.
TEST(Layout, TooSmallCardIsNotTouched) {
  FakeCard card(400000);
  card.WriteSectors(0, std::string(512, '\x5A'));
  const std::string before = card.Hash();
  auto disk = OpenCard(card);
  ASSERT_TRUE(disk);
  CSD_Manager m;
  Sector mbr{};
  EXPECT_FALSE(m.BuildMbr(*disk));
  EXPECT_FALSE(m.BuildTwoPartitionMbr(*disk, mbr));
  disk.reset();
  EXPECT_EQ(card.Hash(), before);
}

}  // namespace
}  // namespace velor::diskprep
