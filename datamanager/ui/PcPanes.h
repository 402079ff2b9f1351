// The PC side's panes: CQuen_ListCtrl, the file list (details with four
// columns, or preview with 100 x 100 thumbnails filled by a worker while the
// wait notice shows), and CQuen_TreeCtrl, the folder tree that drives it.
// Both carry their commands (copy, cut, paste, delete, rename, new folder,
// select all, refresh) by keys, by their context menus 212 and 213, and by
// the main window's pane messages; the file work itself is the file
// manager's. The rows and decisions come from PcListModel (PcFolder.h).
#pragma once

#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/treectrl.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "datamanager/engine/FileManager.h"
#include "datamanager/frame/MenuModel.h"
#include "datamanager/panes/PcFolder.h"
#include "datamanager/panes/PreviewFill.h"
#include "datamanager/ui/PreviewTiles.h"
#include "datamanager/ui/DragDrop.h"

namespace velor::datadeck {

class CDlgVELORMessageBox;

// What the PC panes reach of the program.
struct PaneContext {
  CVELOR_FileManager* fm = nullptr;
  std::function<void(int pane_index)> focused;                     // the frame's focused pane
  std::function<void(int pane_index, bool enable)> folder_tools;  // the splitter's tools
  std::function<void()> watch_changed;  // the folders shown changed: re-arm the watches
  ClipboardFormats formats = ClipboardFormats::Register();
};

// The small icons the panes share (index order of the image list).
enum SmallIcon : int {
  kIconFolder = 0, kIconFile, kIconDisk, kIconRemovable, kIconComputer, kIconDocuments, kIconDesktop,
  kSmallIconCount  // each icon's half-blended copy (a cut row's) follows at icon + kSmallIconCount
};
int SmallIconOf(const PcRow& row);

// Context menu commands.
enum ListCommand : int {
  ID_LIST_COPY = 32844, ID_LIST_PASTE, ID_LIST_CUT, ID_LIST_DELETE, ID_LIST_RENAME, ID_LIST_NEW_FOLDER,
  ID_LIST_SELECT_ALL,
};
enum TreeCommand : int {
  ID_TREE_COPY = 32851, ID_TREE_PASTE, ID_TREE_CUT, ID_TREE_DELETE, ID_TREE_RENAME, ID_TREE_NEW_FOLDER,
};
std::unique_ptr<CCustomMenu> BuildListMenu();  // menu 212
std::unique_ptr<CCustomMenu> BuildTreeMenu();  // menu 213

class CQuen_ListCtrl : public wxListCtrl, public IPcListPane, public IDropPane, private PreviewTilesHost {
 public:
  static constexpr int kThumb = 100;
  static constexpr int kTileMargin = 8;  // around a preview tile in its cell
  inline static const char* const kWaitText = "이미지를 불러 오는 중입니다. 잠시만 기다려 주세요";

  CQuen_ListCtrl(wxWindow* parent, int id, int pane_index, PaneContext* context);
  ~CQuen_ListCtrl() override;

  void SetSmallImages(wxImageList* small);
  int pane_index() const { return pane_index_; }
  const PcListModel& model() const { return model_; }
  int view_mode() const { return view_mode_; }
  // The preview's tiles; null in details.
  PreviewTiles* preview_tiles() const { return tiles_; }
  // In preview the keyboard goes to the tiles (the list's own rows window is hidden there).
  void SetFocus() override;

  // IPcListPane
  void SetFilter(int filter) override;
  void CommandCopy() override { Copy(1); }
  void CommandPaste() override;
  void CommandDelete() override;
  void CommandNewFolder() override { NewFolder(false); }
  void CommandRefresh() override;
  bool HasSelection() const override { return GetSelectedItemCount() > 0; }
  int ShowFolder(const PcFolderFill& fill) override;
  bool ShowsItemWithPath(const std::string& path) const override { return model_.FindByPath(path) >= 0; }
  std::string CurrentFolder() const override { return model_.current_folder(); }
  void SortAscending(int column) override;
  void SetViewMode(int mode) override;

  void Copy(int mode);  // 1 copy, 2 cut
  void Rename();
  void NewFolder(bool then_rename);
  void SelectAll();
  std::vector<int> SelectedRows() const;  // model indices in row order

  // Drag and drop (PcDragDrop.cpp): the list drags its selected files and
  // takes dropped virtual files (into its folder) and dropped files (into
  // the folder row under the pointer, else its folder).
  void OnDragHover(const wxPoint& point, bool moving) override;
  void OnDragLeave() override;
  void OnDropFileGroup(const wxPoint& point, std::shared_ptr<const DataObject> data) override;
  void OnDropFiles(const wxPoint& point, const std::vector<std::string>& paths) override;
  // The paths of the selected rows a drag offers; empty when a system item is selected.
  std::vector<std::string> DragPaths() const;
  long drop_row() const { return drop_row_.row(); }

 private:
  void EnableDragAndDrop();
  void OnBeginDrag(wxListEvent& e);
  void BeginDrag();
  long RowAt(const wxPoint& point) const;
  void Rebuild();
  // Selects the rows of these paths; the first also focused and scrolled to.
  void SelectPaths(const std::set<std::string>& paths, bool focus_first);
  void AddRow(size_t index, int image);
  void UpdateStatus(int row);
  void SetCutLook(bool on);
  void StartPreviewFill();
  void OnPreviewRow(uint64_t generation, size_t index, std::shared_ptr<std::vector<unsigned char>> rgb, bool last);
  wxBitmap IconTile(const PcRow& row);
  void Command(int id);
  void OnKey(wxKeyEvent& e);
  void OnContextMenu(wxContextMenuEvent& e);
  void OnEndEdit(wxListEvent& e);
  void EndRename(const wxString& label, bool cancelled);
  void Activate(long item);
  // The label editor of the view shown; a row brought into sight.
  void StartLabelEdit(long item);
  void ShowItem(long item);
  // The tiles follow a change of the rows or of their states.
  void TilesChanged(bool rows);
  void ShowTiles(bool on);

  // PreviewTilesHost
  wxListCtrl& TilesList() override { return *this; }
  wxImageList* TilesImages() override { return thumbs_.get(); }
  long TilesDropItem() const override { return drop_row_.row(); }
  void TilesSelectionChanged(long item) override;
  void TilesActivated(long item) override { Activate(item); }
  void TilesBeginDrag() override { BeginDrag(); }
  void TilesKey(wxKeyEvent& e) override { OnKey(e); }
  void TilesFocused() override;
  void TilesLabelEdited(const wxString& label, bool cancelled) override { EndRename(label, cancelled); }
  void OnPaint(wxPaintEvent& e);

  int pane_index_;
  PaneContext* ctx_;
  PcListModel model_;
  PcFolderFill fill_;
  int view_mode_ = 0;
  wxImageList* small_ = nullptr;
  std::unique_ptr<wxImageList> thumbs_;
  PreviewTiles* tiles_ = nullptr;  // a child window, shown in preview only
  std::set<std::string> kept_for_preview_;  // the selection a preview refill puts back
  std::vector<int> cut_rows_;
  std::string rename_source_;
  int rename_pending_ = 0;
  // The preview fill and its notice.
  PreviewFill fill_worker_;
  CDlgVELORMessageBox* notice_ = nullptr;
  bool fill_done_ = false;
  std::unique_ptr<CCustomMenu> menu_;
  DropRowHighlight drop_row_;
};

class CQuen_TreeCtrl : public wxTreeCtrl, public IPcTreePane, public IDropPane {
 public:
  CQuen_TreeCtrl(wxWindow* parent, int id, int pane_index, PaneContext* context);

  void SetSmallImages(wxImageList* small) { SetImageList(small); }
  // Empties the tree, inserts the root (the desktop for an empty path),
  // selects and expands it; false when the root cannot be read.
  bool FillRoot(const std::string& path);
  // Drops a folder (the card's root) from the tree and keeps it out.
  void RemoveNodeForPath(const std::string& path);
  void ForgetHiddenPath() { hidden_path_ = "-1"; }
  // Reads a node's children again: gone ones go, new ones come, loaded
  // sub-trees are refreshed too. false when the node cannot be read.
  bool ExpandNode(const wxTreeItemId& node);
  // The folders of the root and the expanded nodes (what the watches cover).
  std::vector<std::string> ShownFolders() const;
  const std::string& hidden_path() const { return hidden_path_; }
  int pane_index() const { return pane_index_; }

  // IPcTreePane
  void RefreshFromSelection() override;
  void RefreshForPath(const std::string& path) override;
  bool IsPathShown(const std::string& path) const override;
  int SelectFolder(const std::string& name, int value) override;

  // Drops (PcDragDrop.cpp) go into the folder of the node under the pointer.
  void OnDragHover(const wxPoint& point, bool moving) override;
  void OnDragLeave() override;
  void OnDropFileGroup(const wxPoint& point, std::shared_ptr<const DataObject> data) override;
  void OnDropFiles(const wxPoint& point, const std::vector<std::string>& paths) override;
  // The folder of a node; empty for one without a file-system path.
  std::string NodePath(const wxTreeItemId& node) const;

 private:
  void EnableDragAndDrop();
  struct NodeData;
  NodeData* Data(const wxTreeItemId& id) const;
  wxTreeItemId ContextNode() const;
  void ShowInList(const wxTreeItemId& node);
  void AddChild(const wxTreeItemId& parent, const PcNode& n);
  wxTreeItemId FindByPath(const wxTreeItemId& from, const std::string& path) const;
  void Command(int id);
  void OnKey(wxKeyEvent& e);
  void OnEndEdit(wxTreeEvent& e);
  int OnCompareItems(const wxTreeItemId& a, const wxTreeItemId& b) override;

  int pane_index_;
  PaneContext* ctx_;
  std::string hidden_path_ = "-1";
  wxTreeItemId context_node_;
  std::string rename_source_;
  int rename_pending_ = 0;
  bool filling_ = false;
  std::unique_ptr<CCustomMenu> menu_;
  wxTreeItemId drop_node_;
};

}  // namespace velor::datadeck
