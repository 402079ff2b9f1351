// The one file copy: content, progress, cancel, and what a failure leaves.
#include "common/platform/copy_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <random>

#include "common/platform/win32_error.h"
#include "tests/support/temp_dir.h"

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
  // The target is the source itself, through a link: nothing is lost.
  fs::create_symlink(dir / "keep.txt", dir / "alias.txt");
  EXPECT_EQ(CopyFileWithProgress(dir / "keep.txt", dir / "alias.txt"), EINVAL);
  EXPECT_EQ(dir.Read("keep.txt"), "keep");
}

// A write that fails midway (here: the file-size limit, as a full card would)
// reports the error and leaves no half file.
TEST(CopyFile, AFailedWriteLeavesNoTarget) {
  TempDir dir;
  dir.Write("src.bin", RandomBytes(256 * 1024));
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim {64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    CopyFileOptions o;
    o.block_size = 16 * 1024;
    const int err = CopyFileWithProgress(dir / "src.bin", dir / "dst.bin", o);
    ::_exit(err == EFBIG && !fs::exists(dir / "dst.bin") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace velor::platform
