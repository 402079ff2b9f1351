// The device file format, the provider library and its binder.
#include "common/device/devident/DevInfoFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "common/device/DeviceLibrary.h"
#include "common/platform/files.h"
#include "common/platform/folders.h"
#include "common/platform/text.h"
#include "tests/support/temp_dir.h"

namespace velor {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(DevInfoFile, RoundTripIntoTheBlock) {
  TempDir dir;
  const fs::path file = dir / "v3ds/devinfo.bin";
  ASSERT_TRUE(devinfo::WriteDevInfoFile(file, 256, 2,
                                        {{1, "ID1"}, {2, "모델"}, {4, "QN-700"}, {7, "7.1"}, {8, "B9"}, {9, "P8RR"}}));
  std::string error;
  const auto info = devinfo::Parse(*platform::ReadFileBounded(file, 1 << 20), &error);
  ASSERT_TRUE(info) << error;
  EXPECT_EQ(info->family, 256);
  EXPECT_EQ(info->memory_kind, 2);
  // The filler shows that FillBlock also clears what the file lacks: slot 3 has no entry, yet must
  // read as empty and not as 0xEE bytes.
  std::vector<uint8_t> block(devinfo::kBlockSize, 0xEE);
  devinfo::FillBlock(*info, block.data());
  EXPECT_EQ(devinfo::TextAt(block.data(), 1), "ID1");
  // Texts lie in the block as CP949, so Hangul has to be converted back before it is compared with
  // the UTF-8 literal.
  EXPECT_EQ(text::Cp949ToUtf8(devinfo::TextAt(block.data(), 2)), "모델");
  EXPECT_EQ(devinfo::TextAt(block.data(), 3), "");
  EXPECT_EQ(devinfo::TextAt(block.data(), 4), "QN-700");
  EXPECT_EQ(devinfo::TextAt(block.data(), 9), "P8RR");
  // The memory kind is a single byte here. Slots do not lie in numeric order: slot 9 starts at
  // 3124 and slot 8 follows 260 bytes later, at 3384.
  EXPECT_EQ(block[2340], 2);
  EXPECT_EQ(block[3124], 'P');  // the tag's offset
  EXPECT_EQ(block[3384], 'B');  // the build's offset
}

// Most cases spoil one spot of a valid file, so a refusal can be put down to that spot. The
// offsets follow the layout: version at byte 4, entry count at 6, and the first entry from byte
// 16, with its slot number there and its length at 18.
TEST(DevInfoFile, RefusesBrokenFiles) {
  devinfo::DevInfo good;
  good.family = 4096;
  good.memory_kind = 1;
  good.texts = {{1, "abc"}, {9, "P8RC"}};
  const std::string bytes = *devinfo::Serialize(good);

  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string bad_magic = bytes;
  bad_magic[0] = 'X';
  std::string bad_version = bytes;
  bad_version[4] = 2;
  std::string bad_slot = bytes;
  bad_slot[16] = 10;
  std::string long_len = bytes;
  long_len[18] = 100;  // longer than what follows
  std::string huge_count = bytes;
  huge_count[6] = 33;
  const Case cases[] = {
      {"empty", ""},
      {"short header", bytes.substr(0, 10)},
      {"bad magic", bad_magic},
      {"bad version", bad_version},
      {"unknown slot", bad_slot},
      {"text cut short", long_len},
      {"too many entries", huge_count},
      {"entry cut short", bytes.substr(0, bytes.size() - 2)},
      {"trailing bytes", bytes + "x"},
      {"too large", bytes + std::string(devinfo::kMaxFileSize, 'x')},
  };
  // A refusal must also leave a reason in the error text, which is what a caller can log.
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(devinfo::Parse(c.bytes, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
  // A text must leave its slot room for the terminator.
  devinfo::DevInfo over = good;
  over.texts[2] = std::string(260, 'x');
  EXPECT_FALSE(devinfo::Serialize(over));
  over.texts[2] = std::string(259, 'x');
  EXPECT_TRUE(devinfo::Serialize(over));
  // Slot 1 is 780 bytes wide against 260 for slot 2, so its longest text is 779 bytes. With both
  // texts at their limits, reading back 779 and 259 shows that neither runs into its neighbour or
  // loses its end.
  over.texts[1] = std::string(779, 'y');
  const auto parsed = devinfo::Parse(*devinfo::Serialize(over), nullptr);
  ASSERT_TRUE(parsed);
  std::vector<uint8_t> block(devinfo::kBlockSize);
  devinfo::FillBlock(*parsed, block.data());
  EXPECT_EQ(devinfo::TextAt(block.data(), 1).size(), 779u);
  EXPECT_EQ(devinfo::TextAt(block.data(), 2).size(), 259u);
}

TEST(DevInfoFile, TextsAreBoundedByTheirSlot) {
  // With no zero byte to stop at, TextAt has to stop at the slot's width: 780 bytes for slot 1,
  // 260 for slots 4 and 9. Slot 0 does not exist and reads as empty.
  std::vector<uint8_t> block(devinfo::kBlockSize, 'z');  // no terminator anywhere
  EXPECT_EQ(devinfo::TextAt(block.data(), 9).size(), 260u);
  EXPECT_EQ(devinfo::TextAt(block.data(), 1).size(), 780u);
  EXPECT_EQ(devinfo::TextAt(block.data(), 4).size(), 260u);  // the last slot ends inside the block
  EXPECT_EQ(devinfo::TextAt(block.data(), 0), "");
}

// Only the card is temporary here. The provider itself is loaded from the program folder the tests
// run in.
class ProviderTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

// Follows GetFamilyCode through its states: -1 without a library or a session, 0 for a session
// without a device file, and otherwise the family in the file, here 4096. Closing the session
// brings back -1 while the library stays loaded.
TEST_F(ProviderTest, SessionsAnswerFromTheDeviceFile) {
  ASSERT_TRUE(devinfo::WriteDevInfoFile(dir_ / "card/Velor3D/devinfo.bin", 4096, 1, {{9, "P8RC"}, {3, "OEM"}}));
  const std::string card = (dir_ / "card").string();
  CDeviceLibrary lib;
  EXPECT_EQ(lib.GetFamilyCode(), -1);  // nothing loaded
  ASSERT_EQ(lib.Load(), 1);
  EXPECT_EQ(lib.GetFamilyCode(), -1);  // no session
  // The folder, named in another case, and the file itself.
  for (const std::string& path : {(dir_ / "card/velor3d").string(), (dir_ / "card/VELOR3D/DEVINFO.BIN").string()}) {
    SCOPED_TRACE(path);
    ASSERT_EQ(lib.OpenSession(path, card), 1);
    EXPECT_EQ(lib.GetFamilyCode(), 4096);
    std::vector<uint8_t> block(CDeviceLibrary::kBlockSize);
    EXPECT_NE(lib.ReadDeviceText(block.data(), 4096), -1);
    EXPECT_EQ(devinfo::TextAt(block.data(), 9), "P8RC");
    // The caller names the family it expects. The file says 4096, so asking for 256 fails, and the
    // log names the family asked for.
    EXPECT_EQ(lib.ReadDeviceText(block.data(), 256), -1);  // another family
    EXPECT_NE(lib.GetLogText().find("family 256"), std::string::npos) << lib.GetLogText();
    lib.CloseSession();
    EXPECT_EQ(lib.GetFamilyCode(), -1);
  }
  // A folder without a device file opens, has no family and cannot be read.
  ASSERT_EQ(lib.OpenSession((dir_ / "card/v3ds").string(), card), 1);
  EXPECT_EQ(lib.GetFamilyCode(), 0);
  std::vector<uint8_t> block(CDeviceLibrary::kBlockSize);
  EXPECT_EQ(lib.ReadDeviceText(block.data(), 256), -1);
  EXPECT_NE(lib.GetLogText().find("no device file"), std::string::npos);
  // An empty path opens no session, unlike a folder that merely lacks a device file.
  EXPECT_EQ(lib.OpenSession("", card), 0);
  EXPECT_EQ(lib.Unload(), 1);
  EXPECT_EQ(lib.Unload(), 0);
}

TEST_F(ProviderTest, BrokenFileIsReportedInTheLogText) {
  dir_.Write("card/v3ds/devinfo.bin", "VDIB garbage");
  const std::string card = (dir_ / "card").string();
  CDeviceLibrary lib;
  ASSERT_EQ(lib.Load(), 1);
  // A broken file does not keep the session from opening. The failure shows when the texts are
  // read, and the log then names the file.
  ASSERT_EQ(lib.OpenSession((dir_ / "card/v3ds").string(), card), 1);
  std::vector<uint8_t> block(CDeviceLibrary::kBlockSize);
  EXPECT_EQ(lib.ReadDeviceText(block.data(), 256), -1);
  EXPECT_NE(lib.GetLogText().find("devinfo.bin"), std::string::npos);
}

// A card is found whatever name it is mounted under: the path reaches the
// provider byte for byte.
TEST_F(ProviderTest, PathsOutsideTheCodePageRoundTrip) {
  CDeviceLibrary lib;
  ASSERT_EQ(lib.Load(), 1);
  for (const char* mount : {"josé", "사진 😀", "Ünïcode"}) {
    SCOPED_TRACE(mount);
    const fs::path folder = dir_ / "media" / mount / "CARD/velor3d";
    // Converting such a path to CP949 and back would lose letters like "é" or the emoji, and the
    // device file would not be found. Family 256 therefore shows that the path arrived whole, and
    // the log must carry the name unchanged too.
    ASSERT_TRUE(devinfo::WriteDevInfoFile(folder / "devinfo.bin", 256, 1, {{9, "P8RR"}}));
    ASSERT_EQ(lib.OpenSession(folder.string(), folder.parent_path().string()), 1);
    EXPECT_EQ(lib.GetFamilyCode(), 256) << lib.GetLogText();
    EXPECT_NE(lib.GetLogText().find(mount), std::string::npos) << lib.GetLogText();
    lib.CloseSession();
  }
}

// What lies on a card in the place of the device file is not trusted: a
// FIFO must not hang the card search, a device or a huge file must not be
// read whole.
TEST_F(ProviderTest, OnlyABoundedRegularFileIsRead) {
  const fs::path folder = dir_ / "card/velor3d";
  fs::create_directories(folder);
  // Each case puts something else in the place of devinfo.bin and names the words the log must
  // hold. Opening a FIFO without a writer blocks, and /dev/zero never ends, so both have to be
  // refused before any read.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* log;
  } cases[] = {
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
      {"link to a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "not a regular file"},
      {"folder", [](const fs::path& p) { fs::create_directories(p / "devinfo.bin"); }, "not a regular file"},
      {"huge sparse file",
       [](const fs::path& p) {
         { std::ofstream(p, std::ios::binary); }
         // Growing an empty file leaves it sparse, so 1.5 GiB of length takes up next to no disk
         // space.
         fs::resize_file(p, 1536ull * 1024 * 1024);
       },
       "too large"},
      {"one byte over", [](const fs::path& p) { std::ofstream(p, std::ios::binary) << std::string(devinfo::kMaxFileSize + 1, 'V'); },
       "too large"},
  };
  CDeviceLibrary lib;
  ASSERT_EQ(lib.Load(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = folder / "devinfo.bin";
    // The folder case leaves a directory with content behind, which a plain remove would refuse to
    // delete. For the link, remove_all deletes the link and not its target.
    fs::remove_all(file);
    c.make(file);
    ASSERT_EQ(lib.OpenSession(folder.string(), folder.parent_path().string()), 1);
    // To the caller a refused file looks like a missing one: the session opens with family 0, and
    // only the log tells them apart.
    EXPECT_EQ(lib.GetFamilyCode(), 0);
    std::vector<uint8_t> block(CDeviceLibrary::kBlockSize);
    EXPECT_EQ(lib.ReadDeviceText(block.data(), 256), -1);
    EXPECT_NE(lib.GetLogText().find(c.log), std::string::npos) << lib.GetLogText();
    lib.CloseSession();
  }
}

TEST_F(ProviderTest, MissingLibraryOrEntryPoint) {
  // Kept from before the override, since the link below needs the folder where the libraries
  // really are.
  const fs::path real = platform::ProgramFolder();
  platform::SetProgramFolderForTesting(dir_.path());
  CDeviceLibrary lib;
  EXPECT_EQ(lib.Load(), 0);
  // A library of that name without the entry points.
  fs::create_symlink(real / "libScrambit.so", dir_ / devinfo::kProviderFile);
  // This time a library is found and can be opened, but the provider's functions are not in it.
  // Load must report failure and leave the object unloaded.
  EXPECT_EQ(lib.Load(), 0);
  EXPECT_FALSE(lib.IsLoaded());
  // The override outlasts this test, so without the reset later tests in the same process would
  // look for their libraries in a deleted folder.
  platform::SetProgramFolderForTesting(std::nullopt);
}

}  // namespace
}  // namespace velor
