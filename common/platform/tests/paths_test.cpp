#include "common/platform/paths.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace velor::paths {
namespace {

TEST(Paths, JoinCollapsesDoubledSlashesAndServerTextTurnsBackslashes) {
  EXPECT_EQ(Join("/a/b/", "/c"), "/a/b/c");
  EXPECT_EQ(Join("/a", "b//c"), "/a/b/c");
  EXPECT_EQ(ToSlashes("Mapdata\\Manager.xml"), "Mapdata/Manager.xml");
}

TEST(Paths, OutsideRelativePathsAreConfined) {
  testing::TempDir dir;
  struct Case { const char* rel; bool ok; } cases[] = {
      {"a/b.txt", true},        {"a\\b.txt", true},      {"./a", true},
      {"../x", false},          {"a/../../x", false},    {"a\\..\\..\\x", false},
      {"/etc/passwd", false},   {"\\etc", false},        {"C:\\x", false},
      {"c:x", false},           {"", false},             {"a/..", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Confine(dir.path(), c.rel).has_value(), c.ok) << c.rel;
}

TEST(Paths, SymlinkThatLeadsOutIsRefused) {
  testing::TempDir dir, outside;
  std::filesystem::create_directories(dir / "card");
  std::filesystem::create_directory_symlink(outside.path(), dir / "card/link");
  EXPECT_FALSE(Confine(dir / "card", "link/file").has_value());
  EXPECT_FALSE(ResolveNoCase(dir / "card", "LINK/file").has_value());
  EXPECT_TRUE(Confine(dir / "card", "real/file").has_value());
}

TEST(Paths, CardPathsResolveWithoutRegardToCase) {
  testing::TempDir dir;
  dir.Write("card/MapData/Manager.xml", "x");
  EXPECT_EQ(*ResolveNoCase(dir / "card", "mapdata/MANAGER.XML"), dir / "card/MapData/Manager.xml");
  // Missing components keep the given name, below the part that exists.
  EXPECT_EQ(*ResolveNoCase(dir / "card", "MAPDATA\\new\\f.bin"), dir / "card/MapData/new/f.bin");
  EXPECT_FALSE(ResolveNoCase(dir / "card", "../x").has_value());
}

}  // namespace
}  // namespace velor::paths
