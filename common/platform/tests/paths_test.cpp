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

TEST(Paths, CleanAbsolutePathsAreTold) {
  for (const char* clean : {"/", "/a", "/a/b.c", "/.a/..b/...", "/a/b..", "/media/card/Music/x.mp3"})
    EXPECT_TRUE(IsCleanAbsolute(clean)) << clean;
  for (const char* other : {"", "a/b", "//", "//a", "/a/", "/a//b", "/.", "/..", "/a/.", "/a/..", "/./a", "/a/../b"})
    EXPECT_FALSE(IsCleanAbsolute(other)) << other;
}

// The text answer for clean paths is the one the long way gives, and paths
// that are not clean are left to it.
TEST(Paths, WithinAsTextAgreesWithIsWithin) {
  struct Case {
    const char* root;
    const char* path;
    bool clean;
  };
  const Case cases[] = {
      {"/media/card", "/media/card/Music/a.mp3", true},
      {"/media/card/", "/media/card/Music/a.mp3", true},
      {"/media/card", "/media/card", true},
      {"/media/card/", "/media/card", true},
      {"/media/card", "/media/cardx/a.mp3", true},
      {"/media/card", "/media/car", true},
      {"/media/card", "/other/a", true},
      {"/", "/a/b", true},
      {"/", "/", true},
      {"/media/card", "/media/card/../x", false},
      {"/media/card", "/media/card//a", false},
      {"/media/./card", "/media/card/a", false},
      {"media/card", "media/card/a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.root) + " " + c.path);
    // Clean or not, the part below is the lexical answer.
    const auto below = PartBelow(c.root, c.path);
    EXPECT_EQ(below.has_value(), IsWithin(c.root, c.path));
    if (below) {
      const fs::path lexical = fs::path(c.path).lexically_normal().lexically_relative(fs::path(c.root).lexically_normal());
      EXPECT_EQ(*below, lexical == "." ? "" : lexical.string());
    }
    std::string_view rel = "unset";
    const auto text = WithinAsText(c.root, c.path, &rel);
    ASSERT_EQ(text.has_value(), c.clean);
    if (!text) continue;
    EXPECT_EQ(*text, IsWithin(c.root, c.path));
    if (!*text) continue;
    const fs::path expected = fs::path(c.path).lexically_relative(fs::path(c.root).lexically_normal());
    EXPECT_EQ(std::string(rel), expected == "." ? "" : expected.string());
  }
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
  // One resolver for the whole table: what it remembers of a folder must not
  // let a link through.
  NoCaseResolver resolver(card);
  for (const auto& [rel, ok] : cases) {
    SCOPED_TRACE(rel);
    EXPECT_EQ(ResolveNoCase(card, rel).has_value(), ok);
    EXPECT_EQ(resolver.Resolve(rel).has_value(), ok);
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

// The resolver of a copy answers as ResolveNoCase does, also for what the
// copy itself makes between two questions.
TEST(Paths, AResolverAnswersAsResolveNoCaseAlsoForWhatTheCopyMade) {
  testing::TempDir dir;
  dir.Write("card/MapData/Manager.xml", "x");
  dir.Write("card/MapData/Road/a.bin", "x");
  const auto card = dir / "card";
  NoCaseResolver r(card);
  const char* asked[] = {"mapdata/MANAGER.XML", "MAPDATA\\new\\f.bin", "mapdata/road/A.BIN", "MapData/road/b.bin",
                         "top.txt", "./mapdata//manager.xml"};
  for (const char* rel : asked) {
    SCOPED_TRACE(rel);
    EXPECT_EQ(r.Resolve(rel), ResolveNoCase(card, rel));
  }
  // The copy makes what it was told; the same names asked in another case
  // find them, as they would on the card.
  const auto made = r.Resolve("MapData/road/b.bin");
  ASSERT_TRUE(made);
  dir.Write("card/MapData/Road/b.bin", "y");
  const auto folder = r.Resolve("mapdata/NEW");
  ASSERT_TRUE(folder);
  std::filesystem::create_directories(*folder);
  for (const char* rel : {"MAPDATA/ROAD/B.BIN", "mapdata/new"}) {
    SCOPED_TRACE(rel);
    EXPECT_EQ(r.Resolve(rel), ResolveNoCase(card, rel));
  }
  EXPECT_EQ(*r.Resolve("MAPDATA/ROAD/B.BIN"), card / "MapData/Road/b.bin");
  EXPECT_EQ(*r.Resolve("mapdata/new"), card / "MapData/NEW");
  EXPECT_FALSE(r.Resolve("../x").has_value());
  EXPECT_FALSE(r.Resolve("").has_value());
}

}  // namespace
}  // namespace velor::paths
