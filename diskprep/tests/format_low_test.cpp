// The low-level format through its export: the card it leaves is read and
// written by mtools, passes fsck.fat and holds the structures where the
// layout puts them; the window sees each percentage once, then the end.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "diskprep/Diskprep.h"
#include "diskprep/SD_Manager.h"
#include "diskprep/tests/card_fixture.h"

namespace velor::diskprep {
namespace {
using testing::kCardSectors;
using testing::kCardFatSectors;

using platform::Message;
using testing::FakeCard;
using testing::FsckProblems;
using testing::MtoolsImage;
using testing::RunTool;

constexpr uint32_t kData = 2088944;        // its partition length

uint32_t Le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

TEST(FormatLow, WritesAFat32CardThatTheToolsAccept) {
  FakeCard card(kCardSectors);
  // An old layout whose volume began at sector 2048: the new file system
  // still goes to sector 8192, the new partition's start.
  card.WriteTable({{2048, 1000000, 0x0C}});
  card.WriteSectors(2048, std::string(512, '\x77'));

  const auto ms = testing::RunToEnd(&Format_Low, card.Drive());
  testing::ExpectEveryPercentOnce(ms);
  testing::ExpectEnd(ms, 1, 0);

  EXPECT_EQ(testing::SfdiskPartitions(card.image()), "8192,2088944,c\n");

  // The structures where the layout puts them.
  const std::string boot = card.ReadSectors(8192, 1);
  EXPECT_EQ(boot.substr(0, 3), "\xEB\x58\x90");
  EXPECT_EQ(boot[13], 8);
  EXPECT_EQ(Le32(boot, 32), kData);
  EXPECT_EQ(Le32(boot, 36), kCardFatSectors);
  EXPECT_EQ(card.ReadSectors(8198, 1), boot);
  EXPECT_EQ(Le32(card.ReadSectors(8193, 1), 0), 0x41615252u);
  EXPECT_EQ(card.ReadSectors(8199, 1), card.ReadSectors(8193, 1));
  const std::string fat1 = card.ReadSectors(8224, 1), fat2 = card.ReadSectors(8224 + kCardFatSectors, 1);
  EXPECT_EQ(Le32(fat1, 8), 0x0FFFFFFFu);
  EXPECT_EQ(fat1, fat2);
  EXPECT_EQ(card.ReadSectors(8224 + 2 * kCardFatSectors, 8), std::string(8 * 512, '\0'));

  const fs::path part = card.Extract(8192ull * 512, uint64_t{kData} * 512, "part.img");
  EXPECT_EQ(FsckProblems(part), "");

  const std::string img = MtoolsImage(card.image(), 8192);
  const auto info = RunTool({"minfo", "-i", img, "::"});
  EXPECT_EQ(info.status, 0) << info.output;
  EXPECT_NE(info.output.find("cluster size: 8 sectors"), std::string::npos) << info.output;
  const fs::path src = card.root() / "hello.txt";
  { std::ofstream(src) << "안녕 card\n"; }
  ASSERT_EQ(RunTool({"mmd", "-i", img, "::/MAPDATA"}).status, 0);
  ASSERT_EQ(RunTool({"mcopy", "-i", img, src.string(), "::/MAPDATA/HELLO.TXT"}).status, 0);
  const auto dir = RunTool({"mdir", "-i", img, "::/MAPDATA"});
  EXPECT_NE(dir.output.find("HELLO"), std::string::npos) << dir.output;
  // Read back from the card alone: the file it was copied from is gone.
  fs::remove(src);
  const fs::path back = card.root() / "back.txt";
  ASSERT_EQ(RunTool({"mcopy", "-i", img, "::/MAPDATA/HELLO.TXT", back.string()}).status, 0);
  std::ifstream in(back);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "안녕 card\n");
  EXPECT_EQ(FsckProblems(card.Extract(8192ull * 512, uint64_t{kData} * 512, "part2.img")), "");
}

// A card that held ext4 on the whole disk (and GPT before that): the new
// layout leaves no old signature for the probes, and the gap before the
// partition keeps every other byte.
TEST(FormatLow, LeavesNoOldSignatureForTheProbes) {
  FakeCard card(kCardSectors);
  ASSERT_EQ(RunTool({"mkfs.ext4", "-q", "-F", card.image().string()}).status, 0);
  // A GPT header the disk once had, in its first and last sectors.
  card.WriteSectors(1, "EFI PART" + std::string(504, '\x11'));
  card.WriteSectors(kCardSectors - 1, "EFI PART" + std::string(504, '\x22'));
  const std::string gap_before = card.ReadSectors(1, 8191);
  ASSERT_NE(RunTool({"blkid", "-p", card.image().string()}).output.find("TYPE=\"ext4\""), std::string::npos);

  testing::ExpectEnd(testing::RunToEnd(&Format_Low, card.Drive()), 1, 0);

  const auto probe = RunTool({"blkid", "-p", "-o", "udev", card.image().string()});
  EXPECT_EQ(probe.output.find("ID_FS_TYPE"), std::string::npos) << probe.output;
  EXPECT_NE(probe.output.find("ID_PART_TABLE_TYPE=dos"), std::string::npos) << probe.output;
  const auto wipefs = RunTool({"wipefs", "-n", "-p", card.image().string()});
  EXPECT_EQ(wipefs.output.find("ext4"), std::string::npos) << wipefs.output;
  EXPECT_EQ(wipefs.output.find("gpt"), std::string::npos) << wipefs.output;
  EXPECT_EQ(testing::SfdiskPartitions(card.image()), "8192,2088944,c\n");
  // Only the magic bytes changed in the gap: the GPT header's and ext4's.
  std::string gap_expected = gap_before;
  gap_expected.replace(0, 8, 8, '\0');
  gap_expected.replace(0x438 - 512, 2, 2, '\0');
  EXPECT_TRUE(card.ReadSectors(1, 8191) == gap_expected);
  EXPECT_EQ(card.ReadSectors(kCardSectors - 1, 1), std::string(8, '\0') + std::string(504, '\x22'));
}

}  // namespace
}  // namespace velor::diskprep
