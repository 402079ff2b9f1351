#include "common/platform/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "common/platform/text.h"

namespace velor::platform {
namespace {

std::mutex g_mu;
std::optional<fs::path> g_program_override;

std::optional<unsigned> UidFromEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  const auto n = text::ParseUInt64(v);
  if (!n || *n > 0xFFFFFFFEu) return std::nullopt;
  return static_cast<unsigned>(*n);
}

bool Elevated() { return geteuid() == 0 && (UidFromEnv("PKEXEC_UID") || UidFromEnv("SUDO_UID")); }

}  // namespace

unsigned InvokingUid() {
  if (geteuid() == 0) {
    if (auto u = UidFromEnv("PKEXEC_UID")) return *u;
    if (auto u = UidFromEnv("SUDO_UID")) return *u;
  }
  return static_cast<unsigned>(getuid());
}

fs::path ProgramFolder() {
  {
    std::lock_guard lock(g_mu);
    if (g_program_override) return *g_program_override;
  }
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path(ec);
  return exe.parent_path();
}

void SetProgramFolderForTesting(std::optional<fs::path> folder) {
  std::lock_guard lock(g_mu);
  g_program_override = std::move(folder);
}

fs::path UserHome() {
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
    if (!fs::is_directory(dir.parent_path(), ec)) dir = fs::path("/tmp") / ("velor-" + std::to_string(InvokingUid()));
  } else {
    dir = fs::path("/tmp") / ("velor-" + std::to_string(getuid()));
  }
  ::mkdir(dir.c_str(), 0700);
  // A folder under /tmp that someone else made, or that others may write, is
  // not ours to keep locks and sockets in.
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != InvokingUid() ||
      (st.st_mode & 077) != 0) {
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()) {
      ::chmod(dir.c_str(), 0700);
    } else {
      dir += "-" + std::to_string(::getpid());
      ::mkdir(dir.c_str(), 0700);
    }
  }
  return dir;
}

void GiveToInvokingUser(const fs::path& path) {
  if (!Elevated()) return;
  const unsigned uid = InvokingUid();
  if (uid == 0) return;
  const passwd* pw = getpwuid(uid);
  const gid_t gid = pw ? pw->pw_gid : static_cast<gid_t>(-1);
  (void)!::lchown(path.c_str(), uid, gid);
}

bool CreateFoldersForUser(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return true;
  if (folder.has_parent_path() && folder.parent_path() != folder && !CreateFoldersForUser(folder.parent_path())) {
    return false;
  }
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
  GiveToInvokingUser(folder);
  return fs::is_directory(folder, ec);
}

}  // namespace velor::platform
