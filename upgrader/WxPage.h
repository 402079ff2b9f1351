// A page window as the dialog manager holds it: the manager owns this small
// object, the window belongs to its parent (wx deletes child windows when it
// destroys them), so destroying the page destroys the window once.
#pragma once

#include <wx/window.h>

#include "upgrader/PageInterfaces.h"

namespace velor::upgrader {

template <class Window, class Interface = IPage>
class WxPage : public Interface {
 public:
  explicit WxPage(Window* window) : window_(window) {}
  ~WxPage() override {
    // A page the manager dropped without destroying stays with its parent.
  }
  Window* window() const { return window_; }

  void Place(int x, int y, int width, int height) override {
    if (window_) window_->SetSize(x, y, width, height);
  }
  void ShowPage(bool show) override {
    if (window_) window_->Show(show);
  }
  void Invalidate() override {
    if (window_) window_->Refresh(false);
  }
  bool DestroyPage() override {
    if (!window_) return true;
    const bool destroyed = window_->Destroy();
    if (destroyed) window_ = nullptr;
    return destroyed;
  }

 private:
  Window* window_;
};

}  // namespace velor::upgrader
