// CQuen_CE_TreeCtrl: the lower folder tree while an ActiveSync handheld is
// the target. Its root "PPC" is the memory card the probe chose; folders are
// read through the RAPI layer when a node is selected or expanded, and the
// whole tree is synchronised with the handheld after every file operation.
#pragma once

#include <wx/treectrl.h>

#include <functional>
#include <memory>
#include <string>

#include "datamanager/engine/FileManager.h"

class wxImageList;

namespace velor::datadeck {

struct CCustomMenu;

// A node's record: the folder's full path (ending with '\'), its name, root flag.
struct CE_TREE_ITEM : public wxTreeItemData {
  CE_TREE_ITEM(std::string path, std::string folder_name, int is_root)
      : full_path(std::move(path)), name(std::move(folder_name)), root(is_root) {}
  std::string full_path;
  std::string name;
  int root = 0;
};

class CQuen_CE_TreeCtrl : public wxTreeCtrl, public IDeviceTreePane {
 public:
  CQuen_CE_TreeCtrl(wxWindow* parent, int id, CVELOR_FileManager* fm);
  ~CQuen_CE_TreeCtrl() override;

  // Rebuilds the tree on the handheld's card (the card's folder name, may be empty).
  void SetRoot(const std::string& device_root);
  void ExpandItem(const std::string& path, const wxTreeItemId& node);
  wxTreeItemId FindChildByName(const std::string& name, const wxTreeItemId& parent) const;
  bool HasSubfolders(const std::string& path) const;
  const std::string& root_path() const { return root_path_; }

  // IDeviceTreePane.
  void Refresh() override;
  std::string GetCurrentPath() const override;
  void SelectChildByName(const std::string& path, const std::string& name) override;
  void DropChild(const std::string& name) override;
  bool IsRootChild(const std::string& path, bool expanded) const override;

  void CommandCopy() { CopyOrCut(1); }
  void CommandCut() { CopyOrCut(2); }
  void CommandPaste();
  void CommandDelete();

 protected:
  int OnCompareItems(const wxTreeItemId& a, const wxTreeItemId& b) override;

 private:
  const CE_TREE_ITEM* Data(const wxTreeItemId& node) const;
  wxTreeItemId CurrentNode() const;
  void Sync(const wxTreeItemId& node, const std::string& path);
  wxTreeItemId AddChild(const wxTreeItemId& node, const std::string& path, const std::string& name);
  void CopyOrCut(int type);
  void OnCommand(wxCommandEvent& e);
  void OnContextMenu(wxTreeEvent& e);

  CVELOR_FileManager* fm_;
  ClipboardFormats formats_;
  ShellItemUtil shell_;
  std::string root_path_;
  wxTreeItemId current_;
  std::unique_ptr<wxImageList> images_;
  std::unique_ptr<CCustomMenu> menu_;
};

}  // namespace velor::datadeck
