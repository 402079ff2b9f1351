// The one file copy: content, progress, cancel, and what a failure leaves.
#include "common/platform/copy_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <vector>

#include "common/platform/confined.h"
#include "common/platform/text.h"
#include "common/platform/win32_error.h"
#include "common/platform/write_out.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_scale.h"

namespace velor::platform {
namespace {

using testing::TempDir;

std::string RandomBytes(size_t n) {
  std::mt19937 rng(7);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

TEST(CopyFile, CopiesEveryByteAndReportsProgressUpToTheSize) {
  TempDir dir;
  const std::string data = RandomBytes(5 * 65536 + 123);
  dir.Write("src.bin", data);
  ::chmod((dir / "src.bin").c_str(), 0640);
  CopyFileOptions o;
  o.block_size = 65536;
  uint64_t last_done = 0, sum = 0, total_seen = 0;
  o.progress = [&](uint64_t total, uint64_t done, uint64_t chunk) {
    EXPECT_GT(done, last_done);
    last_done = done;
    sum += chunk;
    total_seen = total;
    return true;
  };
  ASSERT_EQ(CopyFileWithProgress(dir / "src.bin", dir / "dst.bin", o), 0);
  EXPECT_EQ(dir.Read("dst.bin"), data);
  EXPECT_EQ(sum, data.size());
  EXPECT_EQ(total_seen, data.size());
  struct stat st {};
  ASSERT_EQ(::stat((dir / "dst.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// The copy stops once the size the source had arrived; a file whose size
// reads 0 though it has bytes (procfs) is still read to its end.
TEST(CopyFile, AFileWhoseSizeReadsZeroIsCopiedToItsEnd) {
  struct stat st {};
  ASSERT_EQ(::stat("/proc/version", &st), 0);
  ASSERT_EQ(st.st_size, 0);
  std::ifstream in("/proc/version", std::ios::binary);
  const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  CopyFileOptions o;
  o.block_size = 16;  // many blocks
  ASSERT_GT(expected.size(), 2 * o.block_size);
  TempDir dir;
  ASSERT_EQ(CopyFileWithProgress("/proc/version", dir / "plain.txt", o), 0);
  EXPECT_EQ(dir.Read("plain.txt"), expected);
  ASSERT_EQ(CopyFileBelow(dir.path(), "/proc/version", dir / "below.txt", o), 0);
  EXPECT_EQ(dir.Read("below.txt"), expected);
}

TEST(CopyFile, ACancelRemovesTheTarget) {
  TempDir dir;
  dir.Write("src.bin", RandomBytes(10 * 4096));
  std::atomic<int32_t> stop{0};
  CopyFileOptions o;
  o.block_size = 4096;
  o.cancel = &stop;
  int blocks = 0;
  o.progress = [&](uint64_t, uint64_t, uint64_t) {
    if (++blocks == 3) stop = 1;
    return true;
  };
  EXPECT_EQ(CopyFileWithProgress(dir / "src.bin", dir / "dst.bin", o), ECANCELED);
  EXPECT_EQ(Win32ErrorFromErrno(ECANCELED), 1235);
  EXPECT_FALSE(fs::exists(dir / "dst.bin"));
  EXPECT_EQ(blocks, 3);

  CopyFileOptions by_answer;
  by_answer.block_size = 4096;
  by_answer.progress = [](uint64_t, uint64_t done, uint64_t) { return done < 8192; };
  EXPECT_EQ(CopyFileWithProgress(dir / "src.bin", dir / "dst.bin", by_answer), ECANCELED);
  EXPECT_FALSE(fs::exists(dir / "dst.bin"));
}

TEST(CopyFile, SourcesThatAreNoFilesFailWithoutHangingOrTouchingTheTarget) {
  TempDir dir;
  fs::create_directories(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  dir.Write("keep.txt", "keep");
  struct Case {
    const char* source;
    int err;
  };
  for (const Case& c : {Case{"missing", ENOENT}, Case{"folder", EISDIR}, Case{"fifo", EINVAL}}) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(CopyFileWithProgress(dir / c.source, dir / "dst"), c.err);
    EXPECT_FALSE(fs::exists(dir / "dst"));
  }
  // The target is the source itself, through a link (refused as a link) or
  // a second name: nothing is lost.
  fs::create_symlink(dir / "keep.txt", dir / "alias.txt");
  EXPECT_EQ(CopyFileWithProgress(dir / "keep.txt", dir / "alias.txt"), ELOOP);
  fs::create_hard_link(dir / "keep.txt", dir / "second.txt");
  EXPECT_EQ(CopyFileWithProgress(dir / "keep.txt", dir / "second.txt"), EINVAL);
  EXPECT_EQ(dir.Read("keep.txt"), "keep");
}

// A write that fails midway (here: the file-size limit, as a full card would)
// reports the error and leaves no half file.
TEST(CopyFile, AFailedWriteLeavesNoTarget) {
  TempDir dir;
  dir.Write("src.bin", RandomBytes(256 * 1024));
  EXPECT_EQ(testing::RunWithFileSizeLimit(64 * 1024,
                                          [&] {
                                            CopyFileOptions o;
                                            o.block_size = 16 * 1024;
                                            const int err = CopyFileWithProgress(dir / "src.bin", dir / "dst.bin", o);
                                            return err == EFBIG && !fs::exists(dir / "dst.bin") ? 0 : 1;
                                          }),
            0);
}

// The reason a failure message gives is the user's language for every errno
// a copy can meet, and the number beside it stays the mapped one.
// The copy below a root takes its source's permission bits and time, whatever
// the umask takes from a new file and whatever file it replaces (an older
// read-only or private one leaves it nothing), or the usual bits without
// keep_times.
TEST(CopyFile, ACopyBelowARootHasItsSourcesModeWhateverTheUmaskAndTheOldFile) {
  struct Case {
    mode_t source;
    int old;  // the target's mode before the copy, -1: no target
    bool keep_times;
    mode_t expected;
  };
  const Case cases[] = {
      {0666, -1, true, 0666},     // bits the umask takes from a new file
      {0640, -1, true, 0640},     // bits the open gives already
      {0640, 0444, true, 0640},   // over a read-only file
      {0644, 0600, true, 0644},   // over a private file
      {0600, 0644, true, 0600},   // a private source stays private
      {0600, 0444, false, 0644},  // the usual bits
  };
  const mode_t old_umask = ::umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << "source " << c.source << ", old "
                                      << (c.old < 0 ? 0 : c.old) << (c.old < 0 ? " (none)" : ""));
    TempDir dir;
    dir.Write("src.bin", "the new file");
    ASSERT_EQ(::chmod((dir / "src.bin").c_str(), c.source), 0);
    const struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "src.bin").c_str(), times, 0), 0);
    std::filesystem::create_directories(dir / "card");
    if (c.old >= 0) {
      dir.Write("card/f.bin", "the old file");
      ASSERT_EQ(::chmod((dir / "card/f.bin").c_str(), static_cast<mode_t>(c.old)), 0);
    }
    CopyFileOptions o;
    o.keep_times = c.keep_times;
    o.sync_new_file = false;
    ASSERT_EQ(CopyFileBelow(dir / "card", dir / "src.bin", dir / "card/f.bin", o), 0);
    EXPECT_EQ(dir.Read("card/f.bin"), "the new file");
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "card/f.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expected);
    if (c.keep_times) {
      EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
    }
  }
  ::umask(old_umask);
}

// A card install hands its large copies to the write-out starter, each once
// its bytes are all in (a start made before them writes nothing out), and
// none of its small ones: a start costs a small file more than its copy.
TEST(CopyFile, ACardInstallStartsTheWriteOutOfItsLargeCopiesOnlyOnceWritten) {
  TempDir dir;
  ASSERT_TRUE(fs::create_directories(dir / "card/tiles"));
  const uint64_t from = kCardInstallWriteOutFrom;
  struct Source {
    const char* name;
    uint64_t size;
  };
  // The small ones first: once the large ones' starts are seen, any start
  // of an earlier copy would have come before them.
  const Source sources[] = {
      {"tiny.bin", 100}, {"small.bin", from - 1}, {"edge.bin", from}, {"large.bin", (16u << 20) + 5}};
  std::mutex mu;
  std::vector<std::pair<uint64_t, uint64_t>> started;  // (size when started, its blocks' bytes written)
  {
    WriteOutStarter starter(128, [&](int fd) {
      struct stat st {};
      ASSERT_EQ(::fstat(fd, &st), 0);
      std::lock_guard lock(mu);
      started.emplace_back(static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(st.st_blocks) * 512);
    });
    FolderCache folders;
    folders.start_write_out = &starter;
    folders.start_write_out_from = from;
    const CopyFileOptions options = CardInstallCopy(&folders);
    for (const Source& s : sources) {
      dir.Write(s.name, RandomBytes(s.size));
      ASSERT_EQ(CopyFileBelow(dir / "card", dir / s.name, dir / "card/tiles" / s.name, options), 0) << s.name;
      EXPECT_EQ(dir.Read(std::string("card/tiles/") + s.name), dir.Read(s.name)) << s.name;
    }
    ASSERT_TRUE(testing::PollUntil(
        [&] {
          std::lock_guard lock(mu);
          return started.size() >= 2;
        },
        5000));
  }
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0].first, from);
  EXPECT_EQ(started[1].first, (16u << 20) + 5);
  // Written, not only sized: a file that has its size and no bytes yet
  // (truncated to it first) holds no blocks to write out.
  for (const auto& [size, bytes] : started) EXPECT_GE(bytes, size);
}

TEST(Win32ErrorTexts, EveryErrnoHasAKoreanReason) {
  for (int err = 1; err < 134; ++err) {
    SCOPED_TRACE(err);
    const std::string t = ErrnoText(err);
    ASSERT_TRUE(text::IsValidUtf8(t));
    // Hangul syllables are three bytes starting with 0xEA..0xED.
    EXPECT_TRUE(std::any_of(t.begin(), t.end(), [](char c) {
      const auto b = static_cast<unsigned char>(c);
      return b >= 0xEA && b <= 0xED;
    })) << t;
    const std::string english = std::strerror(err);
    EXPECT_EQ(t.find(english), std::string::npos) << t;
  }
  struct Case {
    int err;
    int32_t code;
    const char* text;
  };
  const Case cases[] = {
      {ENOSPC, 112, "디스크 공간이 부족합니다."},
      {ENOENT, 3, "지정된 경로를 찾을 수 없습니다."},
      {EROFS, 19, "매체가 쓰기 금지되어 있습니다."},
      {EIO, 1117, "I/O 장치 오류로 인해 요청을 수행할 수 없습니다."},
      // Folded into the general failure, but the cause is told.
      {EFBIG, 31, "파일이 너무 커서 대상 파일 시스템에 저장할 수 없습니다."},
      {ENOEXEC, 31, "시스템에 부착된 장치가 작동하지 않습니다."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Win32ErrorFromErrno(c.err), c.code) << c.err;
    EXPECT_EQ(ErrnoText(c.err), c.text) << c.err;
  }
  EXPECT_EQ(Win32ErrorText(55), "지정된 네트워크 리소스 또는 장치를 더 이상 사용할 수 없습니다.");
  EXPECT_NE(Win32ErrorText(4242).find("4242"), std::string::npos);
}

}  // namespace
}  // namespace velor::platform
