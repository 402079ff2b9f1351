// CQuen_CE_ListCtrl: the lower file list while an ActiveSync handheld is the
// target. It shows one handheld folder (the device tree's selection) in four
// columns and carries the edit commands, the drag of handheld files and the
// drops onto the handheld. The reading, grouping and texts are in
// engine/DeviceFiles; the file operations in CVELOR_FileManager.
#pragma once

#include <wx/listctrl.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "datamanager/engine/DeviceFiles.h"
#include "datamanager/engine/FileManager.h"
#include "datamanager/ui/DragDrop.h"

class wxImageList;

namespace velor::datadeck {

struct CCustomMenu;

// Command ids of accelerator table 131 and context menu 212.
enum DeviceListCommand : int {
  ID_ACC_CUT = 32820, ID_ACC_PASTE = 32821, ID_ACC_DELETE = 32822, ID_ACC_SELECT_ALL = 32823,
  ID_ACC_COPY = 32826, ID_ACC_RENAME = 32827,
  ID_MENU_COPY = 32844, ID_MENU_PASTE = 32845, ID_MENU_CUT = 32846, ID_MENU_DELETE = 32847,
  ID_MENU_RENAME = 32848, ID_MENU_NEW_FOLDER = 32849, ID_MENU_SELECT_ALL = 32850,
};

class CQuen_CE_ListCtrl : public wxListCtrl, public IDeviceListPane, public IDropPane {
 public:
  static constexpr int kPaneIndex = 6;

  CQuen_CE_ListCtrl(wxWindow* parent, int id, CVELOR_FileManager* fm);
  ~CQuen_CE_ListCtrl() override;

  // The pane that takes the focus reports its index (the frame's SetPaneIndex).
  void SetFocusReport(std::function<void(int)> report) { focus_report_ = std::move(report); }
  void SetFreeSize(uint32_t megabytes) { free_mb_ = megabytes; }

  // IDeviceListPane.
  void SetFilter(int filter) override { filter_ = filter; }
  void FillList(const std::string& folder) override;
  void CommandCopy() override { CopyOrCut(1); }
  void CommandPaste() override;
  void CommandDelete() override;
  void CommandNewFolder() override;
  bool HasSelection() const override { return GetSelectedItemCount() > 0; }
  void SortAscending(int column) override;

  void CommandCut() { CopyOrCut(2); }
  void CommandRename();
  void SelectAll();
  void UpdateStatus(long row);
  const std::string& current_folder() const { return current_folder_; }
  int filter() const { return filter_; }
  const CE_LIST_ITEM* Record(long row) const;

  // IDropPane.
  void OnDragHover(const wxPoint& point, bool moving) override;
  void OnDragLeave() override;
  void OnDropFileGroup(const wxPoint& point, std::shared_ptr<const DataObject> data) override;
  void OnDropFiles(const wxPoint& point, const std::vector<std::string>& paths) override;

 private:
  void CopyOrCut(int type);
  std::vector<std::pair<std::string, bool>> SelectedNames() const;
  std::string DropFolder(const wxPoint& point) const;
  int IconFor(const CE_LIST_ITEM& item);
  void SortBy(int column, bool ascending);
  void Recolour();
  void OnCommand(wxCommandEvent& e);
  void OnColumnClick(wxListEvent& e);
  void OnActivated(wxListEvent& e);
  void OnClick(wxListEvent& e);
  void OnBeginDrag(wxListEvent& e);
  void OnEndLabelEdit(wxListEvent& e);
  void OnContextMenu(wxContextMenuEvent& e);
  void OpenOnPc(const CE_LIST_ITEM& r);

  CVELOR_FileManager* fm_;
  ClipboardFormats formats_;
  ShellItemUtil shell_;
  std::vector<std::unique_ptr<CE_LIST_ITEM>> records_;
  std::string current_folder_;
  std::string rename_source_;
  DropRowHighlight drop_row_;
  int filter_ = kFilterAll;
  int sort_direction_ = 1;
  uint32_t free_mb_ = 0;
  std::unique_ptr<wxImageList> images_;
  std::map<std::string, int> icon_index_;
  std::function<void(int)> focus_report_;
  std::unique_ptr<CCustomMenu> menu_;
};

}  // namespace velor::datadeck
