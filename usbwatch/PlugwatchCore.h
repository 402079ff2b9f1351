// Plugwatch, the USB watcher: a resident program without a visible window
// that starts the upgrade program a device's card carries when such a card
// is mounted. The pieces are here so that tests can call them one by one;
// Plugwatch.cpp only wires them to the process.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/platform/endpoint.h"
#include "common/platform/message_target.h"
#include "common/platform/named_lock.h"
#include "common/platform/registry.h"
#include "common/platform/volumes.h"

namespace velor::usbwatch {

namespace fs = std::filesystem;

constexpr const char* kPlugwatchMutex = "VELOR_USB_MUTEX";
// Found by its class (Rejuvo) and by its title (Startdeck): both "Plugwatch".
constexpr const char* kPlugwatchWindowName = "Plugwatch";
constexpr const char* kPlugwatchProgram = "Plugwatch.exe";
constexpr const char* kCardUpgraderProgram = "Cardlift.exe";
constexpr const char* kDashcamSettingsFile = "setting/setup.cfg";
// The App Paths value is read into 128 UTF-16 units: longer ones fail.
constexpr size_t kMaxAppPathUnits = 127;

// HKLM reads and writes of one string value; false on any failure.
bool ReadHklmString(std::string_view key, std::string_view name, std::string* out);
bool WriteHklmString(std::string_view key, std::string_view name, std::string_view value);

// Writes the Run value PlugwatchDetect: the suite folder from Rejuvo's App
// Paths entry followed by this program's name (the registry store keeps the
// autostart entry from it). False, with nothing written, when the folder is
// not recorded.
bool RegisterRunAtLogon();

bool FileExists(const fs::path& path);
// The suite's identity marker or the dashcam settings file in the root, their
// names found without regard to case as the card's are.
bool HasDeviceMarker(const std::string& root);
// Whether a process of exactly that name runs (letter case counts).
bool IsProcessRunning(std::string_view name);
// The card's upgrader in the root, when it is a regular file there (a
// symbolic link, which could lead anywhere, does not count).
std::optional<fs::path> CardUpgraderPath(const std::string& root);

// Starts the card's upgrader of an added volume when the volume is a
// removable one with storage, holds a device marker, carries the program as a
// regular file in its root and no upgrader runs yet. True when it started.
bool LaunchCardUpgrader(const platform::Volume& volume);

// The shell's change notices for the roots of removable volumes: any change
// of a watched root's entries posts WM_SHELL_NOTIFY (payload: a copy of the
// volume) to the target, so that a later change on a card whose upgrader
// has ended starts it again. inotify, read on a thread of its own.
constexpr uint32_t WM_SHELL_NOTIFY = platform::WM_USER + 3000;

class CRootWatch {
 public:
  explicit CRootWatch(platform::TargetHandle target);
  ~CRootWatch();  // stops and joins
  CRootWatch(const CRootWatch&) = delete;
  CRootWatch& operator=(const CRootWatch&) = delete;

  bool Start();
  // Watches the volume's root (again: the record is replaced).
  void Watch(const platform::Volume& volume);
  void Forget(const std::string& root);

 private:
  void Run();

  platform::TargetHandle target_;
  int inotify_fd_ = -1;
  int wake_fd_ = -1;
  std::thread thread_;
  std::mutex mu_;
  std::map<int, platform::Volume> by_watch_;
};

// The hidden window: the volume watcher's arrivals, the root watch's
// changes, the endpoints that find it, and the close that ends it.
class CPlugwatchDlg {
 public:
  CPlugwatchDlg();
  ~CPlugwatchDlg();
  CPlugwatchDlg(const CPlugwatchDlg&) = delete;
  CPlugwatchDlg& operator=(const CPlugwatchDlg&) = delete;

  // Registers, listens and watches; false when no endpoint could be made.
  bool OnInitDialog();
  // Waits at most ms for the window to be closed (SC_CLOSE, WM_CLOSE,
  // EndDialog); true when it is. An about request ends the wait early.
  bool WaitClosed(int ms);
  void EndDialog();
  bool closed() const { return closed_; }
  // The system menu's about item (commands 16 to 31) asks for the about
  // box. The box is the process's main thread's to show (RunPlugwatch's),
  // so that the window's thread goes on with the cards meanwhile: true once
  // for each request.
  bool TakeAboutRequest();

 private:
  platform::LRESULT OnMessage(const platform::Message& m);
  void OnDestroy();

  std::shared_ptr<platform::LoopTarget> target_;
  std::unique_ptr<platform::VolumeWatcher> watcher_;
  std::unique_ptr<CRootWatch> roots_;
  std::unique_ptr<platform::EndpointServer> by_class_;
  std::unique_ptr<platform::EndpointServer> by_title_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<bool> closed_{false};
  bool about_requested_ = false;  // under mu_
};

// The system menu's about item.
constexpr uint32_t kAboutCommand = 16;
constexpr const char* kAboutTitle = "Plugwatch 정보";
constexpr const char* kAboutText = "Plugwatch, 버전 1.0";

// Shows the about box modally on the calling thread until it is dismissed
// or `ended` (polled) turns true; false when no box can be shown (no
// display).
using AboutBox = std::function<bool(const std::function<bool()>& ended)>;

// The whole run: single instance, then the hidden window until closed.
// Returns the process's exit code.
int RunPlugwatch(const AboutBox& about = nullptr);

}  // namespace velor::usbwatch
