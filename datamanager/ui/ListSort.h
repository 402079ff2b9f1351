// A wx list control as CSortClass sees it, and the file prompt of the suite's
// message box.
#pragma once

#include <wx/listctrl.h>

#include "datamanager/engine/FileManager.h"
#include "datamanager/engine/SortClass.h"

namespace velor::datadeck {

class WxListSortAdapter : public ISortableList {
 public:
  explicit WxListSortAdapter(wxListCtrl* list) : list_(list) {}
  int GetItemCount() const override { return list_->GetItemCount(); }
  uintptr_t GetItemData(int row) const override { return list_->GetItemData(row); }
  void SetItemData(int row, uintptr_t data) override { list_->SetItemPtrData(row, data); }
  std::string GetItemText(int row, int column) const override { return list_->GetItemText(row, column).utf8_string(); }
  void SortItems(int (*compare)(uintptr_t, uintptr_t, uintptr_t), uintptr_t value) override;

 private:
  wxListCtrl* list_;
};

// Questions and notices in Datadeck's message box, on the UI thread.
class CDatadeckFilePrompt : public IFilePrompt {
 public:
  explicit CDatadeckFilePrompt(wxWindow* parent) : parent_(parent) {}
  bool AskYesNo(const std::string& text) override;
  void Report(const std::string& text) override;

 private:
  wxWindow* parent_;
};

}  // namespace velor::datadeck
