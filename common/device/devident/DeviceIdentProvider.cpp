// libDeviceIdent.so: answers device identity questions from devinfo.bin.
#include "common/device/devident/DeviceIdentProvider.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "common/device/devident/DevInfoFile.h"
#include "common/platform/confined.h"
#include "common/platform/files.h"
#include "common/platform/paths.h"
#include "common/platform/text.h"

namespace {

namespace fs = std::filesystem;
using velor::devinfo::DevInfo;

struct Session {
  bool used = false;
  bool open = false;
  std::optional<DevInfo> info;
  std::string log;
};

constexpr int kSessions = 16;
std::mutex g_mu;
std::array<Session, kSessions> g_sessions;

Session* Find(int s) {
  if (s < 0 || s >= kSessions || !g_sessions[static_cast<size_t>(s)].used) return nullptr;
  return &g_sessions[static_cast<size_t>(s)];
}

// The path as it lies on disk, found without regard to case.
fs::path OnDisk(const std::string& utf8) {
  std::error_code ec;
  fs::path p(utf8);
  if (fs::exists(p, ec) || !p.is_absolute()) return p;
  const auto resolved = velor::paths::ResolveNoCase("/", utf8.substr(1));
  return resolved ? *resolved : p;
}

// The session's device file from the bytes read (or the read's errno).
void Take(Session& s, const std::optional<std::string>& bytes, int error_number, const std::string& shown) {
  if (!bytes) {
    if (error_number == ENOENT || error_number == ENOTDIR)
      s.log = "no device file at " + shown;
    else if (error_number == EFBIG)
      s.log = "devinfo.bin: file too large: " + shown;
    else if (error_number == EINVAL || error_number == ELOOP || error_number == EISDIR)
      s.log = "devinfo.bin: not a regular file: " + shown;
    else if (error_number == EPERM)
      s.log = "devinfo.bin: a link on the way, not followed: " + shown;
    else
      s.log = "devinfo.bin: cannot read " + shown + ": " + std::strerror(error_number);
    return;
  }
  std::string error;
  s.info = velor::devinfo::Parse(*bytes, &error);
  s.log = s.info ? "device file read: " + shown : error;
}

void Load(Session& s, const std::string& path_utf8) {
  std::error_code ec;
  fs::path p = OnDisk(path_utf8);
  if (fs::is_directory(p, ec)) p = OnDisk((p / "devinfo.bin").string());
  // A card is outside input: a FIFO, a device or a huge file in the place of
  // the device file must neither hang the card search nor eat memory.
  int error_number = 0;
  const auto bytes = velor::platform::ReadFileBounded(p, velor::devinfo::kMaxFileSize, &error_number);
  Take(s, bytes, error_number, p.string());
}

std::string WithoutTrailingSlashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// Load for a path on a card: the card's root is opened once and the folder
// or file is found (without regard to case) and read from it through no
// link, so that an application folder that is a link to a folder on the
// PC's disk, or becomes one meanwhile, gives no device file.
void LoadBelow(Session& s, const std::string& root_utf8, const std::string& path_utf8) {
  const fs::path root = fs::path(WithoutTrailingSlashes(root_utf8)).lexically_normal();
  const fs::path rel = fs::path(WithoutTrailingSlashes(path_utf8)).lexically_normal().lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") {
    s.log = "not below the card's root: " + path_utf8;
    return;
  }
  velor::platform::FolderFd root_fd;
  if (const int e = velor::platform::OpenRoot(root, root_fd)) {
    s.log = "card root cannot be opened: " + root.string() + ": " + std::strerror(e);
    return;
  }
  std::string on_card;
  int error_number = velor::platform::ResolveNoCaseAt(root_fd.get(), rel == "." ? "" : rel.string(), &on_card);
  struct stat st {};
  if (error_number == 0 && (on_card.empty() || (velor::platform::StatAt(root_fd.get(), on_card, &st) == 0 &&
                                                  S_ISDIR(st.st_mode)))) {
    error_number = velor::platform::ResolveNoCaseAt(
        root_fd.get(), on_card.empty() ? std::string("devinfo.bin") : on_card + "/devinfo.bin", &on_card);
  }
  std::optional<std::string> bytes;
  if (error_number == 0)
    bytes = velor::platform::ReadFileAt(root_fd.get(), on_card, velor::devinfo::kMaxFileSize, &error_number);
  Take(s, bytes, error_number, (root / on_card).string());
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int DevIdent_NewSession() {
  std::lock_guard lock(g_mu);
  for (int i = 0; i < kSessions; ++i) {
    if (!g_sessions[static_cast<size_t>(i)].used) {
      g_sessions[static_cast<size_t>(i)] = Session{};
      g_sessions[static_cast<size_t>(i)].used = true;
      return i;
    }
  }
  return -1;
}

__attribute__((visibility("default"))) int DevIdent_OpenSession(int session, const char* path) {
  std::lock_guard lock(g_mu);
  Session* s = Find(session);
  if (!s || !path || !*path) return 0;
  // The path is the file system's own (UTF-8 here); no code page lies
  // between the binder and the provider, so that every name round-trips.
  s->info.reset();
  s->open = true;
  Load(*s, path);
  return 1;
}

__attribute__((visibility("default"))) int DevIdent_OpenSessionBelow(int session, const char* root, const char* path) {
  std::lock_guard lock(g_mu);
  Session* s = Find(session);
  if (!s || !root || !*root || !path || !*path) return 0;
  s->info.reset();
  s->open = true;
  LoadBelow(*s, root, path);
  return 1;
}

__attribute__((visibility("default"))) int DevIdent_FamilyCode(int session) {
  std::lock_guard lock(g_mu);
  Session* s = Find(session);
  if (!s || !s->open) return -1;
  return s->info ? s->info->family : 0;
}

__attribute__((visibility("default"))) int DevIdent_ReadText(int session, unsigned char* block, int family) {
  std::lock_guard lock(g_mu);
  Session* s = Find(session);
  if (!s || !s->open || !block) return -1;
  if (!s->info) return -1;  // the log says why
  const int own = s->info->family;
  if (own != family && !(own == 8192 && (family == 256 || family == 4096))) {
    s->log = velor::text::Format("family %d asked, device file is of family %d", family, own);
    return -1;
  }
  velor::devinfo::FillBlock(*s->info, block);
  return 1;
}

__attribute__((visibility("default"))) void DevIdent_LogText(int session, char* buffer, int size) {
  std::lock_guard lock(g_mu);
  Session* s = Find(session);
  if (!s || !buffer || size <= 0) return;
  size_t n = std::min(s->log.size(), static_cast<size_t>(size) - 1);
  // Never cut inside a character.
  if (n < s->log.size())
    while (n > 0 && (static_cast<uint8_t>(s->log[n]) & 0xC0) == 0x80) --n;
  std::memcpy(buffer, s->log.data(), n);
  buffer[n] = '\0';
}

__attribute__((visibility("default"))) void DevIdent_CloseSession(int session) {
  std::lock_guard lock(g_mu);
  if (Session* s = Find(session)) *s = Session{};
}

}  // extern "C"
