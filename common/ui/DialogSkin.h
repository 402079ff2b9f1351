// CDialogSkin: paints the frame of a frameless skinned dialog: the background
// picture stretched over the window, four corner pictures at their own size
// and four edge pictures stretched between them (the side edges always 4
// pixels wide). The dialog owns one and calls Paint from its paint handler.
#pragma once

#include <wx/bitmap.h>
#include <wx/dc.h>
#include <wx/window.h>

#include <array>

namespace velor::ui {

// Paints the frame pieces (ids tl, tr, bl, br, top, bottom, left, right) for
// a window of the given size into dc, at (0, 0); the side edges are
// stretched to the given widths (the kit's dialogs use 4, Datadeck's box 16 and 15).
void PaintFramePieces(wxDC& dc, const std::array<wxBitmap, 8>& pieces, const wxSize& size, int left_side = 4,
                      int right_side = 4);

class CDialogSkin {
 public:
  explicit CDialogSkin(wxWindow* owner) : owner_(owner) {}

  void LoadBitmaps();
  // With the background the window is painted whole (background, then the
  // frame); without it the frame is painted over what the dialog drew.
  void Paint(wxDC& dc, bool with_background);
  void DeleteBitmaps();

 private:
  wxWindow* owner_;
  wxBitmap background_;
  std::array<wxBitmap, 8> frame_;
};

}  // namespace velor::ui
