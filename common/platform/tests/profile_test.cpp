#include "common/platform/profile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "common/platform/text.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace velor::platform::profile {
namespace {

std::string Utf16File(const std::string& utf8) { return "\xFF\xFE" + text::Utf8ToUtf16LeBytes(utf8); }

TEST(Profile, ReadsAHandWrittenUtf16FileWithOddCaseBlanksAndQuotes) {
  testing::TempDir dir;
  const auto f = dir.Write("a.ini", Utf16File(
      "[File Download]\r\n"
      "  DefaultDownloadFolder =  \"/home/u/받은 파일\"  \r\n"
      "Other='x'\r\n"
      "Empty=\r\n"
      "[file download]\r\n"
      "DefaultDownloadFolder=second section loses\r\n"
      "[POSITION]\r\nUPGRADE_1_X= 120 \r\n"));
  EXPECT_EQ(GetString(f, "FILE DOWNLOAD", "defaultdownloadfolder", "-"), "/home/u/받은 파일");
  EXPECT_EQ(GetString(f, "file download", "OTHER", "-"), "x");
  EXPECT_EQ(GetString(f, "file download", "Empty", "-"), "");
  EXPECT_EQ(GetString(f, "file download", "Missing", "-"), "-");
  EXPECT_EQ(GetString(f, "Nope", "x", "dflt"), "dflt");
  EXPECT_EQ(GetInt(f, "position", "upgrade_1_x", -1), 120);
  EXPECT_EQ(GetInt(f, "position", "upgrade_1_y", -1), -1);
  // The caller's buffer of 5 units holds 4 characters.
  EXPECT_EQ(GetString(f, "FILE DOWNLOAD", "DefaultDownloadFolder", "", 5), "/hom");
}

TEST(Profile, ReadsAFileWithoutBomAsCp949) {
  testing::TempDir dir;
  const auto f = dir.Write("a.ini", text::Utf8ToCp949("[섹션]\nKey=값\n"));
  EXPECT_EQ(GetString(f, "섹션", "key", ""), "값");
}

TEST(Profile, WritesTouchOnlyTheirKeyAndKeepTheEncoding) {
  testing::TempDir dir;
  const std::string before =
      "[A]\r\nk1=v1\r\nk2=v2\r\n\r\n[B]\r\n; note\r\nb1=x\r\n[C]\r\n";
  const auto f = dir.Write("a.ini", Utf16File(before));
  ASSERT_TRUE(WriteString(f, "a", "K2", "new"));   // replaced in place, key spelling kept from caller
  ASSERT_TRUE(WriteString(f, "A", "k3", "3"));     // after the last key, before the blank line
  ASSERT_TRUE(WriteString(f, "B", "b1", std::nullopt));  // deleted
  ASSERT_TRUE(WriteString(f, "D", "d", "한글"));    // new section at the end
  ASSERT_TRUE(WriteString(f, "C", std::nullopt, std::nullopt));  // section deleted
  EXPECT_EQ(dir.Read("a.ini"),
            Utf16File("[A]\r\nk1=v1\r\nK2=new\r\nk3=3\r\n\r\n[B]\r\n; note\r\n[D]\r\nd=한글\r\n"));
}

// A write that leaves the bytes as they are does not replace the file (the
// programs store their settings at every start, and each replacement waits
// for the disk); one that changes a byte does.
TEST(Profile, AWriteThatChangesNothingLeavesTheFile) {
  struct Case {
    const char* name;
    std::function<bool(const fs::path&)> write;
    bool replaced;
  };
  const Case cases[] = {
      {"the same value", [](const fs::path& f) { return WriteString(f, "a", "k1", "v1"); }, false},
      {"the same section", [](const fs::path& f) { return WriteSection(f, "B", std::vector<std::string>{"b1=x"}); },
       false},
      {"another value", [](const fs::path& f) { return WriteString(f, "A", "k1", "v2"); }, true},
      {"the key spelt otherwise", [](const fs::path& f) { return WriteString(f, "A", "K1", "v1"); }, true},
      {"a new key", [](const fs::path& f) { return WriteString(f, "B", "b2", "y"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string before = "[A]\r\nk1=v1\r\n[B]\r\nb1=x\r\n";
    const auto f = dir.Write("a.ini", before);
    struct stat was {}, is {};
    ASSERT_EQ(::stat(f.c_str(), &was), 0);
    ASSERT_TRUE(c.write(f));
    ASSERT_EQ(::stat(f.c_str(), &is), 0);
    EXPECT_EQ(is.st_ino != was.st_ino, c.replaced);
    if (!c.replaced) EXPECT_EQ(dir.Read("a.ini"), before);
  }
}

// Lines a write does not touch keep their bytes, whatever they hold: an
// unpaired UTF-16 surrogate, bytes that are not CP949, a bare LF, a last line
// without a line end.
TEST(Profile, UntouchedLinesKeepTheirBytes) {
  const std::string lone = std::string("\xFF\xFE") + text::Utf8ToUtf16LeBytes("[A]\r\nname=x") +
                           std::string("\x00\xD8", 2) + text::Utf8ToUtf16LeBytes("y\r\n[B]\r\nk=1\r\n");
  struct Case {
    const char* name;
    std::string before;
    std::string after;  // after writing k=2 in [B] and new=3 in [C]
  };
  const Case cases[] = {
      {"unpaired surrogate", lone,
       std::string("\xFF\xFE") + text::Utf8ToUtf16LeBytes("[A]\r\nname=x") + std::string("\x00\xD8", 2) +
           text::Utf8ToUtf16LeBytes("y\r\n[B]\r\nk=2\r\n[C]\r\nnew=3\r\n")},
      {"not CP949", "[A]\r\nname=\x80\xFF\xC8\r\n[B]\r\nk=1\r\n",
       "[A]\r\nname=\x80\xFF\xC8\r\n[B]\r\nk=2\r\n[C]\r\nnew=3\r\n"},
      {"bare LF and no last line end", "[A]\nname=x\n[B]\r\nk=1\r\nlast=z",
       "[A]\nname=x\n[B]\r\nk=2\r\nlast=z\r\n[C]\r\nnew=3\r\n"},
      {"UTF-8 with BOM", "\xEF\xBB\xBF[A]\r\nname=\xED\xA0\x80\r\n[B]\r\nk=1\r\n",
       "\xEF\xBB\xBF[A]\r\nname=\xED\xA0\x80\r\n[B]\r\nk=2\r\n[C]\r\nnew=3\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const auto f = dir.Write("a.ini", c.before);
    ASSERT_TRUE(WriteString(f, "B", "k", "2"));
    ASSERT_TRUE(WriteString(f, "C", "new", "3"));
    EXPECT_TRUE(dir.Read("a.ini") == c.after);
    EXPECT_EQ(GetString(f, "B", "k", ""), "2");
  }
}

// A UTF-16 file whose write was cut off after an odd byte: new lines still
// begin on a unit boundary and read back, the values before the damage keep
// reading as they did, and the damaged byte stays where it was, the last.
TEST(Profile, Utf16FileWithAnOddByteCountTakesNewLines) {
  const struct {
    const char* name;
    std::string before;
  } cases[] = {
      {"odd byte after a line end", Utf16File("[A]\r\na=1\r\n[B]\r\nk=1\r\n") + "\x41"},
      {"odd byte after the last value", Utf16File("[A]\r\na=1\r\n[B]\r\nk=1\r\nlast=z") + "\x0D"},
      {"half a line end", Utf16File("[A]\r\na=1\r\n[B]\r\nk=1\r\nlast=z\r") + "\x0A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const auto f = dir.Write("a.ini", c.before);
    const bool has_last = c.before.find(text::Utf8ToUtf16LeBytes("last")) != std::string::npos;
    ASSERT_TRUE(WriteString(f, "B", "k", "2"));
    ASSERT_TRUE(WriteString(f, "B", "added", "x"));
    ASSERT_TRUE(WriteString(f, "C", "new", "3"));
    ASSERT_TRUE(WriteSection(f, "D", std::vector<std::string>{"d=4"}));
    EXPECT_EQ(GetString(f, "A", "a", "?"), "1");
    EXPECT_EQ(GetString(f, "B", "k", "?"), "2");
    EXPECT_EQ(GetString(f, "B", "added", "?"), "x");
    EXPECT_EQ(GetString(f, "C", "new", "?"), "3");
    EXPECT_EQ(GetString(f, "D", "d", "?"), "4");
    if (has_last) {
      EXPECT_EQ(GetString(f, "B", "last", "?"), "z");
    }
    EXPECT_EQ(GetSectionNames(f), (std::vector<std::string>{"A", "B", "C", "D"}));
    const std::string after = dir.Read("a.ini");
    ASSERT_EQ(after.size() % 2, 1u);
    EXPECT_EQ(after.back(), c.before.back());
    EXPECT_TRUE(after.starts_with(Utf16File("[A]\r\na=1\r\n[B]\r\n")));
  }
}

// A settings file that is no regular file of a sane size reads as missing at
// once (no hang on a FIFO, no gigabyte from a device), and a write leaves it
// as it is and says so.
TEST(Profile, FilesThatAreNoSettingsAreNeitherReadNorReplaced) {
  testing::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo.ini").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero.ini");
  std::filesystem::create_directories(dir / "folder.ini");
  dir.Write("huge.ini", "[A]\r\na=1\r\n" + std::string(8u << 20, ';'));
  for (const char* name : {"fifo.ini", "zero.ini", "folder.ini", "huge.ini"}) {
    SCOPED_TRACE(name);
    const auto f = dir / name;
    const auto before = std::filesystem::symlink_status(f).type();
    const auto size = std::filesystem::is_regular_file(f) ? std::filesystem::file_size(f) : 0;
    EXPECT_EQ(GetString(f, "A", "a", "default"), "default");
    EXPECT_EQ(GetInt(f, "A", "a", 7), 7);
    EXPECT_TRUE(GetSectionNames(f).empty());
    EXPECT_FALSE(WriteString(f, "A", "b", "2"));
    EXPECT_FALSE(WriteSection(f, "A", std::vector<std::string>{"b=2"}));
    EXPECT_EQ(std::filesystem::symlink_status(f).type(), before);
    if (size) {
      EXPECT_EQ(std::filesystem::file_size(f), size);
    }
  }
  // A missing file is created by a write, as before.
  EXPECT_TRUE(WriteString(dir / "new.ini", "A", "a", "1"));
  EXPECT_EQ(GetString(dir / "new.ini", "A", "a", ""), "1");
}

TEST(Profile, WriteSectionEmptiesOrDeletesASection) {
  testing::TempDir dir;
  const auto f = dir.Write("a.ini", "[X]\r\na=1\r\nb=2\r\n[Product]\r\nMyProdcut_0=a\r\nProductCount=1\r\n[Y]\r\nc=3\r\n");
  ASSERT_TRUE(WriteSection(f, "product", std::vector<std::string>{}));
  EXPECT_EQ(dir.Read("a.ini"), "[X]\r\na=1\r\nb=2\r\n[Product]\r\n[Y]\r\nc=3\r\n");
  ASSERT_TRUE(WriteSection(f, "X", std::vector<std::string>{"z=9"}));
  ASSERT_TRUE(WriteSection(f, "Y", std::nullopt));
  EXPECT_EQ(dir.Read("a.ini"), "[X]\r\nz=9\r\n[Product]\r\n");
  EXPECT_EQ(GetKeys(f, "x"), std::vector<std::string>{"z"});
  EXPECT_EQ(GetSectionNames(f), (std::vector<std::string>{"X", "Product"}));
}

TEST(Profile, NewFilesArePrivate) {
  testing::TempDir dir;
  const auto f = dir / "new.ini";
  ASSERT_TRUE(WriteString(f, "S", "PW", "secret"));
  EXPECT_EQ(std::filesystem::status(f).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

pid_t Spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

int WaitExit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Profile, TwoProcessesWritingDifferentKeysLoseNothing) {
  testing::TempDir dir;
  const auto f = dir.Write("s.ini", Utf16File("[S]\r\n"));
  const pid_t a = Spawn({PROFILE_WRITER, f.string(), "S", "a", "1000"});
  const pid_t b = Spawn({PROFILE_WRITER, f.string(), "S", "b", "1000"});
  EXPECT_EQ(WaitExit(a), 0);
  EXPECT_EQ(WaitExit(b), 0);
  const auto keys = GetKeys(f, "S");
  EXPECT_EQ(keys.size(), 2000u);
  for (int i = 0; i < 1000; i += 97) {
    EXPECT_EQ(GetString(f, "S", "a" + std::to_string(i), ""), std::to_string(i));
    EXPECT_EQ(GetString(f, "S", "b" + std::to_string(i), ""), std::to_string(i));
  }
}

TEST(Profile, AWriterKilledMidWriteLeavesTheFileWhole) {
  testing::TempDir dir;
  const auto f = dir.Write("s.ini", Utf16File("[Keep]\r\nk=v\r\n[S]\r\nbig=start\r\n"));
  for (int round = 0; round < 5; ++round) {
    const pid_t w = Spawn({PROFILE_WRITER, f.string(), "S", "big", "loop"});
    std::this_thread::sleep_for(std::chrono::milliseconds(40 + round * 17));
    kill(w, SIGKILL);
    WaitExit(w);
    const std::string bytes = dir.Read("s.ini");
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(GetString(f, "Keep", "k", ""), "v");
    const std::string big = GetString(f, "S", "big", "");
    EXPECT_TRUE(big == "start" || (big.size() >= 20000 && big.find_first_not_of(big[0]) == std::string::npos))
        << big.size();
  }
  // What killed writers left (a temporary file may hold the password) is
  // gone after the next write that succeeds; nothing accumulates.
  dir.Write(".s.ini.123456.tmp", Utf16File("[S]\r\nPW=secret\r\n"));
  ASSERT_TRUE(WriteString(f, "S", "PW", "new"));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"s.ini"});
}

}  // namespace
}  // namespace velor::platform::profile
