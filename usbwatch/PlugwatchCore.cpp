#include "usbwatch/PlugwatchCore.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>

#include "common/device/DeviceFinder.h"
#include "common/platform/module_names.h"
#include "common/platform/processes.h"
#include "common/platform/spawn.h"
#include "common/platform/text.h"

namespace velor::usbwatch {

using namespace velor::platform;

bool ReadHklmString(std::string_view key, std::string_view name, std::string* out) {
  auto k = RegistryKey::Open(HKEY_LOCAL_MACHINE, key);
  if (!k) return false;
  std::string value;
  if (!k->ReadString(name, &value)) return false;
  if (text::Utf8ToUtf16(value).size() > kMaxAppPathUnits) return false;
  *out = value;
  return true;
}

bool WriteHklmString(std::string_view key, std::string_view name, std::string_view value) {
  auto k = RegistryKey::Create(HKEY_LOCAL_MACHINE, key);
  return k && k->WriteString(name, value);
}

bool RegisterRunAtLogon() {
  std::string folder;
  if (!ReadHklmString(platform::kRejuvoAppPathKey, "Path", &folder) || folder.empty()) return false;
  // The recorded folder ends with its separator.
  if (folder.back() != '/') folder += '/';
  const auto program = MapModuleName(kPlugwatchProgram);
  return program && WriteHklmString(kRunKeyPath, kPlugwatchRunValue, folder + *program);
}

bool FileExists(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool HasDeviceMarker(const std::string& root) {
  const fs::path r(root);
  return FileExists(r / velor::kIdentityMarker1) || FileExists(r / kDashcamSettingsFile);
}

bool IsProcessRunning(std::string_view name) {
  for (const ProcessEntry& p : ListProcesses()) {
    if (p.name == name) return true;
  }
  return false;
}

std::optional<fs::path> CardUpgraderPath(const std::string& root) {
  const auto name = MapModuleName(kCardUpgraderProgram);
  if (!name || root.empty()) return std::nullopt;
  const fs::path path = fs::path(root) / *name;
  struct stat st {};
  // lstat: a link is refused whatever it points at.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return path;
}

bool LaunchCardUpgrader(const Volume& volume) {
  // A drive root with storage: a reader without a card reports no size.
  if (volume.type != kDriveRemovable || !volume.sizes_known || volume.total_bytes == 0) return false;
  if (!HasDeviceMarker(volume.root)) return false;
  const auto name = MapModuleName(kCardUpgraderProgram);
  if (!name || IsProcessRunning(*name)) return false;
  const auto program = CardUpgraderPath(volume.root);
  if (!program) return false;
  // The "runas" start of the card's program is a plain one: never elevated.
  SpawnOptions options;
  options.runas = true;
  return SpawnProcess(*program, {}, options) != nullptr;
}

// ---- the hidden window ----

CPlugwatchDlg::CPlugwatchDlg() = default;

CPlugwatchDlg::~CPlugwatchDlg() { OnDestroy(); }

bool CPlugwatchDlg::OnInitDialog() {
  target_ = std::make_shared<LoopTarget>([this](const Message& m) { return OnMessage(m); });
  RegisterRunAtLogon();
  // The volume list is taken before anyone can find the window: a card put
  // in once Plugwatch answers is an arrival, never part of what was there.
  // Without the volume list Plugwatch stays idle until it is closed.
  watcher_ = std::make_unique<VolumeWatcher>(target_);
  watcher_->Start();
  // Activation has nothing to show: the window stays hidden.
  const auto handler = ForwardToTarget(target_, WM_USER + 3001);
  by_class_ = EndpointServer::Listen(EndpointForClass(kPlugwatchWindowName), handler);
  by_title_ = EndpointServer::Listen(EndpointForTitle(kPlugwatchWindowName), handler);
  return by_class_ && by_title_;
}

LRESULT CPlugwatchDlg::OnMessage(const Message& m) {
  if (m.msg == WM_DEVICECHANGE && m.wParam == DBT_DEVICEARRIVAL) {
    if (const Volume* v = m.Payload<Volume>()) LaunchCardUpgrader(*v);
    return 1;
  }
  if ((m.msg == WM_SYSCOMMAND && (m.wParam & 0xFFF0) == SC_CLOSE) || m.msg == WM_CLOSE) {
    EndDialog();
    return 1;
  }
  return 0;
}

void CPlugwatchDlg::EndDialog() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool CPlugwatchDlg::WaitClosed(int ms) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return closed_.load(); });
}

void CPlugwatchDlg::OnDestroy() {
  // The target closes first, so that an endpoint handler waiting on it returns.
  if (target_) target_->Close();
  by_class_.reset();
  by_title_.reset();
  watcher_.reset();
  target_.reset();
}

int RunPlugwatch() {
  // Log-off and a terminal end the program as a close does; the signals are
  // taken here before any thread starts, so every thread inherits the mask.
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, s);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  auto lock = NamedLock::TryAcquire(kPlugwatchMutex);
  if (!lock) return 0;  // another Plugwatch runs: end silently

  CPlugwatchDlg dlg;
  if (!dlg.OnInitDialog()) return 1;
  const timespec tick{0, 200 * 1000 * 1000};
  while (!dlg.WaitClosed(0)) {
    if (sigtimedwait(&set, nullptr, &tick) > 0) dlg.EndDialog();
  }
  return 0;
}

}  // namespace velor::usbwatch
