// Files the suite writes for the user: crash-safe writes leave nothing behind
// that accumulates, and a program run as root for a user leaves the user's
// files and folders the user's.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "common/platform/files.h"
#include "common/platform/folders.h"
#include "common/platform/named_lock.h"
#include "common/platform/profile.h"
#include "tests/support/temp_dir.h"

namespace velor::platform {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Temporaries that no writer holds are what killed writers left; one that a
// writer holds is in use and stays.
TEST(WriteFileAtomic, AbandonedTemporariesGoWithTheNextWrite) {
  testing::TempDir dir;
  const fs::path f = dir / "StartdeckConfig.ini";
  dir.Write(".StartdeckConfig.ini.1.tmp", "PW=secret");
  dir.Write(".StartdeckConfig.ini.22.tmp", "PW=older");
  dir.Write(".StartdeckConfig.ini.in-use.tmp", "not ours");  // another pattern: left alone
  dir.Write(".other.ini.3.tmp", "another file's");
  const fs::path held = dir.Write(".StartdeckConfig.ini.4.tmp", "being written");
  const int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);

  ASSERT_TRUE(WriteFileAtomic(f, "PW=new", 0600));
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{".StartdeckConfig.ini.4.tmp",
                                                          ".StartdeckConfig.ini.in-use.tmp", ".other.ini.3.tmp",
                                                          "StartdeckConfig.ini"}));
  ::close(fd);
  ASSERT_TRUE(WriteFileAtomic(f, "PW=newer", 0600));
  EXPECT_FALSE(fs::exists(held));
  EXPECT_EQ(dir.Read("StartdeckConfig.ini"), "PW=newer");
}

// Runs the program as if started with sudo by `uid` for the length of the
// object.
class ElevatedFor {
 public:
  explicit ElevatedFor(uid_t uid) { setenv("SUDO_UID", std::to_string(uid).c_str(), 1); }
  ~ElevatedFor() { unsetenv("SUDO_UID"); }
};

struct FileOwner {
  uid_t uid;
  gid_t gid;
};
FileOwner OwnerOf(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return {st.st_uid, st.st_gid};
}

TEST(Elevated, FilesAndFoldersMadeForTheUserAreTheUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: an elevated run is simulated with SUDO_UID";
  const passwd* pw = getpwnam("nobody");
  if (!pw) GTEST_SKIP() << "no user 'nobody' to run for";
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  testing::TempDir dir;
  fs::permissions(dir.path(), fs::perms::all, fs::perm_options::add);  // the user reaches it
  const fs::path settings = dir / "StartdeckConfig.ini";
  const fs::path theirs = dir.Write("theirs.xml", "old");
  ASSERT_EQ(::chown(theirs.c_str(), 4321, 4321), 0);
  const fs::path runtime_before = fs::path("/tmp") / ("velor-" + std::to_string(uid));
  const bool runtime_existed = fs::exists(fs::path("/run/user") / std::to_string(uid)) || fs::exists(runtime_before);

  fs::path runtime;
  {
    ElevatedFor sudo(uid);
    runtime = RuntimeFolder();
    ASSERT_TRUE(profile::CreateIfMissing(settings, "\xFF\xFE"));
    ASSERT_TRUE(profile::WriteString(settings, "S", "PW", "secret"));
    ASSERT_TRUE(WriteFileAtomic(dir / "state.xml", "<x/>"));
    ASSERT_TRUE(WriteFileAtomic(theirs, "new"));
    ASSERT_TRUE(CreateFolders(dir / "Download" / "Temp"));
    ASSERT_TRUE(NamedLock::TryAcquire("VELOR_TEST_ELEVATED"));
  }
  struct Made {
    fs::path path;
    FileOwner owner;
  };
  const Made made[] = {
      {runtime, {uid, gid}},
      {settings, {uid, gid}},
      {dir / "state.xml", {uid, gid}},
      {theirs, {4321, 4321}},  // a replaced file keeps its owner
      {dir / "Download", {uid, gid}},
      {dir / "Download" / "Temp", {uid, gid}},
      {runtime / "VELOR_TEST_ELEVATED.lock", {uid, gid}},
  };
  for (const auto& m : made) {
    SCOPED_TRACE(m.path.string());
    EXPECT_EQ(OwnerOf(m.path).uid, m.owner.uid);
    EXPECT_EQ(OwnerOf(m.path).gid, m.owner.gid);
  }
  EXPECT_EQ(fs::status(settings).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(runtime).permissions() & fs::perms::all, fs::perms::owner_all);

  // The user's own program reads the settings and shares the runtime folder.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(gid) != 0 || setuid(uid) != 0) _exit(10);
    unsetenv("XDG_RUNTIME_DIR");
    if (profile::GetString(settings, "S", "PW", "") != "secret") _exit(11);
    if (RuntimeFolder() != runtime) _exit(12);
    if (!profile::WriteString(settings, "S", "X", "1")) _exit(13);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no user switch, 11: settings unreadable, 12: another runtime "
                                       "folder, 13: settings not writable";
  std::error_code ec;
  fs::remove(runtime / "VELOR_TEST_ELEVATED.lock", ec);
  if (!runtime_existed) fs::remove_all(runtime, ec);
}

}  // namespace
}  // namespace velor::platform
