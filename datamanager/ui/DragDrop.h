// Datadeck's clipboard and drag and drop on the desktop: the wx clipboard
// behind IClipboard, the drop target every pane carries (CListCtrl_DragNDrop)
// and the two drag sources (a PC list's files; the handheld list's virtual
// files, whose "FileContents" are read from the handheld in-process, by index,
// only when a pane of this program takes the drop).
//
// The formats travel as wxCustomDataObject formats under MimeForFormat's
// names; the dropped-file list is the desktop's text/uri-list, so files
// dragged from the desktop arrive through the pane's dropped-files path.
#pragma once

#include <wx/dnd.h>
#include <wx/listctrl.h>

#include <memory>
#include <string>
#include <vector>

#include "datamanager/engine/ClipboardFormats.h"

namespace velor::datadeck {

// The system clipboard through wx. UI thread only.
class WxClipboard : public IClipboard {
 public:
  std::unique_ptr<DataObject> Open() override;
  bool Set(std::unique_ptr<MemoryDataObject> data) override;
  void Empty() override;
};

// What a pane does with the drop target's notifications (WM_PANE_DRAG_HOVER,
// WM_PANE_DRAG_HOVER2, WM_PANE_DRAG_LEAVE, WM_PANE_DROP_FILEGROUP, and the
// dropped-files path of WM_DROPFILES). Points are in the pane's coordinates.
class IDropPane {
 public:
  virtual ~IDropPane() = default;
  virtual void OnDragHover(const wxPoint& point, bool moving) = 0;
  virtual void OnDragLeave() = 0;
  // The data (the file group, its contents, the handheld's group) outlives the drop.
  virtual void OnDropFileGroup(const wxPoint& point, std::shared_ptr<const DataObject> data) = 0;
  virtual void OnDropFiles(const wxPoint& point, const std::vector<std::string>& paths) = 0;
};

// One per pane. Takes the virtual files of this program's handheld drag (a
// file group with "FileContents") as a copy, and the desktop's dropped files
// (any other program's) by the dropped-files path.
class CListCtrl_DragNDrop : public wxDropTarget {
 public:
  explicit CListCtrl_DragNDrop(IDropPane* pane);
  wxDragResult OnEnter(wxCoord x, wxCoord y, wxDragResult def) override;
  wxDragResult OnDragOver(wxCoord x, wxCoord y, wxDragResult def) override;
  void OnLeave() override;
  bool OnDrop(wxCoord x, wxCoord y) override;
  wxDragResult OnData(wxCoord x, wxCoord y, wxDragResult def) override;

 private:
  // The formats taken: the file group only while this process drags handheld files.
  void Arm(bool take_group);
  wxDragResult Answer() const;
  IDropPane* pane_;
  wxDataObjectComposite* composite_ = nullptr;  // owned by the target
  wxCustomDataObject* group_ = nullptr;         // null: a file group is not taken
  wxCustomDataObject* uris_ = nullptr;
};

// The drop highlight of a folder row while a drag is over it. The list draws
// no drop state of its own, so the row also takes the selection colour and
// gets its own background back when the drag moves on or leaves.
class DropRowHighlight {
 public:
  void Show(wxListCtrl* list, long row);  // -1: none
  long row() const { return row_; }

 private:
  long row_ = -1;
  wxColour saved_;
};

// A PC list's drag: the paths as the dropped-file list and the list marker;
// copy only.
wxDragResult DragPcFiles(wxWindow* source, const std::vector<std::string>& paths);

// True while a drag this program started runs (from any thread: a pointer
// driven from outside waits for it before it moves on to the target).
bool DragRunning();

// CQuenCEDataSource: the handheld list's drag. It offers the file group
// ("FileGroupDescriptorW") and renders "FileContents" by index from the
// handheld while a pane of this program reads the drop. For the desktop's
// file manager, which knows no virtual files, it also offers the desktop's
// file list (text/uri-list): the first time a target asks for it, the
// handheld files are written to a private folder of their own
// (NewHandheldExportFolder) and the list names the dragged items there.
// Panes of this program prefer the file group, so a drop on them writes
// nothing to that folder.
class CQuenCEDataSource {
 public:
  CQuenCEDataSource(std::vector<FileDescriptor> files, std::vector<std::string> device_paths,
                    std::vector<uint64_t> sizes);
  ~CQuenCEDataSource();
  // Renders a virtual file by index in pieces, from the handheld by its path
  // (false outside the list or when the file cannot be opened). It holds
  // copies of the paths, so it serves a copy that runs after the drag.
  std::function<bool(size_t, const std::function<bool(std::string_view)>&)> ContentsRenderer() const;
  // Writes the dragged items into a new private folder; the PC paths of the
  // top items (what the desktop's list names), empty when a file could not
  // be written (render_error() then says why).
  std::vector<std::string> RenderToFolder() const;
  int32_t render_error() const { return render_error_; }
  // The handheld's group of the dragged entries, as a copy of them publishes
  // it: a drop on a PC pane pastes it rather than reading the drag.
  void SetDeviceGroup(std::string block) { device_group_ = std::move(block); }
  const std::string& device_group() const { return device_group_; }
  // The handheld path of a virtual file; empty outside the list.
  std::string DevicePath(size_t index) const { return index < paths_.size() ? paths_[index] : std::string(); }
  wxDragResult DoDragDrop(wxWindow* source);
  // The drag in progress in this process, if any.
  static const CQuenCEDataSource* Active();

 private:
  std::vector<FileDescriptor> files_;
  std::vector<std::string> paths_;
  std::vector<uint64_t> sizes_;
  std::string device_group_;
  mutable int32_t render_error_ = 0;
};

}  // namespace velor::datadeck
