// CVELOR_FileManager: Datadeck's pane coordinator and file engine, one object
// for the program. It knows the six panes through the small interfaces below
// (the PC panes and the handheld panes implement them), routes the commands
// of a side (filter tabs, delete, new folder, rescan, the two copy buttons),
// remembers what each PC list shows, refreshes panes after file-system
// changes, and carries every file operation: paste, the block copies between
// the PC and the handheld, delete, rename on the handheld, new folders.
//
// How to use it:
// - The program creates it, registers the panes, the status sink, the
//   clipboard and the prompt, and hands it to the frame as IPaneCoordinator.
// - Everything runs on the UI thread except PasteData with a progress target
//   (and the block copies it calls), which the copy progress dialog runs on
//   its worker. The worker reports only by Send to the progress target
//   (WM_PROGRESS_*); the answer 1 to WM_PROGRESS_STEP cancels. It asks the
//   user only through IFilePrompt, which the UI answers on its own thread.
// - Handheld paths are UTF-8 with '\' separators; a handheld folder given as
//   a target ends with '\'. PC paths are native.
// - Copies read their source to its end and check every write; a target is
//   written under a temporary name and renamed when whole, so that a failed
//   or cancelled copy leaves no partial file and keeps an older one, and a
//   move deletes its source only after its copy is whole.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <string>
#include <vector>

#include "common/platform/message_target.h"
#include "datamanager/engine/ClipboardFormats.h"
#include "datamanager/engine/ShellItemUtil.h"
#include "datamanager/frame/SplitterLayout.h"
#include "datamanager/ui/Interfaces.h"

namespace velor::datadeck {

class RapiLibrary;

// Whether a file name is one a PC copy writes under while it runs (".NAME"
// and ".velor-part-" and six letters or digits): never shown, removed when
// the copy fails.
bool IsOwnPcTemporaryName(std::string_view name);

// ---- Messages of the copy progress window (sent by the engine's worker).
constexpr uint32_t WM_PROGRESS_STEP = 0x0400 + 3008;    // wParam bytes written; answer 1 = cancel
constexpr uint32_t WM_PROGRESS_RANGE = 0x0400 + 3009;   // wParam size of the next file (64-bit)
constexpr uint32_t WM_PROGRESS_RANGE2 = 0x0400 + 3010;  // wParam total bytes (64-bit)
constexpr uint32_t WM_PROGRESS_DONE = 0x0400 + 3011;    // posted when the worker ends
// The item text: payload std::string (a copy).
constexpr uint32_t WM_PROGRESS_ITEM_TEXT = 0x0400 + 3014;
// The status line (WM_STATUS_TEXT): wParam line code, payload std::string;
// its number is the splitter's.

constexpr size_t kCopyBlockBytes = 16384;
inline constexpr const char* kNewFolderName = "새 폴더";

// Side codes and fill kinds.
constexpr int kSidePc = 2;
constexpr int kSideLower = 4;

// ---- The panes as the coordinator sees them.

// What a PC tree hands over when it shows a folder in its list.
struct PcFolderFill {
  ItemIdList folder;     // absolute item list of the folder
  ItemIdList relative;   // the folder's item relative to its parent
  std::string path;      // file-system path, empty for My Computer
  int64_t extra = 0;     // the list's extra fill value (the pane index)
};

class IPcListPane {
 public:
  virtual ~IPcListPane() = default;
  virtual void SetFilter(int filter) = 0;
  virtual void CommandCopy() = 0;
  virtual void CommandPaste() = 0;
  virtual void CommandDelete() = 0;
  virtual void CommandNewFolder() = 0;  // WM_PANE_NEW_FOLDER: no rename after it
  virtual void CommandRefresh() = 0;    // the list's own rescan (ends in RefreshPcList)
  virtual bool HasSelection() const = 0;
  // Fills the list with a folder; 1 when it could.
  virtual int ShowFolder(const PcFolderFill& fill) = 0;
  virtual bool ShowsItemWithPath(const std::string& path) const = 0;
  virtual std::string CurrentFolder() const = 0;
  virtual void SortAscending(int column) = 0;
  virtual void SetViewMode(int mode) = 0;
};

class IPcTreePane {
 public:
  virtual ~IPcTreePane() = default;
  // Resyncs the selected branch (upward to the first folder that still reads).
  virtual void RefreshFromSelection() = 0;
  // Resyncs for a changed path without changing the selection.
  virtual void RefreshForPath(const std::string& path) = 0;
  // 1 when a node of the tree (root, its children, expanded nodes) has the path.
  virtual bool IsPathShown(const std::string& path) const = 0;
  // Selects the node of a folder (by its display name below the selection);
  // the tree's answer.
  virtual int SelectFolder(const std::string& name, int value) = 0;
};

class IDeviceListPane {
 public:
  virtual ~IDeviceListPane() = default;
  virtual void SetFilter(int filter) = 0;
  virtual void FillList(const std::string& folder) = 0;
  virtual void CommandCopy() = 0;
  virtual void CommandPaste() = 0;
  virtual void CommandDelete() = 0;
  virtual void CommandNewFolder() = 0;
  virtual bool HasSelection() const = 0;
  virtual void SortAscending(int column) = 0;
};

class IDeviceTreePane {
 public:
  virtual ~IDeviceTreePane() = default;
  virtual void Refresh() = 0;
  virtual std::string GetCurrentPath() const = 0;
  virtual void SelectChildByName(const std::string& path, const std::string& name) = 0;
  virtual void DropChild(const std::string& name) = 0;
  virtual bool IsRootChild(const std::string& path, bool expanded) const = 0;
};

// Questions and failure notices of the file operations, in the suite's
// message box. Called on the UI thread or on the copy worker; the UI's
// implementation asks on its own thread and waits for the answer.
class IFilePrompt {
 public:
  virtual ~IFilePrompt() = default;
  virtual bool AskYesNo(const std::string& text) = 0;
  virtual void Report(const std::string& text) = 0;
};

// PasteData's arguments.
struct PasteRequest {
  const DataObject* data = nullptr;
  uint32_t idlist_format = 0;
  uint32_t effect = kDropEffectCopy;
  std::string target;               // a handheld target ends with '\'
  uint32_t device_group_format = 0;  // 0: no device group
  bool target_on_handheld = false;
  platform::TargetHandle progress;  // the progress window; null without one
  IFilePrompt* prompt = nullptr;     // questions of this paste; null: the manager's
};

// A relative name from a group, a drop or an edit, joined by sep; nullopt
// when it would leave the folder it is joined to (absolute, a drive, "..",
// ".", an empty part).
std::optional<std::string> ConfineRelativeName(const std::string& name, char sep);

// A copy's end: 0, or the Win32 error number of the failing step
// (kErrorRequestAborted, 1235, for a cancel).
using CopyResult = int32_t;

class CVELOR_FileManager : public IPaneCoordinator {
 public:
  explicit CVELOR_FileManager(RapiLibrary* rapi);
  ~CVELOR_FileManager() override;
  CVELOR_FileManager(const CVELOR_FileManager&) = delete;
  CVELOR_FileManager& operator=(const CVELOR_FileManager&) = delete;

  static CVELOR_FileManager* Global();
  static void SetGlobal(CVELOR_FileManager* fm);

  // ---- Wiring (the device link after it made the panes; the main view).
  void SetUpperPcTree(IPcTreePane* p) { upper_tree_ = p; }
  void SetUpperPcList(IPcListPane* p) { upper_list_ = p; }
  void SetLowerPcList(IPcListPane* p) { lower_list_ = p; }
  void SetLowerPcTree(IPcTreePane* p) { lower_tree_ = p; }
  void SetDeviceList(IDeviceListPane* p) { device_list_ = p; }
  void SetDeviceTree(IDeviceTreePane* p) { device_tree_ = p; }
  void SetStatusWindow(std::function<void(int line, const std::string& text)> sink) { status_ = std::move(sink); }
  void SetClipboard(IClipboard* clipboard) { clipboard_ = clipboard; }
  IClipboard* clipboard() const { return clipboard_; }
  void SetPrompt(IFilePrompt* prompt) { prompt_ = prompt; }
  void SetRapi(RapiLibrary* rapi) { rapi_ = rapi; }
  RapiLibrary* rapi() const { return rapi_; }
  ShellItemUtil& shell() { return shell_; }

  void SetStatusText(const std::string& text, int line);
  void SetNotifyPause(int flag) { notify_pause_ = flag; }
  int notify_pause() const { return notify_pause_; }
  void SetHandheldFlag(int flag) { handheld_ = flag; }
  void SetCardFlag(int flag) { card_ = flag; }
  int handheld_flag() const { return handheld_; }
  int card_flag() const { return card_; }

  // ---- IPaneCoordinator (the frame and the splitter).
  void CopyTowardPc() override;
  void CopyTowardRight() override;
  void SetPaneFilter(int filter, int side) override;
  void RefreshSide(int side) override;
  void NewFolderInPane(int side) override;
  void DeleteInPane(int side) override;
  void Sort(int column) override;
  void SetViewMode(int mode) override;

  // ---- What the panes call.
  int ShowPcFolder(const PcFolderFill& fill, int kind);
  void RefreshPcList(int kind);
  int SyncTreeToFolder(const std::string& name, int value, int side);
  const PcFolderFill& RememberedFill(int kind) const { return kind <= 2 ? upper_fill_ : lower_fill_; }
  void ShowDeviceFolder(const std::string& path);
  void SelectDeviceTreeChild(const std::string& path, const std::string& name);
  void RefreshDevicePanes();
  // Removes the partial files of copies onto the handheld that never ended:
  // a copy killed with the program, or one that failed while the handheld
  // was away (their removal failed then). Every partial file is noted in a
  // journal in the user's state folder before it is made and struck off once
  // it is gone, so only our own are taken, never a user's file of a like
  // name; those a copy of this program writes now stay. Called when the
  // handheld's panes show a folder.
  void RemoveLeftDevicePartials();
  void DropDeviceTreeChild(const std::string& name);
  // A change the desktop reported (inotify on the folders shown, the volume
  // watcher): paths of the items (a rename's old and new), the event code
  // (SHCNE_), the device link's handheld flag. The card root and card flag
  // are not used. Refreshes the panes it concerns at once.
  void OnShellChange(const std::string& path1, const std::string& path2, const std::string& card_root,
                     int card_flag, long event, int handheld_flag);
  // The same, merged: a bulk copy gives several notices per file, and a
  // refill per notice kept the program busy for minutes. Notes which panes
  // the change concerns (a list only for the folder it shows; the copy's own
  // temporary names concern none); FlushShellChanges then refreshes each
  // noted pane once. True when something waits for the flush.
  bool QueueShellChange(const std::string& path1, const std::string& path2, long event, int handheld_flag);
  void FlushShellChanges();

  // ---- Clipboard publishers.
  // A PC selection: the paths of the selected items in row order (their
  // parent folder's item list and the items' own lists for the shell's array).
  bool PublishShellSelection(const ItemIdList& parent, const std::vector<ItemIdList>& children,
                             const std::vector<std::string>& paths, uint32_t effect, const ClipboardFormats& f);
  // A device file group block (BuildHpcFileGroup) and its effect.
  bool PublishDeviceBlock(std::string block, uint32_t effect, const ClipboardFormats& f);

  // ---- File operations.
  // Result: 1 when PC items were copied or moved (PC or handheld target);
  // 0 otherwise. empty_clipboard: when given, a finished move sets it instead
  // of emptying the clipboard itself (the worker leaves that to the UI thread).
  int PasteData(const PasteRequest& request, bool* empty_clipboard = nullptr);

  CopyResult CopyToDevice(const std::string& pc_file, const std::string& device_file,
                          const platform::TargetHandle& progress);
  CopyResult CopyToDeviceQuiet(const std::string& pc_file, const std::string& device_file);
  CopyResult CopyFromDevice(const std::string& device_file, const std::string& pc_folder, const std::string& name,
                            const platform::TargetHandle& progress);
  CopyResult MoveFromDevice(const std::string& device_file, const std::string& pc_folder, const std::string& name,
                            const platform::TargetHandle& progress);
  CopyResult CopyWithinDevice(const std::string& device_file, const std::string& device_folder,
                              const std::string& name, const platform::TargetHandle& progress);
  CopyResult MoveWithinDevice(const std::string& device_file, const std::string& device_folder,
                              const std::string& name, const platform::TargetHandle& progress);
  CopyResult CopyFolderToDevice(const std::string& pc_folder, const std::string& device_folder,
                                const platform::TargetHandle& progress);
  // Writes a handheld file from a producer that hands its bytes to a sink (a
  // dropped virtual file); the same temporary name and rename as the copies.
  CopyResult WriteDeviceFileFrom(const std::string& device_file,
                                 const std::function<bool(const std::function<bool(std::string_view)>&)>& produce);
  // Virtual files dropped on a PC pane (a "FileGroupDescriptorW" whose
  // contents come as "FileContents" by index) written into a PC folder:
  // folders are made, files written to their end under a temporary name and
  // renamed when whole; an existing item is replaced only when the user says
  // so. A file that cannot be had or written ends the drop, leaves nothing
  // behind and is reported; what was written before it stays. 1 when the
  // drop ran to its end, 0 otherwise. The copy worker runs it with its
  // progress target (each file's name and bytes; the answer to a step
  // cancels, which ends the drop without a report) and its prompt; null: the
  // manager's.
  int DropFileGroupToPc(const DataObject& data, const std::string& pc_folder,
                        const platform::TargetHandle& progress = {}, IFilePrompt* prompt = nullptr);
  // Files dropped from the desktop or a PC list into a PC folder, copied as a
  // paste copies them (asking before it replaces). Items that lie in that
  // folder already are left alone: a drop onto its own folder copies nothing.
  // stop_at_folder: a folder ends the drop before it (the tree's rule).
  int DropFilesToPc(const std::vector<std::string>& paths, const std::string& pc_folder, bool stop_at_folder);
  // The same drop as the data a paste of PC files reads (the files to copy
  // and a copy effect), for the copy worker; null when nothing is to copy.
  std::shared_ptr<const DataObject> DropFilesData(const std::vector<std::string>& paths, const std::string& pc_folder,
                                                  bool stop_at_folder);
  // Appends every sub-folder (depth first, parents first); the file bytes below.
  uint64_t CollectFolders(std::vector<std::string>& folders, const std::string& pc_folder);
  uint64_t GetDeviceFileSize(const std::string& device_path);
  // 1 created (always 1 without the unique flag), 0 failed.
  int CreateDeviceFolder(const std::string& path, bool unique);
  std::string CreatePaneFolder(int side);
  std::string CreateFolderIn(const std::string& pc_parent);
  bool MakeFolder(const std::string& pc_parent, const std::string& name);
  int Delete(const std::vector<std::string>& paths, bool on_handheld);
  void DeleteDeviceFolderContents(const std::string& folder);
  void RemoveDeviceFolder(const std::string& folder);
  int RenameOnDevice(const std::string& old_path, const std::string& new_path);

  // The handheld's device root, which is never deleted or cut.
  void SetDeviceRoot(const std::string& root) { device_root_ = root; }
  const std::string& device_root() const { return device_root_; }

 private:
  struct Impl;
  friend struct Impl;
  void RouteSide(int side, const std::function<void(IPcListPane&)>& pc_list, const std::function<void()>& device);

  RapiLibrary* rapi_ = nullptr;
  // Guards the journal of our partial files on the handheld and the set of
  // those that a copy of this program writes now.
  std::mutex left_partials_mu_;
  std::set<std::string> device_writes_;
  IPcTreePane* upper_tree_ = nullptr;
  IPcListPane* upper_list_ = nullptr;
  IPcListPane* lower_list_ = nullptr;
  IPcTreePane* lower_tree_ = nullptr;
  IDeviceListPane* device_list_ = nullptr;
  IDeviceTreePane* device_tree_ = nullptr;
  std::function<void(int, const std::string&)> status_;
  PcFolderFill upper_fill_, lower_fill_;
  int handheld_ = 0;
  int card_ = 0;
  int notify_pause_ = 0;
  // The panes that queued change notices concern, until the flush.
  struct PaneChanges {
    bool upper_list = false, lower_list = false, device_list = false, device_tree = false;
    std::set<std::string> upper_tree, lower_tree;  // the folders to refresh in each tree
    bool Any() const {
      return upper_list || lower_list || device_list || device_tree || !upper_tree.empty() || !lower_tree.empty();
    }
  };
  PaneChanges changes_;
  ShellItemUtil shell_;
  IClipboard* clipboard_ = nullptr;
  IFilePrompt* prompt_ = nullptr;
  std::string device_root_;
};

}  // namespace velor::datadeck
