#include "common/ui/TopLevel.h"

#include <wx/dialog.h>

namespace velor::ui {

void RaiseWithModalBoxes(wxTopLevelWindow* window, bool restore) {
  if (!window) return;
  if (restore) {
    if (window->IsIconized()) window->Iconize(false);
    window->Show();
  }
  window->Raise();
  for (wxWindow* w : wxTopLevelWindows)
    if (auto* dialog = dynamic_cast<wxDialog*>(w); dialog && dialog != window && dialog->IsModal()) dialog->Raise();
}

}  // namespace velor::ui
