#include "datamanager/ui/ListSort.h"

#include "datamanager/frame/MessageBoxTable.h"
#include "datamanager/ui/DatadeckMessageBox.h"
#include "datamanager/ui/Trace.h"

namespace velor::datadeck {

namespace {
// wx's sort calls a plain function with its own integer types: the
// comparison of the sort in progress (UI thread only) is kept here.
int (*g_compare)(uintptr_t, uintptr_t, uintptr_t) = nullptr;
int wxCALLBACK Thunk(wxIntPtr a, wxIntPtr b, wxIntPtr value) {
  return g_compare(static_cast<uintptr_t>(a), static_cast<uintptr_t>(b), static_cast<uintptr_t>(value));
}
}  // namespace

void WxListSortAdapter::SortItems(int (*compare)(uintptr_t, uintptr_t, uintptr_t), uintptr_t value) {
  g_compare = compare;
  list_->SortItems(&Thunk, static_cast<wxIntPtr>(value));
  g_compare = nullptr;
}

bool CDatadeckFilePrompt::AskYesNo(const std::string& text) {
  Trace("prompt: ask %s", text.c_str());
  return ShowMessageBox(text, kMbYesNo, 0, parent_) == 0;
}

void CDatadeckFilePrompt::Report(const std::string& text) {
  Trace("prompt: report %s", text.c_str());
  ShowMessageBox(text, kMbOk, 0, parent_);
}

}  // namespace velor::datadeck
