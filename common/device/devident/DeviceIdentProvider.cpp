// libDeviceIdent.so: answers device identity questions from devinfo.bin.
#include "common/device/devident/DeviceIdentProvider.h"

#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "common/device/devident/DevInfoFile.h"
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

void Load(Session& s, const std::string& path_utf8) {
  std::error_code ec;
  fs::path p = OnDisk(path_utf8);
  if (fs::is_directory(p, ec)) p = OnDisk((p / "devinfo.bin").string());
  const auto bytes = velor::platform::ReadFileBytes(p);
  if (!bytes) {
    s.log = "no device file at " + p.string();
    return;
  }
  std::string error;
  s.info = velor::devinfo::Parse(*bytes, &error);
  s.log = s.info ? "device file read: " + p.string() : error;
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
  const std::string utf8 = velor::text::Cp949ToUtf8(path);
  s->info.reset();
  s->open = true;
  Load(*s, utf8);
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
  const std::string ansi = velor::text::Utf8ToCp949(s->log);
  const size_t n = std::min(ansi.size(), static_cast<size_t>(size) - 1);
  std::memcpy(buffer, ansi.data(), n);
  buffer[n] = '\0';
}

__attribute__((visibility("default"))) void DevIdent_CloseSession(int session) {
  std::lock_guard lock(g_mu);
  if (Session* s = Find(session)) *s = Session{};
}

}  // extern "C"
