#include "datamanager/ui/ListSort.h"

#include <wx/artprov.h>

#include "datamanager/frame/MessageBoxTable.h"
#include "datamanager/ui/DatadeckMessageBox.h"
#include "datamanager/ui/DatadeckSkin.h"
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

wxBitmap PaneIcon(int id, const char* fallback_art) {
  wxBitmap bmp = LoadDatadeckBitmap(id);
  if (bmp.IsOk()) return bmp;
  return wxArtProvider::GetBitmap(fallback_art, wxART_LIST, wxSize(16, 16));
}

int AddPaneIcon(wxImageList& list, int id, const char* fallback_art) {
  const wxBitmap bmp = PaneIcon(id, fallback_art);
  if (!bmp.IsOk()) return -1;
  return LoadDatadeckBitmap(id).IsOk() ? list.Add(bmp, wxColour(255, 0, 255)) : list.Add(bmp);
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
