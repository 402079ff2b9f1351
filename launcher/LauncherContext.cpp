/*
 * Keeps the launcher's process-wide state and the small helpers built on it. One mutex covers the
 * making and the destruction of the single context, but not the use of the pointer that
 * GetInstance hands out. The settings object and the trace switch are made on first use, and the
 * settings receive the switch's address, so a change to it takes effect at the next WriteDebugLog
 * call.
 */
#include "launcher/LauncherContext.h"

#include <unistd.h>

#include <mutex>
#include <new>

#include "common/platform/elevation.h"
#include "common/platform/folders.h"
#include "common/platform/registry.h"
#include "common/platform/text.h"
#include "common/service/ScrambitLibrary.h"
#include "common/service/SuiteSettings.h"
#include "common/service/UserInfo.h"
#include "common/service/VelorParser.h"
#include "common/service/WindowsVersionProbe.h"

namespace velor::launcher {

namespace {

std::mutex g_context_mu;
std::unique_ptr<CLauncherContext> g_context;

}  // namespace

// The main window has to make the first call: the arguments are stored only when the context is
// built, and a first call without them leaves window and session null for as long as that context
// lives. An allocation that fails gives nullptr, and the next call tries again.
CLauncherContext* CLauncherContext::GetInstance(platform::TargetHandle main_window, CMemberSession* session) {
  std::lock_guard lock(g_context_mu);
  if (g_context) return g_context.get();
  g_context.reset(new (std::nothrow) CLauncherContext());
  if (!g_context) return nullptr;
  g_context->main_window = std::move(main_window);
  g_context->session = session;
  g_context->parser = CVelorParser::GetInstance();
  return g_context.get();
}

// Pointers obtained from GetInstance are invalid after this. A second call finds no context and
// returns, while a later GetInstance builds a new one.
void CLauncherContext::DestroyInstance() {
  std::lock_guard lock(g_context_mu);
  if (!g_context) return;
  g_context->ClearSupportedDevices();
  CVelorParser::DestroyInstance();
  g_context.reset();
}

std::unique_ptr<platform::EndpointServer> ListenAsLauncher(std::weak_ptr<platform::MessageTarget> window) {
  return platform::EndpointServer::Listen(platform::EndpointForClass(kLauncherWindowClass),
                                          platform::ForwardToTarget(std::move(window), WM_LAUNCHER_ACTIVATE));
}

std::atomic<int32_t>& DebugTraceSwitch() {
  static std::atomic<int32_t> on{0};
  return on;
}

CSuiteSettings& LauncherSettings() {
  static CSuiteSettings settings(LauncherSettingsVariant(&DebugTraceSwitch()));
  return settings;
}

void WriteDebugLog(const std::string& source_path, int line, const std::string& text) {
  if (DebugTraceSwitch().load() != 1) return;
  // Either separator counts, so "launcher/ToolStart.cpp" is logged as "ToolStart.cpp"; a path
  // without one is logged whole.
  const size_t cut = source_path.find_last_of("\\/");
  const std::string source = cut == std::string::npos ? source_path : source_path.substr(cut + 1);
  const std::string entry = text::Format("[%s(%i)]: %s\r\n", source.c_str(), line, text.c_str());
  // One write, so that the lines of the window and the search thread do not
  // interleave.
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, entry.data(), entry.size());
}

void WriteElevationTrace(const std::string& user) {
  const platform::Elevation e = platform::GetElevation();
  // A filtered token is an administrator's under UAC: its linked token holds
  // the group, so the user counts as one.
  const bool admin = e.type == platform::TokenElevationTypeLimited || e.is_admin;
  WriteDebugLog("LauncherFrame.cpp", __LINE__, admin ? user + " is admin, " : user + " is not admin,");
  const char* meaning = nullptr;
  switch (e.type) {
    case platform::TokenElevationTypeDefault: meaning = "기본 사용자이거나, UAC 기능이 OFF 된 상태임.\n"; break;
    case platform::TokenElevationTypeFull: meaning = "권한상승되었음\n"; break;
    case platform::TokenElevationTypeLimited: meaning = "필터된 토큰에 의해 제한된 권한으로 수행되었음.\n"; break;
  }
  if (meaning) WriteDebugLog("LauncherFrame.cpp", __LINE__, meaning);
}

int EncodeParameter(const std::string& value, std::string& out) {
  auto coded = ScrambitLibrary::TransformOnce(value);
  if (!coded) return 0;
  out = std::move(*coded);
  return 1;
}

int EncodeLoginFields(std::string& coded_user_id, std::string& coded_password, std::string& coded_suite,
                      const CMemberSession& session) {
  ScrambitLibrary lib;
  if (!lib.Load()) return 0;
  auto user = lib.Transform(session.user_id);
  auto suite = lib.Transform(CUserInfo::kSuiteToken);
  // Both results are tested before the first assignment, which keeps the caller's strings intact
  // when one value is coded and the other fails.
  if (!user || !suite) return 0;
  coded_user_id = std::move(*user);
  coded_suite = std::move(*suite);
  coded_password = session.password;
  return 1;
}

std::string LookupDeviceTypeName(const std::string& type_number) {
  CLauncherContext* context = CLauncherContext::GetInstance();
  if (!context) return {};
  // The numbers are compared, not the texts, so two spellings of one number match. On duplicates
  // the earlier entry in the list wins.
  const int32_t wanted = text::WToI(type_number);
  for (const _SUPPORTNAVILIST& d : context->supported_devices)
    if (text::WToI(d.Type) == wanted) return d.Name;
  return {};
}

void RegisterRejuvoAppPath() {
  auto key = platform::RegistryKey::Open(platform::HKEY_LOCAL_MACHINE, kRejuvoAppPathKey);
  if (!key) return;
  std::string folder = platform::ProgramFolder().string();
  // The empty test has to come first, because back() on an empty string is undefined. "/opt/velor"
  // becomes "/opt/velor/", and a folder that ends in a separator is left as it is.
  if (folder.empty() || folder.back() != '/') folder += '/';
  key->WriteString("Path", folder);
}

int IsOlderNtSystem() {
  WindowsVersionInfo info;
  // A version that cannot be read counts as not older, so DriveChangeNotifySettings then returns
  // its second pair.
  if (!ReadWindowsVersion(info)) return 0;
  const auto& v = info.reported;
  if (v.platform_kind != 4) return 0;
  // Only three minors of major 3 count, while every minor of major 4 does. For major 5 the line
  // runs between 5.0, which answers 1, and 5.1, which answers 0.
  if (v.major == 3) return v.minor == 10 || v.minor == 50 || v.minor == 51 ? 1 : 0;
  if (v.major == 4) return 1;
  return v.major == 5 && v.minor == 0 ? 1 : 0;
}

// The two source masks share the low bits 0x0003 and differ in one higher bit, 0x8000 or 0x1000.
// Older systems get every event bit except the top one, the others a narrower set.
DriveChangeRegistration DriveChangeNotifySettings() {
  if (IsOlderNtSystem()) return {0x8003, 0x7FFFFFFF};
  return {0x1003, 0x2319F};
}

// The caller may pass no place for the handle. One that is given is cleared, so it never keeps a
// stale value.
int RegisterUsbDeviceNotification(void** handle, const platform::TargetHandle&) {
  if (handle) *handle = nullptr;
  return 1;
}

void RegisterDriveChangeNotification(const platform::TargetHandle&, uint32_t* registration_id) {
  if (registration_id) *registration_id = 0;
}

}  // namespace velor::launcher
