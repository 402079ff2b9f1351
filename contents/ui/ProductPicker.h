// The device picker: CVELORProductInfoButton (the 132 x 290 container with
// its arrows, device buttons, list toggle and list), CProductctrlINButton (a
// device card: state picture, device picture, two text lines, the edition
// caption) and CProductListBox (the sorted two-line list). What stands where
// is the PickerModel's; the slide runs as 5 ms timer steps on the UI thread.
// A choice reaches the parent as EVT_DEVICE_CHOSEN (WM_DEVICE_CHOSEN, posted)
// with the device's index in the member's list.
#pragma once

#include <wx/control.h>
#include <wx/timer.h>
#include <wx/vlbox.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contents/PickerModel.h"

namespace velor::ui {
class CButtonEx;
}

namespace velor::stockroom {

wxDECLARE_EVENT(EVT_DEVICE_CHOSEN, wxCommandEvent);

class CProductctrlINButton : public wxControl {
 public:
  CProductctrlINButton(wxWindow* parent, int id, size_t device);
  void SetPicture(const std::string& path, int edition);
  void SetTexts(const std::string& name, const std::string& second);
  void SetCut(int cut);
  size_t device() const { return device_; }
  int state() const { return state_; }

 private:
  void OnPaint(wxPaintEvent&);
  void OnMouse(wxMouseEvent& e);
  size_t device_;
  int state_ = 0;  // 0 normal, 1 hover, 2 pressed
  int cut_ = 0;
  wxBitmap picture_;
  int edition_ = -1;
  std::string name_, second_;
  wxFont bold_, normal_;
};

class CProductListBox : public wxVListBox {
 public:
  CProductListBox(wxWindow* parent, int id, const wxRect& rect);
  void SetItems(std::vector<std::string> texts);

 private:
  void OnDrawItem(wxDC& dc, const wxRect& rect, size_t n) const override;
  void OnDrawBackground(wxDC& dc, const wxRect& rect, size_t n) const override;
  wxCoord OnMeasureItem(size_t) const override { return 32; }
  std::vector<std::string> texts_;
  wxFont font_;
};

class CVELORProductInfoButton : public wxControl {
 public:
  CVELORProductInfoButton();
  ~CVELORProductInfoButton() override;
  // Create (rectangle, parent, id) with the device count (SetCount).
  bool Create(wxWindow* parent, int id, const wxRect& rect, size_t devices);
  void SetItemImage(size_t i, const std::string& path, int edition);
  // The button's two lines and the list item "name\r\nsecond" with item data i.
  void SetItemTexts(size_t i, const std::string& name, const std::string& second);
  // The list shows this device as its selected row (none for nullopt). The
  // page calls it with its chosen device, whichever way it was chosen.
  void SelectDevice(std::optional<size_t> device);

  const PickerModel& model() const { return *model_; }
  CProductctrlINButton* DeviceButton(size_t i) const { return i < buttons_.size() ? buttons_[i] : nullptr; }
  wxWindow* Arrow(bool up) const;
  CProductListBox* List() const { return list_; }

 private:
  void Place();
  void OnCommand(wxCommandEvent& e);
  void OnDeviceClick(size_t button);
  void OnListSelect(wxCommandEvent& e);
  void OnTimer(wxTimerEvent&);
  void Post(size_t device);

  std::unique_ptr<PickerModel> model_;
  std::vector<CProductctrlINButton*> buttons_;
  ui::CButtonEx* up_ = nullptr;
  ui::CButtonEx* down_ = nullptr;
  ui::CButtonEx* open_ = nullptr;
  ui::CButtonEx* close_ = nullptr;
  CProductListBox* list_ = nullptr;
  wxTimer slide_;
};

}  // namespace velor::stockroom
