// The device link's window side: VelorRAPI's six panes (CreatePanes,
// SetupImageLists), the target chooser, the file manager that coordinates
// the panes, and the watching that keeps them in step with the PC: inotify
// watches (wxFileSystemWatcher, on the UI loop) on the folders the panes
// show and the expanded nodes, the volume watcher for drives added and
// removed, and a watch on the RAPI layer's handheld folder for a handheld
// that arrives or goes.
#pragma once

#include <wx/event.h>
#include <wx/fswatcher.h>
#include <wx/imaglist.h>
#include <wx/timer.h>

#include <array>
#include <memory>
#include <set>
#include <string>

#include "common/platform/volumes.h"
#include "datamanager/VelorRAPI.h"
#include "datamanager/engine/FileManager.h"
#include "datamanager/frame/DeviceWatch.h"
#include "datamanager/ui/Interfaces.h"
#include "datamanager/ui/PcPanes.h"

namespace velor::ui {
class WxMessageTarget;
}

namespace velor::datadeck {

class CDatadeckFrame;
class CQuen_CE_ListCtrl;
class CQuen_CE_TreeCtrl;

class PaneSet : public wxEvtHandler,
                public IPaneProvider,
                public ITargetPanes,
                public IDeviceChangeHost,
                public IFilePrompt {
 public:
  PaneSet();
  ~PaneSet() override;

  CVELOR_FileManager& file_manager() { return *fm_; }
  VelorRAPI& link() { return link_; }

  // IPaneProvider: the frame's step 9.
  std::array<wxWindow*, 6> CreatePanes(wxWindow* parent) override;
  void ScanDrives(int flag) override { link_.ScanDrives(flag); }
  bool ActiveSync() const override { return link_.ActiveSyncFlag() != 0; }
  void Disconnect() override;
  // After the frame stands: the status lines and the watches.
  void Start();
  void SetupImageLists();

  // ITargetPanes
  std::optional<std::string> RunChooser(const ChooserRequest& request) override;
  void ShowCardTarget(const std::string& root) override;
  void ShowHandheldTarget(const std::string& device_root) override;
  void ClearCardTarget() override;
  void SetCoordinatorFlags(int card, int device) override;
  int CoordinatorDeviceFlag() const override;
  void OnShellChange(const std::string& path1, const std::string& path2, uint32_t event,
                     const std::string& card_root, int card_flag, int active_sync) override;

  // IDeviceChangeHost
  int ActiveSyncFlag() const override { return link_.ActiveSyncFlag(); }
  void SetActiveSyncFlag(int flag) override { link_.SetActiveSyncFlag(flag); }
  void ShowHandheldPair() override;
  void ShowCardPair() override;

  // IFilePrompt: the suite's box on the UI thread, also for the copy worker.
  bool AskYesNo(const std::string& text) override;
  void Report(const std::string& text) override;

 private:
  // The frame goes: no watch, timer or late notice may reach its panes.
  void Shutdown();
  void SwapLowerPair(bool handheld);
  void ReportLowerStatus();
  void RearmWatches();
  void OnFileSystem(wxFileSystemWatcherEvent& e);
  void OnVolume(const platform::Message& m);
  void OnHandheldPoll(wxTimerEvent&);
  void RefreshDriveViews();
  // The link's connect runner: the connect on a worker, the wait shown over
  // the frame, and the window's events handled until the connect returns.
  BOOL RunConnect(const std::function<BOOL()>& connect);

  VelorRAPI link_;
  std::unique_ptr<CVELOR_FileManager> fm_;
  std::unique_ptr<IClipboard> clipboard_;
  PaneContext ctx_;
  CDatadeckFrame* frame_ = nullptr;
  CQuen_TreeCtrl* pc_tree_ = nullptr;
  CQuen_TreeCtrl* card_tree_ = nullptr;
  CQuen_ListCtrl* pc_list_ = nullptr;
  CQuen_ListCtrl* card_list_ = nullptr;
  CQuen_CE_ListCtrl* device_list_ = nullptr;
  CQuen_CE_TreeCtrl* device_tree_ = nullptr;
  std::unique_ptr<wxImageList> small_;
  bool handheld_shown_ = false;

  DeviceChangeSteps steps_{this};
  std::unique_ptr<wxFileSystemWatcher> watcher_;
  std::set<std::string> watched_;
  bool rearm_queued_ = false;
  std::shared_ptr<velor::ui::WxMessageTarget> volume_target_;
  std::unique_ptr<platform::VolumeWatcher> volumes_;
  wxTimer handheld_poll_;
  wxTimer nodes_changed_;
  // Change notices wait for a quiet moment, then refresh each pane once.
  wxTimer notices_flush_;
  NoticeMerge notice_merge_;
  bool handheld_present_ = false;
};

}  // namespace velor::datadeck
