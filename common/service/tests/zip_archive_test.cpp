// The archive kit on real ZIP files built with libzip.
#include "common/service/ZipArchive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <random>
#include <set>

#include "common/platform/clock.h"
#include "common/platform/text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"

namespace velor {
namespace {

using testing::BuildZip;
using testing::TempDir;
using testing::ZipEntry;

// A fixed seed gives the same bytes on every run, so a failure can be repeated. Random bytes
// hardly compress, which keeps a deflated entry about as long as its input.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// A file that cannot be opened reads as an empty string, so a test that expects an empty file must
// also check that it exists.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Names are relative to the root and include folders and links. The iterator does not descend into
// linked folders, so the listing stays within the root. Being a set, it compares equal whatever
// order the file system returns.
std::set<std::string> Listing(const fs::path& root) {
  std::set<std::string> names;
  for (auto& e : fs::recursive_directory_iterator(root))
    names.insert(fs::relative(e.path(), root).string());
  return names;
}

// Extracts every entry the way the install job does; returns the first code
// other than ok, or ok.
int ExtractAll(CZipArchive& zip, const fs::path& folder) {
  for (uint64_t i = 0; i < zip.GetCount(); ++i) {
    uint32_t err = 0;
    const int rc = zip.ExtractFile(i, &folder, err, true, nullptr, 65536);
    // Compared with the archive's own ok code and not with 3001, because an archive may be opened
    // with other codes.
    if (rc != zip.Codes().ok) return rc;
  }
  return zip.Codes().ok;
}

TEST(ZipArchive, ExtractsEveryEntryByteIdentical) {
  TempDir dir;
  // Three full blocks of 65536 bytes and a rest of 17, 196625 bytes in all, so both the block loop
  // and a short last block are exercised.
  const std::string big = RandomBytes(3 * 65536 + 17, 1);
  // This name goes into the archive as CP949 bytes while the other Korean name is UTF-8; both must
  // arrive on disk under their UTF-8 names.
  const std::string cp949_name = text::Utf8ToCp949("지도/전국_1403.dat");
  const std::vector<ZipEntry> entries = {
      {"mapdata/", "", 0, false},
      {"mapdata/region/road.bin", big, 0, false},
      {"mapdata/stored.txt", "stored, not deflated", 0, true},
      {"안내/음성.wav", "voice", 0, false},
      {cp949_name, "cp949 named", 0, false},
      {"empty.dat", "", 0, false},
      {"app\\setup.ini", "backslash separated", 0, false},
  };
  ASSERT_TRUE(BuildZip(dir / "pkg.zip", entries));

  CZipArchive zip;
  ASSERT_EQ(zip.Open(dir / "pkg.zip"), CZipArchive::OpenResult::kOk);
  ASSERT_EQ(zip.GetCount(), entries.size());
  const fs::path out = dir / "out";
  uint64_t reported = 0;
  int calls_for_empty = 0;
  for (uint64_t i = 0; i < zip.GetCount(); ++i) {
    const auto info = zip.GetFileInfo(i);
    ASSERT_TRUE(info);
    uint32_t err = 0;
    const int rc = zip.ExtractFile(i, &out, err, true, nullptr, 65536,
                                   [&](uint64_t size, uint64_t written) {
                                     EXPECT_EQ(size, info->size);
                                     if (info->size == 0) ++calls_for_empty;
                                     // The second argument is the amount written since the
                                     // previous call, not a running total, so adding it up over
                                     // all entries must give the sum of their sizes.
                                     reported += written;
                                     return true;
                                   });
    ASSERT_EQ(rc, 3001) << info->name << " " << zip.m_strErrorText;
  }
  // The folder and the empty file both have size 0 and produce no progress call, so a caller
  // cannot count finished entries by its callbacks.
  EXPECT_EQ(calls_for_empty, 0);
  // The literals are the lengths of the four short texts; with the 196625 random bytes the sum is
  // 196680.
  EXPECT_EQ(reported, big.size() + 20 + 5 + 11 + 19);
  EXPECT_TRUE(fs::is_directory(out / "mapdata"));
  EXPECT_EQ(ReadAll(out / "mapdata/region/road.bin"), big);
  EXPECT_EQ(ReadAll(out / "mapdata/stored.txt"), "stored, not deflated");
  EXPECT_EQ(ReadAll(out / "안내/음성.wav"), "voice");
  EXPECT_EQ(ReadAll(out / "지도/전국_1403.dat"), "cp949 named");
  EXPECT_TRUE(fs::exists(out / "empty.dat"));
  EXPECT_EQ(fs::file_size(out / "empty.dat"), 0u);
  EXPECT_EQ(ReadAll(out / "app/setup.ini"), "backslash separated");
}

TEST(ZipArchive, WithoutFullPathsOrWithANewNameTheTargetChanges) {
  TempDir dir;
  ASSERT_TRUE(BuildZip(dir / "p.zip", {{"deep/er/file.txt", "x", 0, false}}));
  CZipArchive zip;
  ASSERT_EQ(zip.Open(dir / "p.zip"), CZipArchive::OpenResult::kOk);
  uint32_t err = 0;
  const fs::path out = dir / "out";
  // With the fourth argument false the folders in the entry name are dropped, so
  // "deep/er/file.txt" lands directly in the target folder.
  EXPECT_EQ(zip.ExtractFile(0, &out, err, false, nullptr, 4096), 3001);
  EXPECT_EQ(ReadAll(out / "file.txt"), "x");
  const std::string renamed = "renamed.bin";
  // A new name replaces the whole path of the entry, not just its last part: "deep/er" is gone
  // although full paths are asked for.
  EXPECT_EQ(zip.ExtractFile(0, &out, err, true, &renamed, 4096), 3001);
  EXPECT_EQ(ReadAll(out / "renamed.bin"), "x");
  // A null target folder, here together with a block size of 0, gives an error code and does not
  // throw or crash.
  EXPECT_EQ(zip.ExtractFile(0, nullptr, err, true, nullptr, 0), 3044);
}

// Entries that would write outside the target folder, or create something
// other than files and folders, are refused and write nothing anywhere.
TEST(ZipArchive, HostileEntriesAreRefusedAndWriteNothing) {
  struct Case {
    const char* what;
    ZipEntry entry;
  };
  const Case cases[] = {
      {"parent", {"../x", "evil", 0, false}},
      {"absolute", {"/tmp/velor-zip-abs-x", "evil", 0, false}},
      {"backslash parent", {"a\\..\\..\\x", "evil", 0, false}},
      {"drive", {"C:\\x", "evil", 0, false}},
      {"symlink", {"link", "/etc/passwd", S_IFLNK | 0777, false}},
      {"fifo", {"pipe", "", S_IFIFO | 0644, false}},
      {"device", {"dev", "", S_IFCHR | 0644, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_TRUE(BuildZip(dir / "evil.zip", {c.entry}));
    // The target lies two levels down so that an escape stays visible: "../x" would become "a/x",
    // still inside the temporary folder and so in the listing.
    const fs::path out = dir / "a" / "out";
    fs::create_directories(out);
    // Taken after the archive and the target folders exist, so any difference later can only come
    // from the extraction.
    const auto before = Listing(dir.path());
    CZipArchive zip;
    // Opening succeeds even with such an entry; the refusal comes per entry, when it is extracted.
    ASSERT_EQ(zip.Open(dir / "evil.zip"), CZipArchive::OpenResult::kOk);
    uint32_t err = 0;
    EXPECT_EQ(zip.ExtractFile(0, &out, err, true, nullptr, 65536), 3044);
    EXPECT_EQ(err, 123u);
    EXPECT_FALSE(zip.m_strErrorText.empty());
    EXPECT_EQ(Listing(dir.path()), before);
    // The absolute path lies outside the temporary folder, where the listing cannot see it, so it
    // needs a check of its own.
    EXPECT_FALSE(fs::exists("/tmp/velor-zip-abs-x"));
  }
}

// A target that cannot come free is refused at once, without the wait a
// file held by another program gets; the waits go through the clock, which
// stands still here.
TEST(ZipArchive, WhatNoWaitCanMendIsNotRetried) {
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    int result;
  };
  const Case cases[] = {
      {"a file named \".\"", {{".", "x"}}, 3044},
      {"a file named \"sub/.\"", {{"sub/", ""}, {"sub/.", "x"}}, 3044},
      {"a file below a file", {{"f", "x"}, {"f/g", "y"}}, 3047},
      // A link on the way is never followed, wherever it leads: the name is
      // refused as one that leads out would be.
      {"a file below a dangling link", {{"gone/g", "y"}}, 3044},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_TRUE(BuildZip(dir / "p.zip", c.entries));
    const fs::path out = dir / "out";
    fs::create_directories(out);
    // The link points to a folder that does not exist. It is planted in all cases, but only the
    // last one has an entry whose path goes through it.
    fs::create_directory_symlink(out / "nowhere", out / "gone");
    ZipCodes codes;
    // A wait is allowed here on purpose: with a retry time of 0, the check that nothing slept
    // would prove nothing.
    codes.create_retry_ms = 5000;
    platform::ManualClock clock;
    platform::SetClockForTesting(&clock);
    CZipArchive zip(codes);
    ASSERT_EQ(zip.Open(dir / "p.zip"), CZipArchive::OpenResult::kOk);
    // The whole archive is extracted because some cases need an earlier entry to succeed first:
    // "f" has to be a file on disk before "f/g" can fail with 3047.
    EXPECT_EQ(ExtractAll(zip, out), c.result);
    // The clock is a local variable, so the global pointer to it has to be reset before the loop
    // body ends.
    platform::SetClockForTesting(nullptr);
    EXPECT_EQ(clock.SleptMs(), 0u);
    // Creating missing parent folders through the dangling link would have made its target appear.
    EXPECT_FALSE(fs::exists(out / "nowhere"));
  }
}

// The entry name itself is harmless here; what leads out is already on disk, so checking names
// alone would not catch it.
TEST(ZipArchive, ALinkInTheTargetFolderIsNotFollowedOut) {
  TempDir dir;
  ASSERT_TRUE(BuildZip(dir / "p.zip", {{"sub/file.txt", "x", 0, false}}));
  const fs::path out = dir / "out";
  const fs::path elsewhere = dir / "elsewhere";
  fs::create_directories(out);
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, out / "sub");
  CZipArchive zip;
  ASSERT_EQ(zip.Open(dir / "p.zip"), CZipArchive::OpenResult::kOk);
  uint32_t err = 0;
  EXPECT_EQ(zip.ExtractFile(0, &out, err, true, nullptr, 65536), 3044);
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

// The extraction keeps the folder of the last entry open and checks a folder
// when it moves into it: links planted in that folder, or in place of it,
// between two entries are not followed out either.
TEST(ZipArchive, LinksPlantedBetweenEntriesOfOneFolderAreNotFollowedOut) {
  struct Case {
    const char* what;
    // Runs between the two extractions and changes the disk while the archive object still holds
    // the folder open.
    std::function<void(const fs::path& out, const fs::path& elsewhere)> plant;
    int code;           // for the second entry, "sub/b.txt"
    const char* lands;  // where its bytes are then, below out
  };
  const Case cases[] = {
      {"a link at the name, leading out",
       [](const fs::path& out, const fs::path& elsewhere) { fs::create_symlink(elsewhere / "b.txt", out / "sub/b.txt"); },
       3044, nullptr},
      {"the folder replaced by a link out",
       [](const fs::path& out, const fs::path& elsewhere) {
         // The rename moves the folder that is held open, and a link takes its old name. Opening
         // "sub/b.txt" by path again would follow that link to the outside file; writing through
         // the open folder puts the bytes in "moved/b.txt".
         fs::rename(out / "sub", out / "moved");
         fs::create_directory_symlink(elsewhere, out / "sub");
       },
       3001, "moved/b.txt"},  // the folder that was checked, wherever it is now
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_TRUE(BuildZip(dir / "p.zip", {{"sub/a.txt", "a", 0, false}, {"sub/b.txt", "b", 0, false}}));
    const fs::path out = dir / "out";
    const fs::path elsewhere = dir / "elsewhere";
    // The outside file has the same name as the second entry, so a write that followed either link
    // would overwrite this text.
    dir.Write("elsewhere/b.txt", "outside");
    CZipArchive zip;
    ASSERT_EQ(zip.Open(dir / "p.zip"), CZipArchive::OpenResult::kOk);
    uint32_t err = 0;
    // This first entry makes the extraction check and open "sub". The same archive object must
    // serve the second entry, or there would be no kept folder to test.
    ASSERT_EQ(zip.ExtractFile(0, &out, err, true, nullptr, 65536), 3001);
    c.plant(out, elsewhere);
    EXPECT_EQ(zip.ExtractFile(1, &out, err, true, nullptr, 65536), c.code);
    EXPECT_EQ(ReadAll(elsewhere / "b.txt"), "outside");
    // The content check above shows an overwrite; this one shows any additional file left beside
    // it.
    EXPECT_EQ(Listing(elsewhere), std::set<std::string>{"b.txt"});
    if (c.lands) {
      EXPECT_EQ(ReadAll(out / c.lands), "b");
    }
  }
}

TEST(ZipArchive, AStopRemovesThePartialTargetAndSaysStopped) {
  TempDir dir;
  ASSERT_TRUE(BuildZip(dir / "p.zip", {{"big.bin", RandomBytes(200000, 2), 0, false}}));
  CZipArchive zip;
  ASSERT_EQ(zip.Open(dir / "p.zip"), CZipArchive::OpenResult::kOk);
  uint32_t err = 0;
  const fs::path out = dir / "out";
  int calls = 0;
  // The callback agrees once and refuses the second time. At 200000 bytes the entry is longer than
  // three blocks of 65536, so part of it is still unwritten when the stop comes.
  EXPECT_EQ(zip.ExtractFile(0, &out, err, true, nullptr, 65536,
                            [&](uint64_t, uint64_t) { return ++calls < 2; }),
            3014);
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(fs::exists(out / "big.bin"));
}

TEST(ZipArchive, ADamagedEntryFailsAndLeavesNoFile) {
  TempDir dir;
  const std::string payload(100000, 'A');
  // The entry is stored and not deflated, so its payload appears unchanged in the archive and can
  // be found by searching.
  ASSERT_TRUE(BuildZip(dir / "p.zip", {{"data.bin", payload, 0, true}}));
  // Flip one byte inside the stored data: the CRC no longer matches.
  std::string bytes = ReadAll(dir / "p.zip");
  // A run of 64 equal letters cannot be mistaken for a header or the entry name, so the first
  // match is the start of the payload.
  const size_t at = bytes.find(std::string(64, 'A'));
  ASSERT_NE(at, std::string::npos);
  bytes[at + 500] = 'B';
  // The temporary stream closes at the end of this statement, so the bytes are on disk before the
  // archive is opened. The length is unchanged, which keeps the archive's directory readable:
  // opening succeeds and only reading the data reveals the damage.
  std::ofstream(dir / "p.zip", std::ios::binary | std::ios::trunc) << bytes;

  CZipArchive zip;
  ASSERT_EQ(zip.Open(dir / "p.zip"), CZipArchive::OpenResult::kOk);
  uint32_t err = 0;
  const fs::path out = dir / "out";
  EXPECT_EQ(zip.ExtractFile(0, &out, err, true, nullptr, 65536), 3045);
  EXPECT_FALSE(zip.m_strErrorText.empty());
  EXPECT_FALSE(fs::exists(out / "data.bin"));
}

// The whole archive read through without writing anything: a byte changed
// in any entry's data, stored or deflated, and that entry is named; a sound
// archive of several entries (a folder, an empty file) passes; a stop
// between blocks says stopped.
TEST(ZipArchive, VerifyingReadsEveryEntryAndComparesItsChecksum) {
  const std::string stored(100000, 'S');
  const std::string deflated = RandomBytes(150000, 9);
  const std::vector<ZipEntry> entries = {{"maps/", "", 0, false},
                                         {"maps/empty.idx", "", 0, true},
                                         {"maps/stored.bin", stored, 0, true},
                                         {"maps/deflated.bin", deflated, 0, false}};
  struct Case {
    const char* name;
    // Works on the bytes in memory and must keep their number, since the offsets in the archive's
    // directory would no longer fit otherwise. It is empty for the sound case.
    std::function<void(std::string&)> damage;  // of the archive's bytes
    int expected;
    const char* named;  // the entry the error text names
  } cases[] = {
      {"sound", nullptr, 3001, nullptr},
      {"a stored byte changed",
       [&](std::string& b) { b[b.find(std::string(64, 'S')) + 5000] = 'T'; }, 3045, "maps/stored.bin"},
      {"4 KiB of deflated data flipped",
       [&](std::string& b) {
         // Counts from the start of the stored data: skipping its 100000 bytes reaches the next
         // entry, and 20000 more go well past that entry's header. As the random data stays near
         // 150000 bytes, the 4096 flipped ones lie inside it.
         const size_t at = b.find(std::string(64, 'S')) + stored.size() + 20000;
         // Inverting all the bits changes every byte in the range whatever its value was, where
         // writing a fixed value might leave some as they were.
         for (size_t i = at; i < at + 4096; ++i) b[i] = static_cast<char>(~b[i]);
       },
       3045, "maps/deflated.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_TRUE(BuildZip(dir / "p.zip", entries));
    std::string bytes = ReadAll(dir / "p.zip");
    if (c.damage) c.damage(bytes);
    std::ofstream(dir / "p.zip", std::ios::binary | std::ios::trunc) << bytes;
    CZipArchive zip;
    ASSERT_EQ(zip.Open(dir / "p.zip"), CZipArchive::OpenResult::kOk);
    uint64_t read = 0;
    EXPECT_EQ(zip.VerifyEntries(8192, [&](uint64_t, uint64_t n) {
      read += n;
      return true;
    }), c.expected);
    if (c.named) {
      EXPECT_NE(zip.m_strErrorText.find(c.named), std::string::npos) << zip.m_strErrorText;
    } else {
      // Checked only for the sound archive, since damage may end the reading early. The folder and
      // the empty file add nothing, which leaves 100000 + 150000 bytes.
      EXPECT_EQ(read, stored.size() + deflated.size());
    }
    EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"p.zip"}) << "the check wrote something";
  }
  TempDir dir;
  ASSERT_TRUE(BuildZip(dir / "p.zip", entries));
  CZipArchive zip;
  ASSERT_EQ(zip.Open(dir / "p.zip"), CZipArchive::OpenResult::kOk);
  int calls = 0;
  // The third call returns false. The count must then stay at 3, which shows that no further block
  // is reported after the stop.
  EXPECT_EQ(zip.VerifyEntries(8192, [&](uint64_t, uint64_t) { return ++calls < 3; }), 3014);
  EXPECT_EQ(calls, 3);
}

TEST(ZipArchive, AnOldTargetIsReplacedEvenWhenReadOnly) {
  TempDir dir;
  ASSERT_TRUE(BuildZip(dir / "p.zip", {{"f.txt", "new", 0, false}}));
  const fs::path out = dir / "out";
  dir.Write("out/f.txt", "old and longer");
  // Without write permission an ordinary user cannot open the old file for writing, so simply
  // truncating it would fail here.
  fs::permissions(out / "f.txt", fs::perms::owner_read);
  CZipArchive zip;
  ASSERT_EQ(zip.Open(dir / "p.zip"), CZipArchive::OpenResult::kOk);
  uint32_t err = 0;
  EXPECT_EQ(zip.ExtractFile(0, &out, err, true, nullptr, 65536), 3001);
  // The new text is shorter than the old, so a leftover tail would show as well.
  EXPECT_EQ(ReadAll(out / "f.txt"), "new");
}

TEST(ZipArchive, OpenTellsAMissingFileFromABrokenArchive) {
  TempDir dir;
  dir.Write("junk.zip", "this is not a zip archive at all");
  CZipArchive zip;
  int sys = 0;
  // The optional second argument receives the system's error number, which lets a caller say why
  // the file could not be opened.
  EXPECT_EQ(zip.Open(dir / "missing.zip", &sys), CZipArchive::OpenResult::kCannotOpen);
  EXPECT_EQ(sys, ENOENT);
  EXPECT_EQ(zip.Open(dir / "junk.zip"), CZipArchive::OpenResult::kNotAnArchive);
  // After a failed open the count is 0, so a loop over the entries does nothing.
  EXPECT_EQ(zip.GetCount(), 0u);
}

// Indexes past 65,535 (the old 16-bit index) reach their own entries.
TEST(ZipArchive, ArchivesOfMoreThan65535Entries) {
  TempDir dir;
  std::vector<ZipEntry> entries;
  // The content of each entry is its own index, so a mix-up of entries shows in the bytes. Cut to
  // 16 bits, index 65536 would become 0 and 69999 would become 4463.
  const int n = 70000;
  entries.reserve(n);
  for (int i = 0; i < n; ++i)
    entries.push_back({"d" + std::to_string(i / 1000) + "/" + std::to_string(i), std::to_string(i), 0, true});
  ASSERT_TRUE(BuildZip(dir / "many.zip", entries));
  CZipArchive zip;
  ASSERT_EQ(zip.Open(dir / "many.zip"), CZipArchive::OpenResult::kOk);
  ASSERT_EQ(zip.GetCount(), static_cast<uint64_t>(n));
  const fs::path out = dir / "out";
  // The first and last entries and both sides of the 16-bit limit; extracting all 70000 would add
  // time but no new case. Entry 65536 is found at "d65/65536".
  for (uint64_t i : {uint64_t{0}, uint64_t{65535}, uint64_t{65536}, uint64_t{69999}}) {
    uint32_t err = 0;
    ASSERT_EQ(zip.ExtractFile(i, &out, err, true, nullptr, 65536), 3001);
    EXPECT_EQ(ReadAll(out / ("d" + std::to_string(i / 1000)) / std::to_string(i)),
              std::to_string(i));
  }
}

TEST(ZipArchive, EachProgramPassesItsOwnCodes) {
  TempDir dir;
  ASSERT_TRUE(BuildZip(dir / "p.zip", {{"../x", "evil", 0, false}, {"ok.txt", "ok", 0, false}}));
  // The codes are given by position: the first is returned for success and the second for a
  // refused name, in place of 3001 and 3044.
  CZipArchive zip(ZipCodes{7000, 7035, 7011, 7036, 7014});
  ASSERT_EQ(zip.Open(dir / "p.zip"), CZipArchive::OpenResult::kOk);
  uint32_t err = 0;
  const fs::path out = dir / "out";
  EXPECT_EQ(zip.ExtractFile(0, &out, err, true, nullptr, 65536), 7035);
  // A refused entry does not spoil the archive object; the next entry can still be extracted from
  // it.
  EXPECT_EQ(zip.ExtractFile(1, &out, err, true, nullptr, 65536), 7000);
  // The loop stops at entry 0 and hands back its code, so the good entry behind it is not reached
  // in this pass.
  EXPECT_EQ(ExtractAll(zip, out), 7035);
}

}  // namespace
}  // namespace velor
