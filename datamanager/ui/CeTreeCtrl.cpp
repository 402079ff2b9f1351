/*
 * Keeps a lazily filled folder tree in step with a handheld's storage. SetRoot builds the top
 * node, ExpandItem adds a node's subfolders once it is selected or opened, and Sync later
 * reconciles the nodes already present with what the device reports. Child paths are formed by
 * appending to the parent's path, so a node's path has to end in a backslash. Selecting or opening
 * a node also hands its path to fm_, which shows that folder. The commands act on the selected
 * node and leave the file work to fm_.
 */
#include "datamanager/ui/CeTreeCtrl.h"

#include <wx/artprov.h>
#include <wx/imaglist.h>

#include "common/platform/text.h"
#include "datamanager/RapiLibrary.h"
#include "datamanager/engine/DeviceFiles.h"
#include "datamanager/frame/FrameCore.h"
#include "datamanager/ui/CeListCtrl.h"
#include "datamanager/ui/CustomMenu.h"
#include "datamanager/ui/DatadeckSkin.h"
#include "datamanager/ui/FileProgressDlg.h"
#include "datamanager/ui/ListSort.h"
#include "datamanager/ui/PcPanes.h"
#include "datamanager/ui/Trace.h"

namespace velor::datadeck {

// Only the low 16 bits of the id reach the window, so 0x103E9 becomes 0x3E9.
CQuen_CE_TreeCtrl::CQuen_CE_TreeCtrl(wxWindow* parent, int id, CVELOR_FileManager* fm)
    : wxTreeCtrl(parent, id & 0xFFFF, wxDefaultPosition, wxDefaultSize,
                 wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_SINGLE | wxBORDER_SIMPLE | wxWANTS_CHARS),
      fm_(fm),
      formats_(ClipboardFormats::Register()) {
  SetName("CQuen_CE_TreeCtrl");
  images_ = std::make_unique<wxImageList>(16, 16, true, 2);
  // The order of these two calls fixes the image numbers that AddRoot and AppendItem pass later.
  AddPaneIcon(*images_, 294, wxART_HARDDISK);  // 0: the root
  AddPaneIcon(*images_, 295, wxART_FOLDER);    // 1: folders
  SetImageList(images_.get());
  SetBackgroundColour(*wxWHITE);
  const wxAcceleratorEntry keys[] = {{wxACCEL_CTRL, 'C', ID_ACC_COPY},
                                     {wxACCEL_CTRL, 'X', ID_ACC_CUT},
                                     {wxACCEL_CTRL, 'V', ID_ACC_PASTE},
                                     {wxACCEL_NORMAL, WXK_DELETE, ID_ACC_DELETE}};
  SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(std::size(keys)), keys));
  Bind(wxEVT_MENU, &CQuen_CE_TreeCtrl::OnCommand, this);
  Bind(wxEVT_TREE_ITEM_EXPANDING, [this](wxTreeEvent& e) {
    if (const CE_TREE_ITEM* d = Data(e.GetItem())) {
      // A copy, so that the path stays valid for both calls even if the node and its record were
      // deleted on the way.
      const std::string path = d->full_path;
      ExpandItem(path, e.GetItem());
      if (fm_) fm_->ShowDeviceFolder(path);
    }
  });
  Bind(wxEVT_TREE_ITEM_RIGHT_CLICK, [this](wxTreeEvent& e) { OnContextMenu(e); });
  Bind(wxEVT_TREE_SEL_CHANGED, [this](wxTreeEvent& e) {
    // Remembered as the fallback for CurrentNode when the control reports no selection.
    current_ = e.GetItem();
    if (const CE_TREE_ITEM* d = Data(current_)) {
      const std::string path = d->full_path;
      Trace("device tree: select %s", path.c_str());
      ExpandItem(path, current_);
      if (fm_) fm_->ShowDeviceFolder(path);
    }
  });
}

CQuen_CE_TreeCtrl::~CQuen_CE_TreeCtrl() {
  // The control does not own the image list; images_ is destroyed before the base class, so the
  // list is detached first.
  SetImageList(nullptr);
  // The manager must not keep a pointer to a pane that is gone.
  if (fm_) fm_->SetDeviceTree(nullptr);
}

// Returns null for an invalid node, so callers test the record alone and need no IsOk of their
// own.
const CE_TREE_ITEM* CQuen_CE_TreeCtrl::Data(const wxTreeItemId& node) const {
  return node.IsOk() ? static_cast<const CE_TREE_ITEM*>(GetItemData(node)) : nullptr;
}

int CQuen_CE_TreeCtrl::OnCompareItems(const wxTreeItemId& a, const wxTreeItemId& b) {
  const int r = CompareNamesForList(GetItemText(a).utf8_string(), GetItemText(b).utf8_string());
  // Names that tie under the list's rule fall back to an exact comparison, so that different texts
  // still get a fixed order.
  return r != 0 ? r : GetItemText(a).Cmp(GetItemText(b));
}

void CQuen_CE_TreeCtrl::SetRoot(const std::string& device_root) {
  DeleteAllItems();
  // The old id refers to a deleted node and must not be used again.
  current_ = wxTreeItemId();
  RapiLibrary* rapi = fm_ ? fm_->rapi() : nullptr;
  // Without a connection the tree stays empty.
  if (!rapi) return;
  root_path_ = DeviceRootPath(*rapi, device_root);
  fm_->SetDeviceRoot(root_path_);
  const wxTreeItemId root = AddRoot("PPC", 0, 0, new CE_TREE_ITEM(root_path_, "PPC", 1));
  // The root has no children yet; the flag gives it a button, and Expand then raises the expanding
  // event that reads them.
  SetItemHasChildren(root, true);
  SelectItem(root);
  Expand(root);
  fm_->ShowDeviceFolder(root_path_);
}

// Looks at direct children only and ignores case; an invalid id means there is no such child.
wxTreeItemId CQuen_CE_TreeCtrl::FindChildByName(const std::string& name, const wxTreeItemId& parent) const {
  wxTreeItemIdValue cookie;
  for (wxTreeItemId c = GetFirstChild(parent, cookie); c.IsOk(); c = GetNextChild(parent, cookie))
    if (const CE_TREE_ITEM* d = Data(c); d && text::EqualsNoCase(d->name, name)) return c;
  return wxTreeItemId();
}

bool CQuen_CE_TreeCtrl::HasSubfolders(const std::string& path) const {
  RapiLibrary* rapi = fm_ ? fm_->rapi() : nullptr;
  if (!rapi) return false;
  auto names = ReadDeviceSubfolders(*rapi, path);
  // A failed read counts as no subfolders, so the node gets no button.
  return names && !names->empty();
}

wxTreeItemId CQuen_CE_TreeCtrl::AddChild(const wxTreeItemId& node, const std::string& path, const std::string& name) {
  // With path "\Card\" and name "Docs" this gives "\Card\Docs\", ready for the next level to
  // append to.
  const std::string full = path + name + "\\";
  const wxTreeItemId child = AppendItem(node, wxString::FromUTF8(name), 1, 1, new CE_TREE_ITEM(full, name, 0));
  // Costs one more device read for each added folder, but lets the button appear before the
  // folder's own children are loaded.
  SetItemHasChildren(child, HasSubfolders(full));
  return child;
}

// Adds the missing subfolders and removes none, so it can run repeatedly on the same node without
// creating duplicates. Selecting and then opening a node does exactly that.
void CQuen_CE_TreeCtrl::ExpandItem(const std::string& path, const wxTreeItemId& node) {
  RapiLibrary* rapi = fm_ ? fm_->rapi() : nullptr;
  if (!rapi || !node.IsOk()) return;
  auto names = ReadDeviceSubfolders(*rapi, path);
  // A failed read is not an empty folder: the children and the button stay untouched.
  if (!names) return;
  bool added = false;
  for (const std::string& name : *names)
    if (!FindChildByName(name, node).IsOk()) {
      AddChild(node, path, name);
      added = true;
    }
  if (added) SortChildren(node);
  // The read succeeded and there is nothing below, so a button set earlier is taken away.
  if (GetChildrenCount(node, false) == 0) SetItemHasChildren(node, false);
}

// Matches children against the device's names in three steps: pair them up, delete the children
// left without a name, add the names left without a child. Matched nodes are kept, which preserves
// their expansion and the selection.
void CQuen_CE_TreeCtrl::Sync(const wxTreeItemId& node, const std::string& path) {
  RapiLibrary* rapi = fm_ ? fm_->rapi() : nullptr;
  if (!rapi) return;
  auto names = ReadDeviceSubfolders(*rapi, path);
  if (!names) return;  // the node's children stay as they are
  std::vector<bool> seen(names->size(), false);
  std::vector<wxTreeItemId> gone;
  wxTreeItemIdValue cookie;
  for (wxTreeItemId c = GetFirstChild(node, cookie); c.IsOk(); c = GetNextChild(node, cookie)) {
    const CE_TREE_ITEM* d = Data(c);
    bool found = false;
    for (size_t i = 0; d && i < names->size(); ++i)
      if (!seen[i] && text::EqualsNoCase((*names)[i], d->name)) {
        seen[i] = found = true;
        // Only open branches are followed, which limits the device reads; a closed one gets its
        // new folders through ExpandItem.
        if (IsExpanded(c)) Sync(c, d->full_path);
        break;
      }
    // Collected first and deleted after the loop, because deleting here would disturb the
    // enumeration that the cookie tracks.
    if (!found) gone.push_back(c);
  }
  for (const wxTreeItemId& c : gone) {
    if (current_ == c || (current_.IsOk() && GetItemParent(current_) == c)) current_ = wxTreeItemId();
    Delete(c);
  }
  bool added = false;
  for (size_t i = 0; i < names->size(); ++i)
    if (!seen[i]) {
      // For example, children A and B against device names B and C: B stays, A has been deleted
      // above, and C is added here.
      AddChild(node, path, (*names)[i]);
      added = true;
    }
  if (added) SortChildren(node);
}

void CQuen_CE_TreeCtrl::Refresh() {
  const wxTreeItemId root = GetRootItem();
  if (!root.IsOk()) return;
  Sync(root, root_path_);
  Trace("device tree: refresh");
}

wxTreeItemId CQuen_CE_TreeCtrl::CurrentNode() const {
  const wxTreeItemId sel = GetSelection();
  if (sel.IsOk()) return sel;
  return current_;
}

std::string CQuen_CE_TreeCtrl::GetCurrentPath() const {
  const CE_TREE_ITEM* d = Data(GetSelection());
  return d ? d->full_path : std::string();
}

// The path serves only as a guard against an empty value; the search starts from the selected
// node.
void CQuen_CE_TreeCtrl::SelectChildByName(const std::string& path, const std::string& name) {
  if (path.empty()) return;
  const wxTreeItemId sel = GetSelection();
  if (!sel.IsOk()) return;
  // Opening a closed node loads its children through the expanding event, so the search below can
  // find a folder not listed before.
  Expand(sel);
  if (const wxTreeItemId child = FindChildByName(name, sel); child.IsOk()) SelectItem(child);
}

void CQuen_CE_TreeCtrl::DropChild(const std::string& name) {
  const wxTreeItemId sel = GetSelection();
  if (!sel.IsOk()) return;
  if (const wxTreeItemId child = FindChildByName(name, sel); child.IsOk()) Delete(child);
}

bool CQuen_CE_TreeCtrl::IsRootChild(const std::string& path, bool expanded) const {
  const wxTreeItemId root = GetRootItem();
  if (!root.IsOk()) return false;
  wxTreeItemIdValue cookie;
  for (wxTreeItemId c = GetFirstChild(root, cookie); c.IsOk(); c = GetNextChild(root, cookie)) {
    const CE_TREE_ITEM* d = Data(c);
    if (!d) continue;
    std::string p = d->full_path;
    // The node's backslash is dropped only when the caller's path has none, so both "\Card\Docs"
    // and "\Card\Docs\" match the node "\Card\Docs\".
    if (!p.empty() && p.back() == '\\' && (path.empty() || path.back() != '\\')) p.pop_back();
    if (text::EqualsNoCase(p, path) && (!expanded || IsExpanded(c))) return true;
  }
  return false;
}

// Type 1 copies and type 2 cuts. The folder is split into parent and name, expanded into its
// entries and published as a block; nothing on the device changes here.
void CQuen_CE_TreeCtrl::CopyOrCut(int type) {
  const CE_TREE_ITEM* d = Data(CurrentNode());
  if (!d || !fm_ || !fm_->rapi()) return;
  // The card itself is never cut.
  if (type == 2 && d->root) return;
  wxBusyCursor wait;
  std::string path = d->full_path;
  while (path.size() > 1 && path.back() == '\\') path.pop_back();
  // "\Card\Docs" splits at index 5 into parent "\Card" and name "Docs". For "\Docs" the split is
  // at 0 and the parent is empty, so "\" is passed for the expansion instead.
  const size_t cut = path.find_last_of('\\');
  const std::string parent = cut == std::string::npos ? std::string() : path.substr(0, cut);
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  const auto entries = ExpandDeviceSelection(*fm_->rapi(), parent.empty() ? "\\" : parent, {{name, true}});
  auto block = BuildDeviceBlock(parent, entries, type);
  // Without a block nothing is published.
  if (!block) return;
  fm_->PublishDeviceBlock(std::move(*block), type == 2 ? kDropEffectMove : kDropEffectCopy, formats_);
  Trace("device tree: %s %s", type == 2 ? "cut" : "copy", d->full_path.c_str());
}

void CQuen_CE_TreeCtrl::CommandPaste() {
  const CE_TREE_ITEM* d = Data(CurrentNode());
  if (!d || !fm_) return;
  RunPasteWithProgress(this, fm_, formats_, d->full_path, &shell_, kTransferToDevice);
  fm_->RefreshDevicePanes();
}

void CQuen_CE_TreeCtrl::CommandDelete() {
  const CE_TREE_ITEM* d = Data(CurrentNode());
  if (!d || !fm_) return;
  Trace("device tree: delete %s", d->full_path.c_str());
  fm_->Delete({d->full_path}, true);  // the root is refused there
  fm_->RefreshDevicePanes();
}

void CQuen_CE_TreeCtrl::OnContextMenu(wxTreeEvent& e) {
  // Menu 213 in the skinned popup, on the node clicked (it becomes the
  // current folder); the tree has no rename or new folder of its own.
  if (!e.GetItem().IsOk()) return;
  // Selecting raises the selection event, so the clicked folder is loaded and shown before the
  // menu opens.
  if (GetSelection() != e.GetItem()) SelectItem(e.GetItem());
  if (!menu_) menu_ = BuildTreeMenu();
  const CE_TREE_ITEM* d = Data(CurrentNode());
  // The menu is built once and reused, so the enabled state is set anew for the node at hand.
  for (CCustomMenuItem& item : menu_->items)
    item.enabled = item.command == ID_TREE_COPY || item.command == ID_TREE_PASTE || item.command == ID_TREE_DELETE ||
                   (item.command == ID_TREE_CUT && d && !d->root);
  const int command = TrackContextMenu(this, *menu_, ClientToScreen(e.GetPoint()));
  Trace("device tree: context menu command %d", command);
  switch (command) {
    case ID_TREE_COPY: CommandCopy(); break;
    case ID_TREE_CUT: CommandCut(); break;
    case ID_TREE_PASTE: CommandPaste(); break;
    case ID_TREE_DELETE: CommandDelete(); break;
    default: break;
  }
}

void CQuen_CE_TreeCtrl::OnCommand(wxCommandEvent& e) {
  switch (e.GetId()) {
    case ID_ACC_COPY: case static_cast<int>(WM_PANE_COPY): CommandCopy(); break;
    case ID_ACC_CUT: case static_cast<int>(WM_PANE_CUT): CommandCut(); break;
    case ID_ACC_PASTE: case static_cast<int>(WM_PANE_PASTE): CommandPaste(); break;
    case ID_ACC_DELETE: case static_cast<int>(WM_PANE_DELETE): CommandDelete(); break;
    // Consumed without action, so that these commands do not travel on to a parent window.
    case ID_ACC_RENAME: case static_cast<int>(WM_PANE_NEW_FOLDER): case static_cast<int>(WM_PANE_SELECT_ALL): break;
    default: e.Skip();
  }
}

}  // namespace velor::datadeck
