/*
 * Works out which folders the program uses and makes them, for the user who started it even when
 * it runs as root through pkexec or sudo. Elevated and InvokingUid settle who that user is; the
 * home, configuration and runtime folders follow from them, and ElevatedOwner gives the owner for
 * what is created. The program folder stands apart: it comes from the running executable or from
 * an override kept under g_folders_mu.
 */
#include "common/platform/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "common/platform/text.h"

namespace velor::platform {
namespace {

std::mutex g_folders_mu;
std::optional<fs::path> g_program_override;

// 4294967295 is refused because as a uid_t it is -1, which the chown calls take as "leave the
// owner alone".
std::optional<unsigned> UidFromEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  const auto n = text::ParseUInt64(v);
  if (!n || *n > 0xFFFFFFFEu) return std::nullopt;
  return static_cast<unsigned>(*n);
}

// The environment first: it is a look in memory, the effective uid a system
// call, and a copy of many files asks for every new file.
bool Elevated() { return (UidFromEnv("PKEXEC_UID") || UidFromEnv("SUDO_UID")) && geteuid() == 0; }

}  // namespace

unsigned InvokingUid() {
  if (geteuid() == 0) {
    if (auto u = UidFromEnv("PKEXEC_UID")) return *u;
    if (auto u = UidFromEnv("SUDO_UID")) return *u;
  }
  return static_cast<unsigned>(getuid());
}

namespace {

// uid and gid of the invoking user when the program runs elevated.
std::optional<std::pair<uid_t, gid_t>> ElevatedOwner() {
  if (!Elevated()) return std::nullopt;
  const uid_t uid = InvokingUid();
  if (uid == 0) return std::nullopt;
  const passwd* pw = getpwuid(uid);
  return std::make_pair(uid, pw ? pw->pw_gid : static_cast<gid_t>(uid));
}

}  // namespace

void GiveToInvokingUser(int fd) {
  if (auto owner = ElevatedOwner(); owner && fd >= 0) (void)::fchown(fd, owner->first, owner->second);
}

void GiveToInvokingUser(const fs::path& path) {
  if (auto owner = ElevatedOwner()) (void)::lchown(path.c_str(), owner->first, owner->second);
}

bool CreateFolders(const fs::path& folder) {
  std::error_code ec;
  if (folder.empty()) return false;
  if (fs::is_directory(folder, ec)) return true;
  const fs::path parent = folder.parent_path();
  // Parents come first, down from the nearest existing one. A relative path ends at the empty
  // parent, an absolute one at "/", which is its own parent.
  if (!parent.empty() && parent != folder && !CreateFolders(parent)) return false;
  if (::mkdir(folder.c_str(), 0755) == 0) {
    GiveToInvokingUser(folder);
    return true;
  }
  // Another process may have made the folder since the check above; that counts as success, a
  // plain file of that name does not.
  return errno == EEXIST && fs::is_directory(folder, ec);
}

fs::path ProgramFolder() {
  {
    // The lock is held for the copy only, not for the look into /proc.
    std::lock_guard lock(g_folders_mu);
    if (g_program_override) return *g_program_override;
  }
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path(ec);
  return exe.parent_path();
}

void SetProgramFolderForTesting(std::optional<fs::path> folder) {
  std::lock_guard lock(g_folders_mu);
  g_program_override = std::move(folder);
}

fs::path UserHome() {
  // HOME may be root's when elevated, so then the password database decides.
  if (!Elevated()) {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
  }
  if (const passwd* pw = getpwuid(InvokingUid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

fs::path ConfigHome() {
  if (!Elevated()) {
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') return x;
  }
  return UserHome() / ".config";
}

fs::path RuntimeFolder() {
  fs::path dir;
  const char* x = std::getenv("XDG_RUNTIME_DIR");
  if (x && *x == '/' && !Elevated()) {
    dir = fs::path(x) / "velor";
  } else if (Elevated()) {
    dir = fs::path("/run/user") / std::to_string(InvokingUid()) / "velor";
    std::error_code ec;
    // Without a /run/user folder for that uid, the elevated run takes the same /tmp name an
    // ordinary run falls back to, e.g. /tmp/velor-1000 for uid 1000.
    if (!fs::is_directory(dir.parent_path(), ec)) dir = fs::path("/tmp") / ("velor-" + std::to_string(InvokingUid()));
  } else {
    dir = fs::path("/tmp") / ("velor-" + std::to_string(getuid()));
  }
  if (::mkdir(dir.c_str(), 0700) == 0) GiveToInvokingUser(dir);
  // A folder under /tmp that someone else made, or that others may write, is
  // not ours to keep locks and sockets in.
  struct stat st;
  // lstat, so that a link put in place of the folder does not pass. Mode 0755 fails the mask (0755
  // & 077 = 055), 0700 passes.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != InvokingUid() ||
      (st.st_mode & 077) != 0) {
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()) {
      ::chmod(dir.c_str(), 0700);
      GiveToInvokingUser(dir);  // made by an elevated run before us
    } else {
      dir += "-" + std::to_string(::getpid());
      ::mkdir(dir.c_str(), 0700);
    }
  }
  return dir;
}

}  // namespace velor::platform
