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
  virtual void OnDropFileGroup(const wxPoint& point, const DataObject& data) = 0;
  virtual void OnDropFiles(const wxPoint& point, const std::vector<std::string>& paths) = 0;
};

// One per pane. Takes virtual files (a file group with "FileContents") as a
// copy, and the desktop's dropped files by the dropped-files path.
class CListCtrl_DragNDrop : public wxDropTarget {
 public:
  explicit CListCtrl_DragNDrop(IDropPane* pane);
  wxDragResult OnEnter(wxCoord x, wxCoord y, wxDragResult def) override;
  wxDragResult OnDragOver(wxCoord x, wxCoord y, wxDragResult def) override;
  void OnLeave() override;
  bool OnDrop(wxCoord x, wxCoord y) override;
  wxDragResult OnData(wxCoord x, wxCoord y, wxDragResult def) override;

 private:
  wxDragResult Answer() const;
  IDropPane* pane_;
  wxDataObjectComposite* composite_;
  wxCustomDataObject* group_;
  wxCustomDataObject* uris_;
};

// A PC list's drag: the paths as the dropped-file list and the list marker;
// copy only.
wxDragResult DragPcFiles(wxWindow* source, const std::vector<std::string>& paths);

// CQuenCEDataSource: the handheld list's drag. It offers the file group
// ("FileGroupDescriptorW") and renders "FileContents" by index from the
// handheld while a pane of this program reads the drop.
class CQuenCEDataSource {
 public:
  CQuenCEDataSource(std::vector<FileDescriptor> files, std::vector<std::string> device_paths,
                    std::vector<uint64_t> sizes);
  ~CQuenCEDataSource();
  // Renders one virtual file in pieces; false when the index is outside the
  // list or the handheld file cannot be opened.
  bool OnRenderFileData(size_t index, const std::function<bool(std::string_view)>& sink) const;
  wxDragResult DoDragDrop(wxWindow* source);
  // The drag in progress in this process, if any.
  static const CQuenCEDataSource* Active();

 private:
  std::vector<FileDescriptor> files_;
  std::vector<std::string> paths_;
  std::vector<uint64_t> sizes_;
};

}  // namespace velor::datadeck
