// CVELORCheckBox: a check box drawn only from two pictures, checked and
// unchecked, at the client's top-left corner at their own size. A click
// toggles it and sends wxEVT_CHECKBOX with the box's id to the parent (the
// ordinary click command); the state is read and set with GetCheck/SetCheck.
//
// The picture pair is chosen at creation by the two style flags, which the
// owner sets before Create; each program passes its own ids where they
// differ (CheckBoxPictures).
#pragma once

#include <wx/bitmap.h>
#include <wx/control.h>

#include <cstdint>

namespace velor::ui {

enum : int { BST_UNCHECKED = 0, BST_CHECKED = 1 };

struct CheckBoxPictures {
  int checked = 162, unchecked = 163;                // default pair
  int first_checked = 183, first_unchecked = 181;    // first style
  int second_checked = 206, second_unchecked = 207;  // second style
};

class CVELORCheckBox : public wxControl {
 public:
  struct Holder {
    wxBitmap bitmap;
    int32_t width = 0, height = 0;
  };

  explicit CVELORCheckBox(const CheckBoxPictures& pictures = CheckBoxPictures()) : pictures_(pictures) {}
  // false when the window or a picture cannot be made (the caller destroys
  // the window then, when it was made).
  bool Create(const wxRect& rect, int id, wxWindow* parent);

  // Loads a skin picture into the holder; 0 when it does not exist.
  static int LoadSkinBitmap(Holder& holder, int id);

  int GetCheck() const { return checked_ ? BST_CHECKED : BST_UNCHECKED; }
  void SetCheck(int state);

  int32_t first_style = 0;
  int32_t second_style = 0;
  Holder checked_bitmap, unchecked_bitmap;

 private:
  void OnPaint(wxPaintEvent&);
  void OnClick(wxMouseEvent& e);

  CheckBoxPictures pictures_;
  bool checked_ = false;
};

}  // namespace velor::ui
