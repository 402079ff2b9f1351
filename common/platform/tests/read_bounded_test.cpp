// Reading a file that comes from outside: regular files only, never
// blocking, never more than the limit.
#include "common/platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace velor::platform {
namespace {

namespace fs = std::filesystem;

// Runs ReadFileBounded with a limit of 100 bytes on each kind of file a caller may meet, and
// checks either the bytes or the error number.
TEST(ReadFileBounded, WhatIsReadAndWhatIsRefused) {
  testing::TempDir dir;
  dir.Write("small", "abc");
  dir.Write("at_limit", std::string(100, 'x'));
  dir.Write("over_limit", std::string(101, 'x'));
  dir.Write("empty", "");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // The link itself may be followed, as link_to_small shows, but its target is an endless device
  // and not a regular file.
  fs::create_symlink("/dev/zero", dir / "zero");
  fs::create_symlink(dir / "small", dir / "link_to_small");
  { std::ofstream(dir / "huge", std::ios::binary); }
  // The file takes almost no disk space, yet its size does not fit in 32 bits when signed.
  fs::resize_file(dir / "huge", 3ull << 30);  // sparse
  fs::create_directories(dir / "folder");

  // at_limit has no content here but is not refused: the loop knows it by name and checks its
  // length of 100. The error is compared only for refused files.
  struct Case {
    const char* name;
    const char* content;  // nullptr: refused
    int error;
  } cases[] = {
      {"small", "abc", 0},
      {"at_limit", nullptr, 0},
      {"empty", "", 0},
      {"link_to_small", "abc", 0},
      {"over_limit", nullptr, EFBIG},
      {"huge", nullptr, EFBIG},
      {"fifo", nullptr, EINVAL},
      {"zero", nullptr, EINVAL},
      {"folder", nullptr, EINVAL},
      {"missing", nullptr, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int error = 0;
    const auto bytes = ReadFileBounded(dir / c.name, 100, &error);
    if (std::string(c.name) == "at_limit") {
      ASSERT_TRUE(bytes);
      EXPECT_EQ(bytes->size(), 100u);
    } else if (c.content) {
      ASSERT_TRUE(bytes);
      EXPECT_EQ(*bytes, c.content);
    } else {
      EXPECT_FALSE(bytes);
      EXPECT_EQ(error, c.error);
    }
  }
  // Files that tell no size (the kernel's) are read to their end.
  const auto status = ReadFileBounded("/proc/self/status", 1 << 20);
  // Such a file reports size 0, so trusting the size would give an empty result.
  ASSERT_TRUE(status);
  EXPECT_NE(status->find("Name:"), std::string::npos);
}

}  // namespace
}  // namespace velor::platform
