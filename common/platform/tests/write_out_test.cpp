// The write-out of a copy's files flushes the files the copy made, found
// again by their names when it gets to them: a name that leads elsewhere by
// then is never taken for the copy.
#include "common/platform/write_out.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace velor::platform {
namespace {

using testing::TempDir;

TEST(WriteOutQueueTest, FlushesOnlyTheFileTheCopyMadeUnderItsName) {
  struct Case {
    const char* what;
    std::function<void(const TempDir& dir)> meanwhile;  // between the copy and its write-out
    int err;
  };
  const Case cases[] = {
      {"the copy still there", [](const TempDir&) {}, 0},
      {"another file renamed over it",
       [](const TempDir& dir) { fs::rename(dir.Write("backup/other", "other bytes"), dir / "backup/a.jpg"); }, ESTALE},
      {"a link put at its name",
       [](const TempDir& dir) {
         fs::remove(dir / "backup/a.jpg");
         fs::create_symlink(dir.Write("outside.jpg", "the PC's"), dir / "backup/a.jpg");
       },
       ELOOP},
      {"removed", [](const TempDir& dir) { fs::remove(dir / "backup/a.jpg"); }, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path copy = dir.Write("backup/a.jpg", "the card's photo");
    struct stat st {};
    ASSERT_EQ(::lstat(copy.c_str(), &st), 0);
    c.meanwhile(dir);
    WriteOutQueue queue(dir.path());
    queue.Add(7, (dir / "backup").string(), "a.jpg", st);
    queue.AddFolder(8, (dir / "backup").string());
    int err = -1;
    const std::vector<size_t> durable = queue.Finish(&err);
    EXPECT_EQ(err, c.err);
    const std::vector<size_t> expected = c.err == 0 ? std::vector<size_t>{7, 8} : std::vector<size_t>{};
    EXPECT_EQ(durable, expected);
  }
}

// More files than a flush holds open at once, added by name or with the
// descriptor the copy wrote them through (past what the queue holds, a file
// is kept by its name): every one comes back, in the order added.
TEST(WriteOutQueueTest, ManyMoreFilesThanItHoldsOpen) {
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "handed over open" : "by name");
    TempDir dir;
    WriteOutQueue queue(dir.path(), 4);
    std::vector<size_t> added;
    for (size_t i = 0; i < 30; ++i) {
      const std::string folder = "backup/f" + std::to_string(i % 3);
      const fs::path copy = dir.Write(folder + "/p" + std::to_string(i), std::string(100 + i, 'p'));
      if (open) {
        UniqueFd fd(::open(copy.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_GE(fd.get(), 0);
        queue.Add(i, (dir / folder).string(), copy.filename().string(), std::move(fd));
      } else {
        struct stat st {};
        ASSERT_EQ(::lstat(copy.c_str(), &st), 0);
        queue.Add(i, (dir / folder).string(), copy.filename().string(), st);
      }
      added.push_back(i);
    }
    int err = -1;
    EXPECT_EQ(queue.Finish(&err), added);
    EXPECT_EQ(err, 0);
  }
}

}  // namespace
}  // namespace velor::platform
