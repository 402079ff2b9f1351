// CDlgSelectNAVI (page 161): the member's devices in the picker, the chosen
// device's picture, name and production number, and "다음", which asks the
// frame to log in for the device's firmware list or refuses a device
// without firmware support. Its decisions are the DeviceChoiceModel's.
#pragma once

#include <wx/panel.h>

#include <functional>
#include <memory>

#include "common/service/SuiteSettings.h"
#include "contents/DeviceChoice.h"
#include "contents/StockroomApp.h"

namespace velor::ui {
class CButtonEx;
class CStaticEx;
}  // namespace velor::ui

namespace velor::stockroom {

class CVELORProductInfoButton;

constexpr int IDD_SELECT_NAVI = 161;
constexpr int IDC_SELECT_NEXT = 1006;
constexpr int IDC_PICKER = 500;
constexpr int IDC_DEVICE_NAME = 1048;
constexpr int IDC_PRODUCT_CODE = 1050;

class CDlgSelectNAVI : public wxPanel {
 public:
  // next: what the frame does for a device with firmware support.
  CDlgSelectNAVI(wxWindow* parent, ContentsMember& member, std::function<void(const NextAction&)> next);
  ~CDlgSelectNAVI() override;

  void OnDeviceChosen(int64_t index);
  void OnNext();

  const DeviceChoiceModel& model() const { return *model_; }
  CVELORProductInfoButton* Picker() const { return picker_; }
  ui::CButtonEx* NextButton() const { return next_button_; }
  std::string DeviceNameText() const;

 private:
  void ShowDeviceDetails();
  void OnPaint(wxPaintEvent&);

  ContentsMember& member_;
  std::function<void(const NextAction&)> next_;
  std::unique_ptr<DeviceChoiceModel> model_;
  CSuiteSettings settings_;
  CVELORProductInfoButton* picker_ = nullptr;
  ui::CButtonEx* next_button_ = nullptr;
  ui::CStaticEx* name_ = nullptr;
  ui::CStaticEx* code_ = nullptr;
  wxBitmap picture_;
  wxFont bold_;
};

}  // namespace velor::stockroom
