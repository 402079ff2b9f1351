// CCustom_CheckBox: a two-state check box drawn wholly from three pictures
// (checked, unchecked, disabled). While its disabled flag is set it shows the
// disabled picture whatever its state and ignores clicks; the flag is the
// box's own, apart from the window's enabled state. A press toggles the box;
// as with any button, the parent hears of the click (wxEVT_CHECKBOX, then it
// reads GetCheck) when the button is released over the box, not when the
// press is dragged off it. A press dragged off and released elsewhere puts
// the box back as it was: what the box shows is always what the parent last
// heard.
//
// CheckBoxModel is the state on its own, so that the rules are checked
// without a window.
#pragma once

#include <wx/control.h>

#include <cstdint>

#include "common/ui/VELORCheckBox.h"

namespace velor::ui {

struct CheckBoxModel {
  enum Picture { kChecked, kUnchecked, kDisabled };
  int32_t checked = 0;
  int32_t disabled = 0;

  void SetCheck(int value) { checked = value == 1 ? 1 : 0; }
  int GetCheck() const { return checked == 1 ? 1 : 0; }
  void SetDisabled(int value) { disabled = value; }
  // A press of the left button: toggles unless disabled.
  void Press() {
    if (disabled == 0) checked = checked == 1 ? 0 : 1;
  }
  Picture Shown() const { return disabled != 0 ? kDisabled : checked == 1 ? kChecked : kUnchecked; }
};

class CCustom_CheckBox : public wxControl {
 public:
  using Holder = CVELORCheckBox::Holder;

  bool Create(wxWindow* parent, int id, const wxRect& rect);
  // Loads the three pictures in order; the first that fails leaves the
  // following ones as they were.
  void LoadBitmaps(int checked_id, int unchecked_id, int disabled_id);

  void SetCheck(int value);
  int GetCheck() const { return model_.GetCheck(); }
  void SetDisabled(int value);
  int32_t Disabled() const { return model_.disabled; }
  CheckBoxModel::Picture Shown() const { return model_.Shown(); }
  const Holder& PictureOf(CheckBoxModel::Picture p) const;

 private:
  void OnPaint(wxPaintEvent&);
  void OnLeftDown(wxMouseEvent& e);
  void OnLeftUp(wxMouseEvent& e);
  // Ends a press: a click tells the parent, an undo puts the box back as it
  // was before the press, a keep leaves the box as it is now.
  enum PressEnd { kClick, kUndo, kKeep };
  void EndPress(PressEnd how);

  CheckBoxModel model_;
  bool tracking_ = false;  // a press that changed the box, until its release
  int press_before_ = 0;   // the state the parent last heard, during a press
  Holder checked_, unchecked_, disabled_;
};

}  // namespace velor::ui
