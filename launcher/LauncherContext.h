// Small pieces that the launcher's parts share: the launcher context, the
// debug trace, the launcher's settings object, the two wrappers around the
// suite's encoder, the device-type name lookup, the App Paths entry and the
// two notification registrations of the main window.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/platform/endpoint.h"
#include "common/platform/message_target.h"
#include "common/platform/registry.h"
#include "launcher/MemberSession.h"

namespace velor {
class CSuiteSettings;
class CVelorParser;
}  // namespace velor

namespace velor::launcher {

// A device the launcher supports: its name and its type number as text.
struct _SUPPORTNAVILIST {
  std::string Name;  // at most 63 UTF-16 units
  std::string Type;
};

// One per process: what every launcher part reaches through it.
class CLauncherContext {
 public:
  // The context, built on the first call with the caller's main window and
  // login state (later calls return it unchanged).
  static CLauncherContext* GetInstance(platform::TargetHandle main_window = nullptr,
                                       CMemberSession* session = nullptr);
  // The main window's destruction: supported devices and the parser go.
  static void DestroyInstance();

  void ClearSupportedDevices() { supported_devices.clear(); }

  platform::TargetHandle main_window;
  CMemberSession* session = nullptr;  // the main window's (not owned)
  std::vector<_SUPPORTNAVILIST> supported_devices;  // the launcher adds none
  CVelorParser* parser = nullptr;                   // the parser singleton
  std::filesystem::path program_folder;
  int32_t agent_value = 0;                          // sent as AgentFlag
  std::atomic<int32_t> member_device_count{0};      // 0: no list loaded
  void* caption_font = nullptr;                     // the windows' shared font (not owned)
};

// The launcher's window as other programs find it (class VELOR_LAUNCHER):
// "activate" reaches the window as WM_LAUNCHER_ACTIVATE, "close" as
// WM_SYSCOMMAND/SC_CLOSE. nullptr when another launcher listens already.
constexpr const char* kLauncherWindowClass = "VELOR_LAUNCHER";
constexpr uint32_t WM_LAUNCHER_ACTIVATE = platform::WM_APP + 0x101;
std::unique_ptr<platform::EndpointServer> ListenAsLauncher(std::weak_ptr<platform::MessageTarget> window);

// The launcher's settings object (ten headers, folders written back, the
// debug switch set from DEBUGLOG Logview).
CSuiteSettings& LauncherSettings();

// The debug-trace switch: WriteDebugLog writes only while it is 1.
std::atomic<int32_t>& DebugTraceSwitch();
// "[source(line)]: text\r\n" to standard error in one write, the source name
// being the part of the path after its last separator.
void WriteDebugLog(const std::string& source_path, int line, const std::string& text);
#define STARTDECK_TRACE(text) ::velor::launcher::WriteDebugLog(__FILE__, __LINE__, (text))
// The window's start-up lines on the process's rights: whether the user is an
// administrator, then what the token's elevation type means (none for a type
// the system does not define).
void WriteElevationTrace(const std::string& user);

// The coded form of a value through the suite's encoder. 0 (out untouched)
// when the encoder is missing or the value cannot be coded: nothing is then
// sent with an empty value.
int EncodeParameter(const std::string& value, std::string& out);
// The login's three coded values: the user id and "V_SUITE" through one
// binding of the encoder, and the stored coded password. 0 (outputs
// untouched) when either cannot be coded.
int EncodeLoginFields(std::string& coded_user_id, std::string& coded_password, std::string& coded_suite,
                      const CMemberSession& session);

// The name of the first supported device whose type number equals the one in
// the text; "" when none does.
std::string LookupDeviceTypeName(const std::string& type_number);

// The App Paths entry of Rejuvo (HKLM ...\App Paths\Rejuvo.exe, value
// "Path"): the program folder with its trailing separator. The key is opened,
// never created; failures are silent.
using platform::kRejuvoAppPathKey;
void RegisterRejuvoAppPath();

// 1 on NT 3.1, 3.5, 3.51, any 4.x or 5.0.
int IsOlderNtSystem();

// The shell's drive-change registration: sources and events by system age.
struct DriveChangeRegistration {
  uint32_t sources;
  uint32_t events;
};
DriveChangeRegistration DriveChangeNotifySettings();
// Device arrival reaches the launcher through the mount-table watcher, not
// through these registrations: they succeed and deliver nothing (the handle
// and the id stay null).
int RegisterUsbDeviceNotification(void** handle, const platform::TargetHandle& window);
void RegisterDriveChangeNotification(const platform::TargetHandle& window, uint32_t* registration_id);

}  // namespace velor::launcher
