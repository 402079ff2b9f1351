#include "common/ui/TopLevel.h"

#include <wx/dialog.h>
#include <wx/tooltip.h>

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

ToolTipsHidden::ToolTipsHidden(const wxWindow* box) {
  std::vector<wxWindow*> todo;
  for (wxWindow* w : wxTopLevelWindows)
    if (w != box) todo.push_back(w);
  while (!todo.empty()) {
    wxWindow* w = todo.back();
    todo.pop_back();
    if (wxToolTip* tip = w->GetToolTip()) {
      hidden_.emplace_back(w, tip->GetTip());
      // Taking the tip away also hides it where it is drawn now.
      w->UnsetToolTip();
    }
    for (wxWindow* child : w->GetChildren())
      if (!child->IsTopLevel()) todo.push_back(child);
  }
}

ToolTipsHidden::~ToolTipsHidden() {
  for (auto& [window, tip] : hidden_)
    if (window && !window->IsBeingDeleted() && !window->GetToolTip()) window->SetToolTip(tip);
}

}  // namespace velor::ui
