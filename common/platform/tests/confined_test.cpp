// Writes, removals and reads below a root through names that lead out of it
// by the root's own links: nothing outside changes, and what lands inside is
// whole.
#include "common/platform/confined.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "common/platform/copy_file.h"
#include "common/platform/files.h"
#include "common/platform/paths.h"
#include "common/platform/text.h"
#include "common/platform/volumes.h"
#include "tests/support/hostile_tree.h"
#include "tests/support/temp_dir.h"

namespace velor::platform {
namespace {

using testing::HostileTree;
using testing::TempDir;

std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

// The card's own entries but the fixture's links, sorted (a temporary left
// behind shows here).
std::vector<std::string> CardFiles(const fs::path& card) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(card))
    if (!e.is_symlink()) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Confined, HostileNamesNeverReadWriteOrRemoveOutsideTheRoot) {
  for (const std::string& name : HostileTree::Names()) {
    SCOPED_TRACE(name);
    TempDir dir;
    HostileTree tree(dir.path());
    dir.Write("new.bin", "new content");
    const std::string before = tree.Snapshot();
    const fs::path target = tree.card() / paths::ToSlashes(name);

    int fd = -1;
    if (OpenFileBelow(tree.card(), target, &fd) == 0) {
      ADD_FAILURE() << "opened " << ReadAll(fd);
      ::close(fd);
    }
    if (CopyFileBelow(tree.card(), dir / "new.bin", target) == 0) {
      // What was written lies inside: a link at the name was replaced.
      struct stat st {};
      ASSERT_EQ(::lstat(target.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_TRUE(paths::IsWithin(fs::canonical(tree.card()), fs::canonical(target)));
    }
    EXPECT_EQ(tree.Snapshot(), before);
    RemoveFileBelow(tree.card(), target);
    EXPECT_EQ(tree.Snapshot(), before);
    // The plain copy never writes through a link at its target either.
    CopyFileWithProgress(dir / "new.bin", tree.card() / "lnkfile");
    EXPECT_EQ(tree.Snapshot(), before);
  }
}

// Names reached from a root held open (without regard to case, looked at,
// read, removed): a hostile name reads nothing outside and removes nothing
// there, a link at the name goes itself, and a card's own file is found
// under its case on disk. The root's descriptor keeps its folder after the
// root's name is swapped for a link.
TEST(Confined, NamesBelowAHeldRootNeverLeaveIt) {
  for (const std::string& hostile : HostileTree::Names()) {
    for (const std::string& name : {paths::ToSlashes(hostile), text::ToUpperAscii(paths::ToSlashes(hostile))}) {
      SCOPED_TRACE(name);
      TempDir dir;
      HostileTree tree(dir.path());
      const std::string before = tree.Snapshot();
      FolderFd root;
      ASSERT_EQ(OpenRoot(tree.card(), root), 0);
      std::string on_disk;
      const int resolved = ResolveNoCaseAt(root.get(), name, &on_disk);
      const std::string rel = resolved == 0 ? on_disk : name;
      int err = 0;
      if (const auto bytes = ReadFileAt(root.get(), rel, 1 << 20, &err)) ADD_FAILURE() << "read " << *bytes;
      struct stat st {};
      if (StatAt(root.get(), rel, &st) == 0) EXPECT_TRUE(S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode));
      RemoveFileAt(root.get(), rel);
      EXPECT_EQ(tree.Snapshot(), before);
    }
  }
  TempDir dir;
  dir.Write("card/Sub/Real.TXT", "the card's");
  FolderFd root;
  ASSERT_EQ(OpenRoot(dir / "card", root), 0);
  std::string on_disk;
  ASSERT_EQ(ResolveNoCaseAt(root.get(), "sub/real.txt", &on_disk), 0);
  EXPECT_EQ(on_disk, "Sub/Real.TXT");
  ASSERT_EQ(ResolveNoCaseAt(root.get(), "SUB/new/x.bin", &on_disk), 0);
  EXPECT_EQ(on_disk, "Sub/new/x.bin");  // what is missing keeps the name given
  EXPECT_EQ(ResolveNoCaseAt(root.get(), "sub/../x", &on_disk), EPERM);
  EXPECT_EQ(ReadFileAt(root.get(), "/etc/passwd", 100, nullptr), std::nullopt);
  fs::rename(dir / "card", dir / "card.moved");
  fs::create_directory_symlink(dir / "elsewhere", dir / "card");
  EXPECT_EQ(ReadFileAt(root.get(), "Sub/Real.TXT", 100, nullptr), "the card's");
  EXPECT_EQ(RemoveFileAt(root.get(), "Sub/Real.TXT"), 0);
  EXPECT_FALSE(fs::exists(dir / "card.moved/Sub/Real.TXT"));
  EXPECT_EQ(RemoveFileAt(root.get(), "Sub/Real.TXT"), ENOENT);
  EXPECT_EQ(RemoveFileAt(root.get(), "Sub"), EISDIR);
}

TEST(Confined, LinksAtTheNameAreReplacedOrRemovedThemselvesAndRefusedForReading) {
  TempDir dir;
  HostileTree tree(dir.path());
  const std::string before = tree.Snapshot();
  int fd = -1;
  EXPECT_EQ(OpenFileBelow(tree.card(), tree.card() / "lnkfile", &fd), ELOOP);
  EXPECT_EQ(OpenFileBelow(tree.card(), tree.card() / "lnkdir/victim.txt", &fd), EPERM);
  EXPECT_EQ(OpenFileBelow(tree.card(), tree.card() / "sub/up/victim.txt", &fd), EPERM);
  EXPECT_EQ(OpenFileBelow(tree.card(), tree.card() / "cycle", &fd), ELOOP);
  EXPECT_EQ(CopyFileWithProgress(tree.outside() / "etc/passwd", tree.card() / "lnkfile"), ELOOP);

  EXPECT_EQ(RemoveFileBelow(tree.card(), tree.card() / "lnkfile"), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree.card() / "lnkfile")));
  EXPECT_EQ(RemoveFileBelow(tree.card(), tree.card() / "lnkdir/victim.txt"), EPERM);
  EXPECT_EQ(RemoveFileBelow(tree.card(), tree.card() / "sub"), EISDIR);
  EXPECT_EQ(ReplaceFileBelow(tree.card(), tree.card() / "dangling", [](int f) { return WriteAllToFd(f, "in", 2); }), 0);
  EXPECT_EQ(tree.Snapshot(), before);
  EXPECT_EQ(dir.Read("card/dangling"), "in");

  // A rename takes a file of the card only, to a name on the card only.
  dir.Write("card/sub/a.new", "new");
  EXPECT_EQ(RenameFileBelow(tree.card(), tree.card() / "sub/a.new", tree.card() / "lnkdir/victim.txt"), EPERM);
  EXPECT_EQ(RenameFileBelow(tree.card(), tree.card() / "cycle", tree.card() / "sub/stolen"), EINVAL);
  EXPECT_EQ(RenameFileBelow(tree.card(), tree.card() / "sub/a.new", tree.card() / "sub"), EISDIR);
  EXPECT_EQ(RenameFileBelow("", tree.card() / "sub/a.new", tree.card() / "sub/b"), EINVAL);
  EXPECT_EQ(tree.Snapshot(), before);
  EXPECT_EQ(RenameFileBelow(tree.card(), tree.card() / "sub/a.new", tree.card() / "a.bin"), 0);
  EXPECT_EQ(dir.Read("card/a.bin"), "new");
}

TEST(Confined, NoLinkOnTheWayIsFollowedEvenOneThatStaysBelowTheRoot) {
  TempDir dir;
  dir.Write("card/real/keep.txt", "keep");
  dir.Write("outside/victim.txt", "victim");
  fs::create_directory_symlink("real", dir / "card/inner");
  EXPECT_EQ(ReplaceFileBelow(dir / "card", dir / "card/inner/deep/er/x.txt",
                             [](int f) { return WriteAllToFd(f, "x", 1); }),
            EPERM);
  EXPECT_FALSE(fs::exists(dir / "card/real/deep"));
  int fd = -1;
  EXPECT_EQ(OpenFileBelow(dir / "card/", dir / "card/inner/keep.txt", &fd), EPERM);
  ASSERT_EQ(ReplaceFileBelow(dir / "card", dir / "card/real/deep/er/x.txt",
                             [](int f) { return WriteAllToFd(f, "x", 1); }),
            0);
  ASSERT_EQ(OpenFileBelow(dir / "card/", dir / "card/real/deep/er/x.txt", &fd), 0);
  EXPECT_EQ(ReadAll(fd), "x");
  ::close(fd);
  // A FIFO is refused at once, not waited on.
  ASSERT_EQ(::mkfifo((dir / "card/fifo").c_str(), 0600), 0);
  EXPECT_EQ(OpenFileBelow(dir / "card", dir / "card/fifo", &fd), EINVAL);
  // A file in the way of a folder.
  EXPECT_EQ(ReplaceFileBelow(dir / "card", dir / "card/real/keep.txt/x", [](int) { return 0; }), ENOTDIR);
  // Nothing outside the root is reached by a path that is not below it.
  EXPECT_EQ(ReplaceFileBelow(dir / "card", dir / "elsewhere.txt", [](int) { return 0; }), EPERM);
  EXPECT_FALSE(fs::exists(dir / "elsewhere.txt"));
  // The root itself is not followed when it is a link.
  fs::create_directory_symlink(dir / "outside", dir / "card-link");
  EXPECT_EQ(ReplaceFileBelow(dir / "card-link", dir / "card-link/victim.txt", [](int) { return 0; }), ELOOP);
  FolderCache folders;
  EXPECT_EQ(CopyFileBelow(dir / "card-link", dir / "card/real/keep.txt", dir / "card-link/victim.txt",
                          CardInstallCopy(&folders)),
            ELOOP);
  EXPECT_EQ(dir.Read("outside/victim.txt"), "victim");
}

// An empty root is no root: every call refuses it, and nothing is made below
// the working folder (where an empty root's paths would land).
TEST(Confined, AnEmptyRootIsRefusedEverywhere) {
  TempDir dir;
  dir.Write("new.bin", "new");
  dir.Write("work/old.txt", "old");
  const fs::path was = fs::current_path();
  fs::current_path(dir / "work");
  FolderCache folders;
  FolderFd folder;
  int fd = -1;
  CopyFileOptions from_card;
  from_card.source_root = "";
  const struct {
    const char* what;
    int result;
  } cases[] = {
      {"OpenFolderBelow", OpenFolderBelow("", "sub", true, folder)},
      {"OpenRoot", OpenRoot("", folder)},
      {"ReplaceFileBelow", ReplaceFileBelow("", "sub/x.txt", [](int f) { return WriteAllToFd(f, "x", 1); })},
      {"CopyFileBelow", CopyFileBelow("", dir / "new.bin", "sub/y.bin")},
      {"CopyFileBelow with a cache", CopyFileBelow("", dir / "new.bin", "z.bin", CardInstallCopy(&folders))},
      {"FolderCache", folders.Open("", std::string_view("sub"), true, &fd)},
      {"RemoveFileBelow", RemoveFileBelow("", "old.txt")},
      {"OpenFileBelow", OpenFileBelow("", "old.txt", &fd)},
  };
  fs::current_path(was);
  for (const auto& c : cases) EXPECT_EQ(c.result, EINVAL) << c.what;
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir / "work")) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"old.txt"});
}

// A card's root (a listed volume's mount root) is reached through no link
// on the whole way from "/": with the folder that holds it made a link to a
// PC folder holding a folder of the card's name, planted or swapped in and
// out while the operations run, nothing of that PC folder is read, written
// or removed. A folder that is no volume's root (one the user named on the
// PC) still opens through the user's own links above it.
TEST(Confined, ACardsRootIsReachedThroughNoLinkAboveIt) {
  TempDir dir;
  const fs::path media = dir / "media", card = media / "card", pc = dir / "pc";
  auto fill = [&](const fs::path& root, const std::string& whose) {
    fs::create_directories(root / "sub");
    std::ofstream(root / "sub/info.bin") << whose;
    std::ofstream(root / "old.txt") << whose;
  };
  fill(card, "the card's");
  fill(pc / "card", "the PC's");
  const std::string before = testing::TreeSnapshot(pc);
  // The operations the card's files go through; what each read ("" for
  // those that write or remove).
  const struct {
    const char* what;
    std::function<std::string()> run;
  } cases[] = {
      {"a read", [&] { return ReadFileBelow(card, card / "sub/info.bin", 100).value_or(""); }},
      {"a status", [&] {
         struct stat st {};
         return StatBelow(card, card / "sub/info.bin", &st) == 0 && st.st_size == 8 ? std::string("the PC's") : "";
       }},
      {"a removal", [&] {
         RemoveFileBelow(card, card / "old.txt");
         return std::string();
       }},
      {"a replacement", [&] {
         ReplaceFileBelow(card, card / "sub/new.txt", [](int f) { return WriteAllToFd(f, "new", 3); });
         return std::string();
       }},
      {"a copy's held root", [&] {
         FolderCache folders;
         int fd = -1;
         folders.Open(card, card / "sub/made", true, &fd);
         return std::string();
       }},
  };
  FolderFd root;
  {
    // No volume's root: the user's own link above a PC folder is theirs.
    fs::rename(media, dir / "media.moved");
    fs::create_directory_symlink(pc, media);
    ASSERT_EQ(OpenRoot(card, root), 0);
    struct stat held {}, behind {};
    ASSERT_EQ(::fstat(root.get(), &held), 0);
    ASSERT_EQ(::stat((pc / "card").c_str(), &behind), 0);
    EXPECT_EQ(held.st_ino, behind.st_ino);
    // A card's root: refused, and every operation with it.
    const testing::ScopedCardVolume listed(card, dir / "volumes.ini");
    EXPECT_EQ(OpenRoot(card, root), ELOOP);
    for (const auto& c : cases) EXPECT_EQ(c.run(), "") << c.what;
    EXPECT_EQ(testing::TreeSnapshot(pc), before);
    fs::remove(media);
    fs::rename(dir / "media.moved", media);
  }
  // Swapped in and out while the operations run over and over.
  const testing::ScopedCardVolume listed(card, dir / "volumes.ini");
  const FolderFd held(::open(card.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(held.get(), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int reached = 0, done = 0;
    testing::FolderSwapper swapper(media, pc);
    ASSERT_TRUE(swapper.WaitSwapping());
    for (int round = 0; round < 300; ++round) {
      const std::string seen = c.run();
      reached += seen == "the PC's";
      done += seen == "the card's";
      // The card's file removed is made again through the card's own
      // descriptor (its folder may stand aside just now).
      const FolderFd again(::openat(held.get(), "old.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    }
    swapper.Stop();
    EXPECT_GT(swapper.swaps(), 0);
    EXPECT_EQ(reached, 0) << "reads of the PC's file, of 300 (" << done << " of the card's)";
    EXPECT_EQ(testing::TreeSnapshot(pc), before);
  }
  EXPECT_EQ(ReadFileBelow(card, card / "sub/info.bin", 100), "the card's");
}

// A copy of many files keeps its folder open from one file to the next:
// links planted in that folder, or in its place, in between lead nowhere
// outside either.
TEST(Confined, AFolderKeptOpenIsNotLeftThroughLinksPlantedLater) {
  struct Case {
    const char* what;
    void (*plant)(const fs::path& card, const fs::path& outside);
    const char* lands;  // where the second file's bytes are, below the card
  };
  const Case cases[] = {
      {"a link at the name", [](const fs::path& card, const fs::path& outside) {
         fs::create_symlink(outside / "victim.txt", card / "sub/b.bin");
       }, "sub/b.bin"},
      {"the folder replaced by a link out", [](const fs::path& card, const fs::path& outside) {
         fs::rename(card / "sub", card / "moved");
         fs::create_directory_symlink(outside, card / "sub");
       }, "moved/b.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("outside/victim.txt", "victim");
    dir.Write("new.bin", "new");
    fs::create_directories(dir / "card");
    FolderCache folders;
    CopyFileOptions options;
    options.folders = &folders;
    ASSERT_EQ(CopyFileBelow(dir / "card", dir / "new.bin", dir / "card/sub/a.bin", options), 0);
    c.plant(dir / "card", dir / "outside");
    EXPECT_EQ(CopyFileBelow(dir / "card", dir / "new.bin", dir / "card/sub/b.bin", options), 0);
    EXPECT_EQ(dir.Read("outside/victim.txt"), "victim");
    EXPECT_EQ(CardFiles(dir / "outside"), std::vector<std::string>{"victim.txt"});
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "card" / c.lands).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(dir.Read(std::string("card/") + c.lands), "new");
    // Another folder is checked as it is entered.
    EXPECT_EQ(CopyFileBelow(dir / "card", dir / "new.bin", dir / "card/sub/deeper/c.bin", options),
              std::string(c.lands) == "moved/b.bin" ? EPERM : 0);
    EXPECT_EQ(CardFiles(dir / "outside"), std::vector<std::string>{"victim.txt"});
  }
}

TEST(Confined, AFailedReplacementLeavesTheOldFileWholeAndNoTemporary) {
  TempDir dir;
  dir.Write("card/FW_BIG.bin", "the old firmware");
  ::chmod((dir / "card/FW_BIG.bin").c_str(), 0444);
  const int e = ReplaceFileBelow(dir / "card", dir / "card/FW_BIG.bin", [](int f) {
    WriteAllToFd(f, "half", 4);
    return ENOSPC;
  });
  EXPECT_EQ(e, ENOSPC);
  EXPECT_EQ(dir.Read("card/FW_BIG.bin"), "the old firmware");
  EXPECT_EQ(CardFiles(dir / "card"), std::vector<std::string>{"FW_BIG.bin"});

  // A copy that is cancelled midway likewise; a whole one replaces the
  // read-only file and is a plain file.
  dir.Write("new.bin", std::string(300000, 'n'));
  std::atomic<int32_t> cancel{0};
  CopyFileOptions o;
  o.block_size = 65536;
  o.cancel = &cancel;
  o.progress = [&](uint64_t, uint64_t, uint64_t) {
    cancel = 1;
    return true;
  };
  EXPECT_EQ(CopyFileBelow(dir / "card", dir / "new.bin", dir / "card/FW_BIG.bin", o), ECANCELED);
  EXPECT_EQ(dir.Read("card/FW_BIG.bin"), "the old firmware");
  EXPECT_EQ(CardFiles(dir / "card"), std::vector<std::string>{"FW_BIG.bin"});
  CopyFileOptions plain;
  plain.keep_times = false;
  EXPECT_EQ(CopyFileBelow(dir / "card", dir / "new.bin", dir / "card/FW_BIG.bin", plain), 0);
  EXPECT_EQ(dir.Read("card/FW_BIG.bin"), std::string(300000, 'n'));
  EXPECT_EQ(fs::status(dir / "card/FW_BIG.bin").permissions() & fs::perms::owner_write, fs::perms::owner_write);
  EXPECT_EQ(CardFiles(dir / "card"), std::vector<std::string>{"FW_BIG.bin"});
}

// The copy of many new files onto a card writes each without looking at its
// name first: made under a held temporary name and renamed in only if
// nothing is there. Whatever is found at the name by then, and whatever the
// fill does, the folder ends with the old entry or the whole new file and no
// temporary.
TEST(Confined, ACopyThatDoesNotLookFirstStillEndsWholeOrNotAtAll) {
  struct Case {
    const char* what;
    // Done in the folder while the file is written.
    void (*meanwhile)(const fs::path& card, const fs::path& outside);
    int fill_error;
    int expected;
    const char* content;  // of card/a.bin afterwards; null: not there
  };
  const Case cases[] = {
      {"a new name", [](const fs::path&, const fs::path&) {}, 0, 0, "new"},
      {"a fill that fails", [](const fs::path&, const fs::path&) {}, ENOSPC, ENOSPC, nullptr},
      {"a file made at the name meanwhile", [](const fs::path& card, const fs::path&) {
         std::ofstream(card / "a.bin") << "theirs";
       }, 0, 0, "new"},
      {"a link out made at the name meanwhile", [](const fs::path& card, const fs::path& outside) {
         fs::create_symlink(outside / "victim.txt", card / "a.bin");
       }, 0, 0, "new"},
      {"a folder made at the name meanwhile", [](const fs::path& card, const fs::path&) {
         fs::create_directory(card / "a.bin");
       }, 0, EISDIR, nullptr},
  };
  {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      TempDir dir;
      dir.Write("outside/victim.txt", "victim");
      fs::create_directories(dir / "card");
      FolderCache folders;
      ReplaceOptions o;
      o.mode = 0640;
      o.keep_old_mode = false;
      o.sync_new = false;
      o.sweep = false;
      o.folders = &folders;
      const int e = ReplaceFileBelow(dir / "card", dir / "card/a.bin", [&](int f) {
        WriteAllToFd(f, "new", 3);
        c.meanwhile(dir / "card", dir / "outside");
        return c.fill_error;
      }, o);
      EXPECT_EQ(e, c.expected);
      EXPECT_EQ(dir.Read("outside/victim.txt"), "victim");
      std::vector<std::string> left;
      for (const auto& entry : fs::directory_iterator(dir / "card")) left.push_back(entry.path().filename().string());
      if (c.content) {
        EXPECT_EQ(left, std::vector<std::string>{"a.bin"});
        EXPECT_EQ(dir.Read("card/a.bin"), c.content);
        struct stat st {};
        ASSERT_EQ(::lstat((dir / "card/a.bin").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0640u);
      } else {
        EXPECT_TRUE(left.empty() || (left == std::vector<std::string>{"a.bin"} && fs::is_directory(dir / "card/a.bin")))
            << left.size();
      }
    }
  }
}

// Emptying a folder, removing one, and reading or setting attributes below
// the root: a hostile name reaches nothing outside, and links inside the
// folder emptied go themselves.
TEST(Confined, FolderEmptyingAndAttributesStayBelowTheRoot) {
  for (const std::string& name : HostileTree::Names()) {
    SCOPED_TRACE(name);
    TempDir dir;
    HostileTree tree(dir.path());
    const std::string before = tree.Snapshot();
    const fs::path target = tree.card() / paths::ToSlashes(name);
    EmptyFolderBelow(tree.card(), target);
    RemoveFolderBelow(tree.card(), target);
    SetFileAttributesBelow(tree.card(), target, kAttrReadOnly);
    EXPECT_EQ(GetFileAttributesBelow(tree.card(), target), std::nullopt);
    EXPECT_EQ(tree.Snapshot(), before);
  }

  TempDir dir;
  HostileTree tree(dir.path());
  const fs::path card = tree.card();
  dir.Write("card/box/a.txt", "a");
  dir.Write("card/box/kept.txt", "kept");
  dir.Write("card/box/deep/b.txt", "b");
  fs::create_directory_symlink(tree.outside(), card / "box/deep/out");
  fs::create_symlink(tree.outside() / "victim.txt", card / "box/file_link");
  const std::string before = tree.Snapshot();
  EmptyFolderOptions keep_one;
  keep_one.keep = [](int, const std::string& name, const struct stat&) { return name == "kept.txt"; };
  EXPECT_EQ(EmptyFolderBelow(card, card / "box", keep_one), 0);
  EXPECT_EQ(tree.Snapshot(), before);
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(card / "box")) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"kept.txt"});
  EXPECT_EQ(RemoveFolderBelow(card, card / "box"), ENOTEMPTY);
  EXPECT_EQ(RemoveFolderBelow(card, card), EPERM);
  EXPECT_EQ(EmptyFolderBelow(card, card / "lnkdir"), EPERM);

  // Marks set on the entry itself, read back from it.
  ASSERT_TRUE(SetFileAttributesBelow(card, card / "box/kept.txt", kAttrReadOnly));
  EXPECT_EQ(GetFileAttributesBelow(card, card / "box/kept.txt").value_or(0) & kAttrReadOnly, kAttrReadOnly);
  ASSERT_TRUE(SetFileAttributesBelow(card, card / "box/kept.txt", kAttrNormal));
  EXPECT_EQ(GetFileAttributesBelow(card, card / "box/kept.txt").value_or(kAttrReadOnly) & kAttrReadOnly, 0u);
  EXPECT_EQ(tree.Snapshot(), before);
}

// The same while a folder below the one emptied, which holds the file whose
// marks change, is swapped for a link to the outside and back.
TEST(Confined, AFolderSwappedForALinkDuringTheWalkLeadsNowhere) {
  TempDir dir;
  HostileTree tree(dir.path());
  const fs::path card = tree.card();
  const std::string before = tree.Snapshot();
  fs::create_directories(card / "box/sub");
  dir.Write("card/box/sub/pin", "keeps the folder");
  const UniqueFd sub(::open((card / "box/sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(sub.get(), 0);
  EmptyFolderOptions keep_pin;
  keep_pin.keep = [](int, const std::string& name, const struct stat&) { return name == "pin"; };
  testing::FolderSwapper swapper(card / "box/sub", tree.outside());
  for (int round = 0; round < 300; ++round) {
    // Filled through its descriptor: the folder may stand aside just now.
    ::mkdirat(sub.get(), "deep", 0755);
    { const UniqueFd f(::openat(sub.get(), "victim.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)); }
    SetFileAttributesBelow(card, card / "box/sub/victim.txt", kAttrReadOnly);
    EmptyFolderBelow(card, card / "box", keep_pin);
  }
  swapper.Stop();
  EXPECT_GT(swapper.swaps(), 0);
  EXPECT_EQ(tree.Snapshot(), before);
}

// Partial files a killed writer left: only ours, old and held by nobody go;
// a link named like one goes neither itself nor what it leads to.
TEST(Confined, StalePartialsOfOursAloneAreRemoved) {
  TempDir dir;
  HostileTree tree(dir.path());
  const fs::path card = tree.card();
  auto ours = [](const std::string& name) { return name.starts_with(".") && name.ends_with(".part-ours"); };
  auto age = [](const fs::path& p, int seconds) {
    const struct timespec t[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW);
  };
  const struct {
    const char* name;
    int age_s;
    bool held;
    bool removed;
  } files[] = {
      {".a.jpg.part-ours", 7200, false, true},
      {".b.jpg.part-ours", 60, false, false},     // a copy may still be running
      {".c.jpg.part-ours", 7200, true, false},    // its writer lives
      {".d.jpg.part-ours2", 7200, false, false},  // a user's look-alike
      {"e.jpg", 7200, false, false},
  };
  std::vector<int> held;
  for (const auto& f : files) {
    ASSERT_TRUE(WriteFileAtomic(card / f.name, "partial"));
    age(card / f.name, f.age_s);
    if (!f.held) continue;
    held.push_back(::open((card / f.name).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.back(), LOCK_EX | LOCK_NB), 0);
  }
  // Named like ours: a link to an outside file, a dangling link, a folder.
  const std::string outside_file = (tree.outside() / "victim.txt").string();
  fs::create_symlink(outside_file, card / ".link.part-ours");
  fs::create_symlink(tree.outside() / "gone", card / ".dangling.part-ours");
  fs::create_directory(card / ".folder.part-ours");
  // An old partial of ours outside, reached through the card's folder link.
  ASSERT_TRUE(WriteFileAtomic(tree.outside() / ".x.part-ours", "outside"));
  age(tree.outside() / ".x.part-ours", 7200);
  const std::string before = tree.Snapshot();

  EXPECT_EQ(RemoveStalePartials(card, ours, 3600), 1);
  EXPECT_EQ(RemoveStalePartials(card / "lnkdir", ours, 3600), 0) << "a folder link was looked into";
  for (const auto& f : files) EXPECT_EQ(fs::exists(card / f.name), !f.removed) << f.name;
  for (const char* kept : {".link.part-ours", ".dangling.part-ours", ".folder.part-ours"})
    EXPECT_TRUE(fs::is_symlink(card / kept) || fs::is_directory(card / kept)) << kept;
  EXPECT_EQ(tree.Snapshot(), before);
  for (int fd : held) ::close(fd);
}

// A sweep that asks no age takes a leftover written a moment ago. The kernel
// may stamp a file that was just looked at finer than time() reads the clock,
// so its time can lie a second past what time() says: a sweep that read
// time() missed about one such leftover in three hundred.
TEST(Confined, ASweepAskingNoAgeTakesALeftoverWrittenJustNow) {
  TempDir dir;
  fs::create_directories(dir / "card/A");
  const fs::path leftover = dir / "card/A/.a.bin.7.tmp";
  int missed = 0;
  for (int round = 0; round < 3000; ++round) {
    const int fd = ::open(leftover.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);  // looked at: the next change is stamped finely
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
    if (SweepPartialsBelow(dir / "card", dir / "card/A") != 1) {
      ++missed;
      fs::remove(leftover);
    }
  }
  EXPECT_EQ(missed, 0);
}

// What a killed install or restore left on a card (its temporaries) goes
// when the next copy first writes to that folder; a temporary whose writer
// still holds it, a user's look-alike and a link named like one stay.
TEST(Confined, TheNextCopyClearsWhatAKilledCopyLeft) {
  TempDir dir;
  dir.Write("new.bin", "new");
  dir.Write("outside/victim.txt", "victim");
  for (const char* name : {"card/A/.a.bin.123.tmp", "card/A/.b.bin.4.tmp", "card/A/.a.bin.tmp", "card/A/a.bin.5.tmp",
                           "card/A/.held.bin.77.tmp", "card/B/.c.bin.9.tmp"})
    dir.Write(name, "partial");
  fs::create_symlink(dir / "outside/victim.txt", dir / "card/A/.link.bin.8.tmp");
  const int held = ::open((dir / "card/A/.held.bin.77.tmp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  FolderCache folders;
  ASSERT_EQ(CopyFileBelow(dir / "card", dir / "new.bin", dir / "card/A/a.bin", CardInstallCopy(&folders)), 0);
  ASSERT_EQ(folders.SyncFileSystem(), 0);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir / "card/A")) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".a.bin.tmp", ".held.bin.77.tmp", ".link.bin.8.tmp", "a.bin", "a.bin.5.tmp"}));
  EXPECT_TRUE(fs::exists(dir / "card/B/.c.bin.9.tmp")) << "a folder the copy never wrote to was swept";
  EXPECT_EQ(SweepPartialsBelow(dir / "card", dir / "card/B"), 1);
  EXPECT_EQ(dir.Read("outside/victim.txt"), "victim");
  ::close(held);
}

// A copy of many files holds its folder instead of each temporary: while it
// writes there, another copy's sweep (or a sweep of another program) takes
// none of its temporaries; once it has moved on, what it left is swept.
TEST(Confined, ASweepKeepsOutOfAFolderAnotherCopyIsWritingTo) {
  TempDir dir;
  dir.Write("a.bin", "a");
  dir.Write("b.bin", "b");
  fs::create_directories(dir / "card");
  FolderCache writer;
  ASSERT_EQ(CopyFileBelow(dir / "card", dir / "a.bin", dir / "card/A/a.bin", CardInstallCopy(&writer)), 0);
  ASSERT_TRUE(writer.Held());
  // The writer's next temporary, made and not yet renamed: held by nobody.
  dir.Write("card/A/.c.bin.42.tmp", "half");

  FolderCache other;
  ASSERT_EQ(CopyFileBelow(dir / "card", dir / "b.bin", dir / "card/A/b.bin", CardInstallCopy(&other)), 0);
  EXPECT_TRUE(fs::exists(dir / "card/A/.c.bin.42.tmp")) << "another copy's sweep took a live temporary";
  EXPECT_EQ(SweepPartialsBelow(dir / "card", dir / "card/A"), 0);
  EXPECT_EQ(RemoveStalePartials(dir / "card/A", [](const std::string& n) { return IsPartialName(n); }, 0), 0);
  EXPECT_EQ(dir.Read("card/A/b.bin"), "b");

  writer.Forget();
  other.Forget();
  EXPECT_EQ(SweepPartialsBelow(dir / "card", dir / "card/A"), 1);
  EXPECT_EQ(dir.Read("card/A/a.bin"), "a");
}

// Two ways a folder escaped its sweep for a whole copy: it was opened (made)
// before the copy asked for sweeping, as the install makes a package's
// folder ahead of its first file; or another copy held it at the first
// visit. Either way what a killed copy left goes at the next file or visit.
TEST(Confined, AFolderNotSweptAtItsFirstVisitIsSweptLater) {
  TempDir dir;
  dir.Write("a.bin", "a");
  dir.Write("b.bin", "b");
  fs::create_directories(dir / "card/A");
  fs::create_directories(dir / "card/B");

  // Made first, then written to.
  dir.Write("card/A/.old.bin.11.tmp", "killed");
  FolderCache made_first;
  int fd = -1;
  ASSERT_EQ(made_first.Open(dir / "card", dir / "card/A", true, &fd), 0);
  ASSERT_EQ(CopyFileBelow(dir / "card", dir / "a.bin", dir / "card/A/a.bin", CardInstallCopy(&made_first)), 0);
  EXPECT_FALSE(fs::exists(dir / "card/A/.old.bin.11.tmp")) << "the folder made before the copy was not swept";
  made_first.Forget();

  // Held by another copy at the first visit, then visited again.
  FolderCache writer;
  ASSERT_EQ(CopyFileBelow(dir / "card", dir / "a.bin", dir / "card/A/a.bin", CardInstallCopy(&writer)), 0);
  ASSERT_TRUE(writer.Held());
  dir.Write("card/A/.old.bin.12.tmp", "killed");  // as if left while the writer held the folder
  FolderCache later;
  ASSERT_EQ(CopyFileBelow(dir / "card", dir / "b.bin", dir / "card/A/b.bin", CardInstallCopy(&later)), 0);
  EXPECT_TRUE(fs::exists(dir / "card/A/.old.bin.12.tmp"));
  writer.Forget();
  ASSERT_EQ(CopyFileBelow(dir / "card", dir / "b.bin", dir / "card/B/b.bin", CardInstallCopy(&later)), 0);
  ASSERT_EQ(CopyFileBelow(dir / "card", dir / "a.bin", dir / "card/A/c.bin", CardInstallCopy(&later)), 0);
  EXPECT_FALSE(fs::exists(dir / "card/A/.old.bin.12.tmp")) << "a folder held at the first visit was never swept";
  EXPECT_EQ(dir.Read("card/A/b.bin"), "b");
  EXPECT_EQ(dir.Read("card/A/c.bin"), "a");
}

}  // namespace
}  // namespace velor::platform
