/*
 * Checks that version numbers and texts stored in an ELF note read back correctly, and that a file
 * without a usable note gives an empty optional. Built binaries come first, then hand-made 32-bit
 * files that are either well formed or spoiled in one way, then cut and overwritten copies of a
 * built library. Made-up files are written to a TempDir and passed to ReadFileVersionInfo by path,
 * so the reader opens a real file in each test.
 */
#include "common/platform/version_info.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>

#include "common/platform/tests/probe_util.h"
#include "tests/support/elf_note.h"
#include "tests/support/temp_dir.h"

namespace velor::platform {
namespace {

using velor::testing::ReadAll;
using velor::testing::TempDir;

std::filesystem::path Write(const TempDir& dir, const std::string& name, const std::string& bytes) {
  return dir.Write(name, bytes);
}

TEST(VersionInfoTest, BuiltBinariesReadBackTheirNumbersAndTexts) {
  const auto lib = ReadFileVersionInfo(VERSION_NOTE_LIB);
  ASSERT_TRUE(lib);
  EXPECT_EQ(lib->file_version, (std::array<uint16_t, 4>{1, 2, 3, 65535}));
  EXPECT_EQ(lib->product_version, (std::array<uint16_t, 4>{4, 5, 0, 0}));
  // Two 16-bit parts share a word, the earlier one in the high half: 1 and 2 give 0x00010002, 3
  // and 65535 give 0x0003FFFF.
  EXPECT_EQ(lib->FileVersionMS(), 0x00010002u);
  EXPECT_EQ(lib->FileVersionLS(), 0x0003FFFFu);
  EXPECT_EQ(lib->String("FileVersion"), "1, 2, 3, 65535");
  EXPECT_EQ(lib->String("ProductVersion"), "4, 5, 0, 0");
  EXPECT_EQ(lib->String("FileDescription"), "버전 시험 라이브러리");
  EXPECT_EQ(lib->String("ProductName"), "Velor Test");
  EXPECT_EQ(lib->String("CompanyName"), "Velor");
  EXPECT_EQ(lib->String("Comments"), "");
  EXPECT_EQ(FormatVersion(lib->file_version, "."), "1.2.3.65535");

  // A program of the suite with the project's version.
  const auto regsvr = ReadFileVersionInfo(REGSVR_PROGRAM);
  ASSERT_TRUE(regsvr);
  // With no separator given, FormatVersion has to produce the very text stored as FileVersion, so
  // its default and the stored text must change together.
  EXPECT_EQ(FormatVersion(regsvr->file_version), regsvr->String("FileVersion"));
  EXPECT_EQ(regsvr->String("FileDescription"), "Velor library registration");
}

TEST(VersionInfoTest, FilesWithoutTheNoteReadAsNoVersion) {
  TempDir dir;
  const std::vector<std::filesystem::path> files = {
      PLATFORM_PROBE,  // an ELF program built without the note
      Write(dir, "empty", ""),
      Write(dir, "text.txt", "1, 0, 0, 8\n"),
      Write(dir, "magic-only", "\x7f" "ELF"),
      dir.path(),
      "/dev/null",
      dir / "missing.so",
  };
  for (const auto& f : files) EXPECT_EQ(ReadFileVersionInfo(f), std::nullopt) << f;
}

using velor::testing::Elf32WithNote;
constexpr auto Payload = velor::testing::VersionPayload;

TEST(VersionInfoTest, HandMadeNotesAreReadOrRefused) {
  TempDir dir;
  // The literals are split after each \0 because an octal escape takes in the digits that follow:
  // \0 and 1 written together would become the single character \01.
  static constexpr char kTexts[] = "FileVersion\0" "1, 0, 0, 8\0" "ProductName\0" "X";
  // The size is passed because a string built from the bare pointer would stop at the first NUL
  // and hold just "FileVersion".
  const std::string good_texts(kTexts, sizeof kTexts);  // with the last NUL
  struct Case {
    std::string name;
    std::string file;
    bool readable;
  };
  const std::vector<Case> cases = {
      {"arm32", Elf32WithNote(Payload({1, 0, 0, 8, 1, 0, 0, 8}, good_texts)), true},
      {"no texts", Elf32WithNote(Payload({1, 0, 0, 8, 1, 0, 0, 8}, "")), true},
      {"other type", Elf32WithNote(Payload({1, 0, 0, 8, 1, 0, 0, 8}, good_texts), 1), false},
      {"short payload", Elf32WithNote(std::string(10, '\1')), false},
      {"unterminated text", Elf32WithNote(Payload({1, 0, 0, 8, 1, 0, 0, 8}, "FileVersion\0" "1, 0")), false},
      {"key without value", Elf32WithNote(Payload({1, 0, 0, 8, 1, 0, 0, 8}, std::string("Key\0", 4))), false},
  };
  for (const auto& c : cases) {
    const auto info = ReadFileVersionInfo(Write(dir, c.name, c.file));
    EXPECT_EQ(info.has_value(), c.readable) << c.name;
    if (info && c.name == "arm32") {
      EXPECT_EQ(info->file_version, (std::array<uint16_t, 4>{1, 0, 0, 8}));
      EXPECT_EQ(info->String("FileVersion"), "1, 0, 0, 8");
      EXPECT_EQ(info->String("ProductName"), "X");
    }
  }
}

// Truncated and damaged copies of a real library: every result is either
// nothing or the true version, never a crash or a read outside the file.
TEST(VersionInfoTest, TruncatedAndDamagedFilesAreSafe) {
  TempDir dir;
  const std::string bytes = ReadAll(VERSION_NOTE_LIB);
  const auto truth = ReadFileVersionInfo(VERSION_NOTE_LIB);
  ASSERT_TRUE(truth);
  const size_t step = std::max<size_t>(1, bytes.size() / 300);
  // About 300 cuts whatever the size: 16000 bytes give a step of 53 and 302 lengths, from 0 up.
  // The max keeps the step at 1 for a file under 300 bytes, where 0 would loop forever.
  for (size_t len = 0; len < bytes.size(); len += step) {
    const auto info = ReadFileVersionInfo(Write(dir, "cut", bytes.substr(0, len)));
    if (info) {
      EXPECT_EQ(info->file_version, truth->file_version) << len;
    }
  }
  // Damage the headers and the note area with hostile values.
  std::mt19937 rng(7);
  const uint32_t hostile[] = {0, 1, 3, 0x7FFFFFFF, 0xFFFFFFFF, 0xFFFFFFF0, static_cast<uint32_t>(bytes.size())};
  const size_t note_at = bytes.find("Velor");
  ASSERT_NE(note_at, std::string::npos);
  std::vector<size_t> places;
  for (size_t i = 0; i < 64; i += 4) places.push_back(i);  // ELF header
  // A note's name follows three 4-byte words (name size, data size and type), so starting 12 bytes
  // before the name overwrites those too.
  for (size_t i = note_at - 12; i < note_at + 40; i += 4) places.push_back(i);
  // The fixed seed picks the same 60 places on each run for the same library. Taking the remainder
  // by size - 4 keeps the four copied bytes inside the string.
  for (int i = 0; i < 60; ++i) places.push_back(rng() % (bytes.size() - 4));
  for (size_t at : places) {
    for (uint32_t v : hostile) {
      std::string damaged = bytes;
      std::memcpy(damaged.data() + at, &v, 4);
      const auto info = ReadFileVersionInfo(Write(dir, "damaged", damaged));
      (void)info;  // any answer but a crash or an out-of-bounds read
    }
  }
}

}  // namespace
}  // namespace velor::platform
