// The PC panes' drag and drop: the file list drags its selected files (the
// desktop's file list and the list marker, copy only); both panes take the
// handheld list's virtual files and files dragged from the desktop or a PC
// list. The writing is the file manager's, by the paste's copy worker under
// its progress dialog once the drop has returned: dropped PC files, the
// handheld's group as a paste of it, and the handheld list's virtual files
// without a group by their contents, read from the handheld by path; a
// question before anything is replaced.
#include <filesystem>

#include "datamanager/ui/FileProgressDlg.h"
#include "datamanager/ui/PcPanes.h"
#include "datamanager/ui/Trace.h"

namespace velor::datadeck {

namespace {

// Set while a drop's copy runs: its dialog is modal, but a drag still reaches
// the panes under it, and a second copy would race the first in one folder.
bool drop_copy_running = false;

// Files dropped on a PC pane are copied as a paste copies them: by the copy
// worker under the progress dialog over the pane's window, so that a drop of
// thousands of files or of a large one leaves the window painting, shows the
// bars and can be cancelled; the worker asks its questions through the
// dialog. It runs after the drop has returned (queued by the caller), so
// that the drag, ours or the desktop's, is never held by the dialog.
int RunDropCopy(wxWindow* pane, PaneContext* ctx, std::shared_ptr<const DataObject> data, const std::string& folder,
                int mode) {
  if (drop_copy_running || !data) return 0;
  drop_copy_running = true;
  CVELOR_FileProgressDlg dlg(wxGetTopLevelParent(pane), ctx->fm);
  dlg.SetTransfer(pane, ctx->formats.idlist, ctx->formats.drop_effect, folder,
                  mode == kTransferDeviceGroupToPc ? &ctx->fm->shell() : nullptr, mode);
  dlg.SetData(std::move(data));
  dlg.RunModal();
  drop_copy_running = false;
  return dlg.transfer_result();
}

int CopyDroppedFiles(wxWindow* pane, PaneContext* ctx, const std::vector<std::string>& paths,
                     const std::string& folder, bool stop_at_folder) {
  if (drop_copy_running) return 0;
  return RunDropCopy(pane, ctx, ctx->fm->DropFilesData(paths, folder, stop_at_folder), folder, kTransferPcToPc);
}

// The handheld's group that a drag of the program's own handheld list
// carries beside its virtual files: with it the drop is a paste of those
// handheld files, which the paste's worker reads from the handheld itself.
std::shared_ptr<const DataObject> HandheldGroupOf(const DataObject& data) {
  const uint32_t format = RegisterClipboardFormat(kFmtHpcFileGroup);
  auto block = data.GetData(format);
  if (!block) return nullptr;
  auto group = std::make_shared<MemoryDataObject>();
  group->Set(format, std::move(*block));
  return group;
}

// Queues the copy of dropped virtual files into folder, after the drop: the
// handheld's group as a paste of it, else the file group with its contents
// (read from the handheld by path, so the copy needs no drag). The pane's
// list is refreshed once it has run.
void QueueFileGroupCopy(wxWindow* pane, PaneContext* ctx, int pane_index, const char* pane_kind,
                        std::shared_ptr<const DataObject> data, const std::string& folder) {
  auto group = HandheldGroupOf(*data);
  const int mode = group ? kTransferDeviceGroupToPc : kTransferFileGroupToPc;
  if (group) data = std::move(group);
  pane->CallAfter([pane, ctx, pane_index, pane_kind, data, folder, mode] {
    const int result = RunDropCopy(pane, ctx, data, folder, mode);
    Trace("%s %d: %s dropped into %s result %d", pane_kind, pane_index,
          mode == kTransferDeviceGroupToPc ? "handheld files" : "virtual files", folder.c_str(), result);
    ctx->fm->RefreshPcList(pane_index);
  });
}

}  // namespace

// ---- CQuen_ListCtrl

void CQuen_ListCtrl::EnableDragAndDrop() {
  SetDropTarget(new CListCtrl_DragNDrop(this));
  Bind(wxEVT_LIST_BEGIN_DRAG, &CQuen_ListCtrl::OnBeginDrag, this);
}

std::vector<std::string> CQuen_ListCtrl::DragPaths() const {
  std::vector<std::string> paths;
  for (int r : SelectedRows()) {
    const PcRow& row = model_.rows()[static_cast<size_t>(r)];
    // A disk or My Computer is never dragged anywhere.
    if (IsSystemRow(row) || row.path.empty()) return {};
    paths.push_back(row.path);
  }
  return paths;
}

void CQuen_ListCtrl::OnBeginDrag(wxListEvent&) { BeginDrag(); }

void CQuen_ListCtrl::BeginDrag() {
  SetFocus();
  const std::vector<std::string> paths = DragPaths();
  if (paths.empty()) return;
  const wxDragResult r = DragPcFiles(this, paths);
  Trace("list %d: drag of %zu items result %d", pane_index_, paths.size(), static_cast<int>(r));
}

long CQuen_ListCtrl::RowAt(const wxPoint& point) const {
  // Drop points come in the coordinates of the window the rows are drawn in.
  if (tiles_) return tiles_->HitTest(point);
  int flags = 0;
  return HitTest(point, flags);
}

void CQuen_ListCtrl::OnDragHover(const wxPoint& point, bool) {
  const long before = drop_row_.row();
  const long row = RowAt(point);
  if (row < 0) {
    drop_row_.Show(this, -1);
  } else {
    const PcRow& r = model_.rows()[static_cast<size_t>(GetItemData(row))];
    // Only a folder row takes a drop of its own.
    drop_row_.Show(this, !r.is_file && !r.path.empty() && !IsSystemRow(r) ? row : -1);
  }
  if (drop_row_.row() != before) TilesChanged(false);
}

void CQuen_ListCtrl::OnDragLeave() {
  drop_row_.Show(this, -1);
  TilesChanged(false);
}

void CQuen_ListCtrl::OnDropFileGroup(const wxPoint&, std::shared_ptr<const DataObject> data) {
  // Virtual files go into the folder the list shows.
  const std::string folder = model_.current_folder();
  if (folder.empty() || !ctx_->fm) return;
  QueueFileGroupCopy(this, ctx_, pane_index_, "list", std::move(data), folder);
}

void CQuen_ListCtrl::OnDropFiles(const wxPoint& point, const std::vector<std::string>& paths) {
  if (!ctx_->fm) return;
  // A folder row under the pointer takes the files, else the list's folder.
  std::string target = model_.current_folder();
  std::string row_name;
  if (const long row = RowAt(point); row >= 0) {
    const PcRow& r = model_.rows()[static_cast<size_t>(GetItemData(row))];
    if (!r.is_file && !IsSystemRow(r) && IsPcFolder(r.path)) {
      target = r.path;
      row_name = r.name;
    }
  }
  if (target.empty()) return;
  CallAfter([this, paths, target, row_name] {
    const int result = CopyDroppedFiles(this, ctx_, paths, target, false);
    Trace("list %d: %zu files dropped into %s result %d", pane_index_, paths.size(), target.c_str(), result);
    // The tree goes to the folder the files went into (no name: it stays).
    ctx_->fm->SyncTreeToFolder(row_name, pane_index_, pane_index_);
    ctx_->fm->RefreshPcList(pane_index_);
  });
}

// ---- CQuen_TreeCtrl

void CQuen_TreeCtrl::EnableDragAndDrop() { SetDropTarget(new CListCtrl_DragNDrop(this)); }

void CQuen_TreeCtrl::OnDragHover(const wxPoint& point, bool) {
  int flags = 0;
  const wxTreeItemId node = HitTest(point, flags);
  if (node == drop_node_) return;
  OnDragLeave();
  if (node.IsOk() && !NodePath(node).empty()) {
    SetItemDropHighlight(node, true);
    drop_node_ = node;
  }
}

void CQuen_TreeCtrl::OnDragLeave() {
  if (drop_node_.IsOk()) SetItemDropHighlight(drop_node_, false);
  drop_node_ = wxTreeItemId();
}

void CQuen_TreeCtrl::OnDropFileGroup(const wxPoint& point, std::shared_ptr<const DataObject> data) {
  // The node under the pointer takes the files; without one nothing is written.
  OnDragHover(point, true);
  const std::string folder = drop_node_.IsOk() ? NodePath(drop_node_) : std::string();
  if (folder.empty() || !ctx_->fm) return;
  QueueFileGroupCopy(this, ctx_, pane_index_, "tree", std::move(data), folder);
}

void CQuen_TreeCtrl::OnDropFiles(const wxPoint& point, const std::vector<std::string>& paths) {
  OnDragHover(point, true);
  const std::string folder = drop_node_.IsOk() ? NodePath(drop_node_) : std::string();
  if (folder.empty() || !ctx_->fm) return;
  // Files are copied in order; a folder ends the drop.
  CallAfter([this, paths, folder] {
    const int result = CopyDroppedFiles(this, ctx_, paths, folder, true);
    Trace("tree %d: %zu files dropped into %s result %d", pane_index_, paths.size(), folder.c_str(), result);
    ctx_->fm->RefreshPcList(pane_index_);
  });
}

}  // namespace velor::datadeck
