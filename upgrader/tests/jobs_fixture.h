// A run of the download and install jobs for the tests: the catalogue
// served by the local service, a temporary folder as the card, the page's
// loop and the flow, with a view that records what the flow asked of it.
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
#include <thread>
#include <vector>

#include "common/device/AppState.h"
#include "common/device/SetupInfo.h"
#include "common/service/LogManager.h"
#include "tests/support/local_service.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_builder.h"
#include "upgrader/jobs/UpgradeFlow.h"

namespace velor::upgrader::jobs_test {

namespace fs = std::filesystem;
using velor::testing::BuildZip;
using velor::testing::LocalService;
using velor::testing::TempDir;
using velor::testing::ZipEntry;

// The view of a test: records what the flow asked of the page; runs later
// steps on the page's loop.
class TestView : public IUpgradeView {
 public:
  void SetTimer(int id, int period) override {
    std::lock_guard l(mu);
    timers.push_back({id, period});
  }
  void KillTimer(int id) override {
    std::lock_guard l(mu);
    killed.push_back(id);
  }
  void Repaint(int32_t) override {}
  void EnableCloseButton() override {}
  void CallLater(int ms, std::function<void()> fn) override {
    if (page)
      page->Post(platform::MakeMessage<std::function<void()>>(kLater, static_cast<platform::WPARAM>(ms), 0, std::move(fn)));
  }
  bool WorkersEnded() override { return workers_ended.load(); }
  void StepDone(int32_t code) override {
    std::lock_guard l(mu);
    codes.push_back(code);
    cv.notify_all();
  }
  // The first final code, or nullopt after the time-out.
  std::optional<int32_t> WaitCode(int ms = 60000) {
    std::unique_lock l(mu);
    if (!cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return !codes.empty(); })) return std::nullopt;
    return codes.front();
  }

  static constexpr uint32_t kLater = platform::WM_USER + 1;
  std::shared_ptr<platform::MessageTarget> page;
  std::atomic<bool> workers_ended{true};
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<int, int>> timers;
  std::vector<int> killed;
  std::vector<int32_t> codes;
};

// A package item of the run's list as the service names it: fetched from
// /Data/v1/pkg/<name> of server 1, unpacked into extract_path; waiting for
// its download.
inline _SETUPINFO_DN ServedPackageItem(const std::string& name, const std::string& extract_path,
                                       uint64_t file_size, uint64_t install_size) {
  _SETUPINFO_DN item;
  item.DisplayName = item.FileName = name;
  item.VersionPath = "/Data/v1";
  item.FilePath = "/pkg";
  item.ServerType = "1";
  item.ExtractPath = extract_path;
  item.FileSize = std::to_string(file_size);
  item.InstallSize = std::to_string(install_size);
  item.SelectDownload = 1;
  item.eDownloadStatus = kWaitDownload;
  return item;
}

struct Flags {
  std::atomic<int32_t> stop{0}, message_open{0}, download_failed{0}, unpacking{0};
  std::atomic<int32_t> resume{0}, resume_backup{0}, backup_done{1}, formatting{0};
  RunSignal* wake = nullptr;
  int wait_bound_ms = 0;
  RunFlags Run() {
    RunFlags f;
    f.stop = &stop;
    f.message_open = &message_open;
    f.download_failed = &download_failed;
    f.unpacking = &unpacking;
    f.sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms / 100 + 1)); };
    f.wake = wake;
    f.wait_bound_ms = wait_bound_ms;
    return f;
  }
};

// One run: the catalogue served by the local service, the PC folders and the
// card, the page's loop and the flow.
class RunFixture {
 public:
  RunFixture() : service_(dir_ / "catalogue") {
    fs::create_directories(dir_ / "catalogue");
    fs::create_directories(card());
    setup().DownloadPath = (dir_ / "pc").string();
    setup().ExtractFolder = (dir_ / "pc/extract").string();
    SetAppLog(&log_);
  }
  ~RunFixture() {
    TakeDown();
    SetAppLog(nullptr);
    // The setup's deletions made the application state; it goes before the
    // statics it refers to.
    CAppState::DeleteInstance();
  }

  fs::path card() const { return dir_ / "card/app"; }
  _SETUPINFO& setup() { return setup_info_.current_setup; }
  CSetupInfo& setup_info() { return setup_info_; }
  TempDir& dir() { return dir_; }
  LocalService& service() { return service_; }
  Flags& flags() { return flags_; }
  TestView& view() { return view_; }
  CUpgradeFlow& flow() { return *flow_; }
  LogManager& log() { return log_; }

  // A package on the service and its item; returns the entries' contents by
  // their path below the item's extract path.
  std::map<std::string, std::string> AddPackage(const std::string& name, const std::string& extract_path,
                                                std::vector<ZipEntry> entries) {
    const fs::path zip = dir_ / "catalogue/Data/v1/pkg" / name;
    fs::create_directories(zip.parent_path());
    EXPECT_TRUE(BuildZip(zip, entries));
    uint64_t installed = 0;
    std::map<std::string, std::string> files;
    for (const ZipEntry& e : entries) {
      if (!e.name.empty() && e.name.back() == '/') continue;
      installed += e.data.size();
      files[extract_path + "/" + e.name] = e.data;
    }
    setup().download.push_back(ServedPackageItem(name, extract_path, fs::file_size(zip), installed));
    setup().DnTotalSize += fs::file_size(zip);
    setup().InstallSize += installed;
    return files;
  }

  // A new page over the same list and folders (a later run).
  void Remake(UpgradeConfig extra = {}) {
    TakeDown();
    {
      std::lock_guard l(view_.mu);
      view_.codes.clear();
      view_.timers.clear();
    }
    Make(std::move(extra));
  }

  void Make(UpgradeConfig extra = {}) {
    UpgradeConfig cfg = std::move(extra);
    cfg.setup_info = &setup_info_;
    cfg.app_root = card().string();
    cfg.drive_root = (dir_ / "card").string();
    cfg.product_server_type = "1";
    cfg.servers.Set("Download", "1", service_.BaseUrl());
    cfg.flags = flags_.Run();
    if (cfg.download_timeout_ms == UpgradeConfig{}.download_timeout_ms) cfg.download_timeout_ms = 5000;
    cfg.resumed_download_answer = &flags_.resume;
    cfg.run_taken_up = &flags_.resume_backup;
    cfg.backup_install_done = &flags_.backup_done;
    cfg.formatting = &flags_.formatting;
    if (!cfg.sync_card) cfg.sync_card = [this](const std::string&) { ++syncs; return 0; };
    loop_ = std::make_shared<platform::LoopTarget>([this](const platform::Message& m) -> platform::LRESULT {
      page_thread = std::this_thread::get_id();
      if (m.msg == TestView::kLater) {
        // The page's loop plays the timer: the step comes after its time.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max<platform::WPARAM>(10, m.wParam)));
        // Under the flow's lock, as on the page's one thread: the fixture
        // takes the flow down from another.
        std::lock_guard<std::recursive_mutex> lock(flow_mu_);
        (*m.Payload<std::function<void()>>())();
        return 0;
      }
      std::lock_guard<std::recursive_mutex> lock(flow_mu_);
      return flow_ ? flow_->HandleMessage(m) : 0;
    });
    view_.page = loop_;
    flow_ = std::make_unique<CUpgradeFlow>(std::move(cfg), loop_, &view_);
  }

  // StartJobs on the page's thread, as the step machine calls it.
  std::optional<int32_t> Run(int32_t install_type = 0) {
    auto start = std::make_shared<std::function<void()>>([this, install_type] { flow_->StartJobs(install_type); });
    loop_->Send(platform::MakeMessage<std::function<void()>>(TestView::kLater, 0, 0, *start));
    return view_.WaitCode();
  }

  std::atomic<int> syncs{0};
  std::atomic<std::thread::id> page_thread{};  // the thread of the page's loop

 private:
  // The page closes first (as the window does), so that the flow's shutdown
  // gets its answers at once; then a handler still running ends before the
  // flow goes. A message the loop took just before the close may still be on
  // its way into the handler: the loop's thread has left the handler before
  // the page goes.
  void TakeDown() {
    if (loop_) loop_->Close();
    {
      std::lock_guard<std::recursive_mutex> lock(flow_mu_);
      flow_.reset();
    }
    if (loop_) loop_->CloseAndWait();
    loop_.reset();
  }

  TempDir dir_;
  LocalService service_;
  CSetupInfo setup_info_;
  Flags flags_;
  TestView view_;
  LogManager log_;
  std::shared_ptr<platform::LoopTarget> loop_;
  std::recursive_mutex flow_mu_;  // the page thread's handler against the fixture's end
  std::unique_ptr<CUpgradeFlow> flow_;
};

}  // namespace velor::upgrader::jobs_test
