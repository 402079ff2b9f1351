// The system's format routine (mkfs) on a card's volume: FormatEx keeps the
// file system's type and label, FormatEx2 makes FAT32 with 4 KiB clusters;
// its output lines arrive as copies; the end is always DONE then RETURNED.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "diskprep/Diskprep.h"
#include "diskprep/SD_Manager.h"
#include "diskprep/tests/card_fixture.h"

namespace velor::diskprep {
namespace {
using testing::FormatEx2Void;

using platform::Message;
using platform::RecordingTarget;
using testing::FakeCard;
using testing::RunTool;


// Both arguments count 512-byte sectors, while blkid's -O and -S take bytes, hence the factor:
// sector 2048 becomes offset 1048576. Probing at an offset reads a volume inside the image without
// a loop device.
std::string Blkid(const FakeCard& card, uint64_t sector, uint64_t sectors) {
  return RunTool({"blkid", "-p", "-o", "export", "-O", std::to_string(sector * 512), "-S",
                  std::to_string(sectors * 512), card.image().string()})
      .output;
}

TEST(SystemFormat, FormatEx2MakesFat32OnThePartition) {
  // 2097152 sectors are 1 GiB; the partition below starts at 1 MiB and covers 512 MiB, so it ends
  // well before the card does.
  FakeCard card(2097152);
  card.WriteTable({{2048, 1048576, 0x0C}});
  // Kept for the comparison after the format, which may rewrite the volume but not the table in
  // front of it.
  const std::string table = card.ReadSectors(0, 1);
  const auto ms = testing::RunToEnd(&FormatEx2Void, card.Drive());
  testing::ExpectEnd(ms, 1, 0, 0, 0);

  std::vector<std::string> lines;
  for (const auto& m : ms)
    if (m.msg == WM_DISKPREP_OUTPUT && m.Payload<std::string>()) lines.push_back(*m.Payload<std::string>());
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("mkfs.fat 4", 0) == 0; }))
      << ::testing::PrintToString(lines);
  // 100 % comes just before the end.
  EXPECT_EQ(testing::Progress(ms), std::vector<uint64_t>{100});
  // Counted from the back: RETURNED is last, DONE second to last, so the progress message is
  // third.
  EXPECT_EQ(ms[ms.size() - 3].msg, WM_DISKPREP_PROGRESS);

  EXPECT_EQ(card.ReadSectors(0, 1), table);
  EXPECT_NE(Blkid(card, 2048, 1048576).find("VERSION=FAT32"), std::string::npos);
  // The partition is copied out to a file of its own, so that the check finds the boot sector at
  // offset 0.
  EXPECT_EQ(testing::FsckProblems(card.Extract(2048ull * 512, 1048576ull * 512, "p.img")), "");
  const auto info = RunTool({"minfo", "-i", testing::MtoolsImage(card.image(), 2048), "::"});
  // 8 sectors of 512 bytes make the 4 KiB cluster.
  EXPECT_NE(info.output.find("cluster size: 8 sectors"), std::string::npos) << info.output;
}

TEST(SystemFormat, FormatExKeepsTypeAndLabel) {
  FakeCard card(8388608);  // 4 GiB
  card.WriteTable({{2048, 8386560, 0x0C}});
  // mkfs.fat takes the offset in sectors but the size in 1 KiB blocks: 8386560 sectors / 2 =
  // 4193280.
  ASSERT_EQ(RunTool({"mkfs.fat", "-F", "32", "-n", "VELORCARD", "--offset=2048", card.image().string(),
                     "4193280"})
                .status,
            0);
  const std::string img = testing::MtoolsImage(card.image(), 2048);
  // The old file tells a new file system from an untouched one, since type and label are the same
  // before and after. The inner braces close the stream, so the text is on disk before mcopy reads
  // it.
  const fs::path src = card.root() / "old.txt";
  { std::ofstream(src) << "old"; }
  ASSERT_EQ(RunTool({"mcopy", "-i", img, src.string(), "::/OLD.TXT"}).status, 0);

  // Mode 2 on FAT32: 16 KiB clusters.
  testing::ExpectEnd(testing::RunToEnd(&FormatEx, card.Drive(), 2), 1, 0);
  const std::string probe = Blkid(card, 2048, 8386560);
  EXPECT_NE(probe.find("LABEL=VELORCARD"), std::string::npos) << probe;
  EXPECT_NE(probe.find("VERSION=FAT32"), std::string::npos) << probe;
  EXPECT_NE(RunTool({"minfo", "-i", img, "::"}).output.find("cluster size: 32 sectors"), std::string::npos);
  // The listing also prints the volume label; VELORCARD does not contain OLD, so only the file
  // could match.
  EXPECT_EQ(RunTool({"mdir", "-i", img, "::"}).output.find("OLD"), std::string::npos);
}

TEST(SystemFormat, FormatExKeepsExfat) {
  // No partition table here: the exFAT volume starts at sector 0, so blkid probes the image
  // without an offset.
  FakeCard card(1048576);
  ASSERT_EQ(RunTool({"mkfs.exfat", "-L", "EXCARD", card.image().string()}).status, 0);
  testing::ExpectEnd(testing::RunToEnd(&FormatEx, card.Drive()), 1, 0);
  const std::string probe = RunTool({"blkid", "-p", "-o", "export", card.image().string()}).output;
  EXPECT_NE(probe.find("TYPE=exfat"), std::string::npos) << probe;
  EXPECT_NE(probe.find("LABEL=EXCARD"), std::string::npos) << probe;
}

TEST(SystemFormat, FailuresEndWithDoneThenReturned) {
  {
    SCOPED_TRACE("no file system to keep");
    FakeCard card(1048576);
    const std::string before = card.Hash();
    testing::ExpectEnd(testing::RunToEnd(&FormatEx, card.Drive()), 0, 11, -1, 0);
    EXPECT_EQ(card.Hash(), before);
  }
  {
    SCOPED_TRACE("a file system without a format routine here");
    FakeCard card(1048576);
    ASSERT_EQ(RunTool({"mkfs.ext4", "-q", "-F", card.image().string()}).status, 0);
    const std::string before = card.Hash();
    const auto ms = testing::RunToEnd(&FormatEx, card.Drive());
    // Stops the test on a short list, where the unsigned size() - 2 would wrap round to a huge
    // index.
    ASSERT_GE(ms.size(), 2u);
    EXPECT_EQ(ms[ms.size() - 2].lParam, 7);
    EXPECT_EQ(ms.back().msg, WM_DISKPREP_RETURNED);
    EXPECT_EQ(card.Hash(), before);
  }
  {
    SCOPED_TRACE("empty drive text: nothing starts");
    // One target serves all four calls, so the single check at the end covers null and empty text
    // alike: not even DONE or RETURNED is posted.
    auto target = std::make_shared<RecordingTarget>();
    EXPECT_EQ(FormatEx2("", ::diskprep::WindowFor(target), 0), 0);
    FormatEx(nullptr, ::diskprep::WindowFor(target), 0);
    Format_Low("", ::diskprep::WindowFor(target), 0);
    FormatAndroid("", ::diskprep::WindowFor(target), 0);
    EXPECT_TRUE(target->Messages().empty());
  }
}

}  // namespace
}  // namespace velor::diskprep
