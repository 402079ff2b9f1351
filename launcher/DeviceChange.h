// CDeviceChange: the modal dialog (348 x 553, rounded, dragged by its top 34
// pixels) in which the member picks one of the devices of the account. The
// strip posts each pick to the main window at once; the dialog only pages
// (200 devices a page, previous and next with "n  / m") and ends with OK
// when the main window has a chosen device, else with cancel.
#pragma once

#include <wx/dialog.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/ui/DialogSkin.h"
#include "common/ui/ResourceFont.h"
#include "common/ui/WindowDrag.h"
#include "launcher/DeviceSearch.h"

namespace velor::ui {
class CButtonEx;
class CHoverButton;
}  // namespace velor::ui

namespace velor::launcher {

class CScrollDeviceCtrl;

enum : int { IDC_DEVICE_STRIP = 1011, IDC_DEVICE_PREVIOUS = 1002, IDC_DEVICE_NEXT = 1003,
             IDC_DEVICE_OK = 9026, IDC_DEVICE_CLOSE = 9025 };
constexpr int kDeviceChangeWidth = 348, kDeviceChangeHeight = 553;
constexpr const char* kDeviceChangeTitle = "내 단말기";

class CDeviceChange : public wxDialog {
 public:
  // selected_index: the owner's chosen device, if any; has_chosen_device
  // answers at the end whether the owner then has one.
  CDeviceChange(wxWindow* owner, std::optional<int32_t> selected_index, std::function<bool()> has_chosen_device);
  ~CDeviceChange() override;

  // IDOK (1) when the owner has a chosen device at the end, else IDCANCEL (2).
  int DoModal();

  void OnPrevious();
  void OnNext();
  void OnClose();

  CScrollDeviceCtrl* strip() const { return strip_; }
  const DevicePagingState& paging() const { return paging_; }
  const std::string& page_text() const { return paging_.page_text; }

 private:
  void ArrangeControls();
  void CreateButtons();
  void ShowPage();
  void OnPaint(wxPaintEvent&);

  std::function<bool()> has_chosen_device_;
  ui::CDialogSkin painter_;
  ui::CResourceFont font_;
  ui::CaptionDrag drag_;
  CScrollDeviceCtrl* strip_ = nullptr;
  ui::CHoverButton* ok_ = nullptr;
  ui::CHoverButton* close_ = nullptr;
  ui::CButtonEx* previous_ = nullptr;
  ui::CButtonEx* next_ = nullptr;
  DevicePagingState paging_;
};

}  // namespace velor::launcher
