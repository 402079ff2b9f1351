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
      {"a\nb/c", false},        {"a/b\r", false},        {"\x01x", false},
      {"a/b\x7f", false},        {"지도/a b.zip", true},
  };
  for (const auto& c : cases) EXPECT_EQ(Confine(dir.path(), c.rel).has_value(), c.ok) << c.rel;
  EXPECT_FALSE(IsSafeRelative(std::string("a\0b", 3)));
}

// Links that lead out, whether or not anything is at their end yet, as the
// last component or in the middle; links that stay inside are fine.
TEST(Paths, SymlinkThatLeadsOutIsRefused) {
  testing::TempDir dir, outside;
  const auto card = dir / "card";
  std::filesystem::create_directories(card / "real");
  std::filesystem::create_directory_symlink(outside.path(), card / "link");
  std::filesystem::create_symlink(outside / "not-yet", card / "dangling");
  std::filesystem::create_symlink("../../elsewhere/x", card / "real/up");
  std::filesystem::create_symlink("real/new-file", card / "inside");
  std::filesystem::create_symlink("loop2", card / "loop1");
  std::filesystem::create_symlink("loop1", card / "loop2");
  const std::pair<const char*, bool> cases[] = {
      {"link/file", false},      {"LINK/file", false},       {"dangling", false},
      {"DANGLING", false},       {"dangling/sub/f", false},  {"real/up", false},
      {"real/up/f", false},      {"loop1/f", false},         {"real/file", true},
      {"inside", true},          {"new/folder/f", true},
  };
  for (const auto& [rel, ok] : cases) {
    SCOPED_TRACE(rel);
    EXPECT_EQ(ResolveNoCase(card, rel).has_value(), ok);
    // Confine matches case exactly: "LINK" and "DANGLING" name nothing there.
    if (std::string_view(rel) != "LINK/file" && std::string_view(rel) != "DANGLING") {
      EXPECT_EQ(Confine(card, rel).has_value(), ok);
    }
  }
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
