#include "usbwatch/PlugwatchCore.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <utility>
#include <vector>

#include "common/device/CardMarker.h"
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
  return velor::HasIdentityMarker(root) || velor::CardFileExists(root, kDashcamSettingsFile);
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

namespace {
// A drive root with storage: a reader without a card reports no size.
bool IsCardRoot(const Volume& volume) {
  return volume.type == kDriveRemovable && volume.sizes_known && volume.total_bytes != 0;
}
}  // namespace

bool LaunchCardUpgrader(const Volume& volume) {
  if (!IsCardRoot(volume)) return false;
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

// ---- the roots' change notices ----

CRootWatch::CRootWatch(TargetHandle target) : target_(std::move(target)) {}

CRootWatch::~CRootWatch() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
    thread_.join();
  }
  if (wake_fd_ >= 0) ::close(wake_fd_);
  if (inotify_fd_ >= 0) ::close(inotify_fd_);
}

bool CRootWatch::Start() {
  inotify_fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (inotify_fd_ < 0 || wake_fd_ < 0) return false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void CRootWatch::Watch(const Volume& volume) {
  if (inotify_fd_ < 0 || !IsCardRoot(volume)) return;
  // The root's own entries, as the shell's notices about a drive root are.
  const int wd = ::inotify_add_watch(inotify_fd_, volume.root.c_str(),
                                     IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                         IN_ATTRIB | IN_ONLYDIR | IN_DONT_FOLLOW);
  if (wd < 0) return;
  std::lock_guard lock(mu_);
  by_watch_[wd] = volume;
}

void CRootWatch::Forget(const std::string& root) {
  std::lock_guard lock(mu_);
  for (auto it = by_watch_.begin(); it != by_watch_.end();) {
    if (it->second.root == root) {
      ::inotify_rm_watch(inotify_fd_, it->first);
      it = by_watch_.erase(it);
    } else {
      ++it;
    }
  }
}

void CRootWatch::Run() {
  alignas(inotify_event) char buf[8192];
  for (;;) {
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {inotify_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents & POLLIN) return;
    std::set<int> changed;
    for (ssize_t n; (n = ::read(inotify_fd_, buf, sizeof buf)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        if (!(e->mask & (IN_IGNORED | IN_Q_OVERFLOW))) changed.insert(e->wd);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    // One notice per root and reading, however many entries changed.
    std::vector<Volume> notices;
    {
      std::lock_guard lock(mu_);
      for (int wd : changed)
        if (auto it = by_watch_.find(wd); it != by_watch_.end()) notices.push_back(it->second);
    }
    for (const Volume& v : notices) target_->Post(MakeMessage<Volume>(WM_SHELL_NOTIFY, 0, 0, v));
  }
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
  // The cards there already, and each one that arrives, are watched for
  // changes of their roots.
  roots_ = std::make_unique<CRootWatch>(target_);
  if (roots_->Start())
    for (const Volume& v : watcher_->Current()) roots_->Watch(v);
  // Activation has nothing to show: the window stays hidden.
  const auto handler = ForwardToTarget(target_, WM_USER + 3001);
  by_class_ = EndpointServer::Listen(EndpointForClass(kPlugwatchWindowName), handler);
  by_title_ = EndpointServer::Listen(EndpointForTitle(kPlugwatchWindowName), handler);
  return by_class_ && by_title_;
}

LRESULT CPlugwatchDlg::OnMessage(const Message& m) {
  if (m.msg == WM_DEVICECHANGE && m.wParam == DBT_DEVICEARRIVAL) {
    if (const Volume* v = m.Payload<Volume>()) {
      if (roots_) roots_->Watch(*v);
      LaunchCardUpgrader(*v);
    }
    return 1;
  }
  if (m.msg == WM_DEVICECHANGE && m.wParam == DBT_DEVICEREMOVECOMPLETE) {
    if (const Volume* v = m.Payload<Volume>(); v && roots_) roots_->Forget(v->root);
    return 1;
  }
  if (m.msg == WM_SHELL_NOTIFY) {
    if (const Volume* v = m.Payload<Volume>()) LaunchCardUpgrader(*v);
    return 1;
  }
  if (m.msg == WM_SYSCOMMAND && (m.wParam & 0xFFF0) == kAboutCommand) {
    {
      std::lock_guard lock(mu_);
      about_requested_ = true;
    }
    cv_.notify_all();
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
  return cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return closed_.load() || about_requested_; }) &&
         closed_;
}

bool CPlugwatchDlg::TakeAboutRequest() {
  std::lock_guard lock(mu_);
  return std::exchange(about_requested_, false);
}

void CPlugwatchDlg::OnDestroy() {
  // The target closes first, so that an endpoint handler waiting on it returns.
  if (target_) target_->Close();
  by_class_.reset();
  by_title_.reset();
  watcher_.reset();
  roots_.reset();
  target_.reset();
}

int RunPlugwatch(const AboutBox& about) {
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
  // A signal ends the program as a close does, also while the about box
  // is open.
  const auto signalled = [&set, &dlg](const timespec& wait) {
    if (sigtimedwait(&set, nullptr, &wait) > 0) dlg.EndDialog();
    return dlg.closed();
  };
  const timespec tick{0, 200 * 1000 * 1000};
  while (!dlg.WaitClosed(0)) {
    if (dlg.TakeAboutRequest()) {
      if (about) about([&signalled] { return signalled(timespec{0, 0}); });
      continue;
    }
    signalled(tick);
  }
  return 0;
}

}  // namespace velor::usbwatch
