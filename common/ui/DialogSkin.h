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
// stretched to the given widths (the kit's dialogs use 4, Datadeck's box 16
// and 15), and the right edge stands `right_edge_inset` pixels in from the
// window's right side (0: one pixel past its width).
void PaintFramePieces(wxDC& dc, const std::array<wxBitmap, 8>& pieces, const wxSize& size, int left_side = 4,
                      int right_side = 4, int right_edge_inset = 0);

// Each program's frame: its picture ids and where its right edge stands.
struct DialogSkinPictures {
  std::array<int, 8> frame = {341, 342, 343, 344, 345, 346, 347, 348};
  int background = 333;
  int right_edge_inset = 5;
};

class CDialogSkin {
 public:
  explicit CDialogSkin(wxWindow* owner, const DialogSkinPictures& pictures = DialogSkinPictures())
      : owner_(owner), pictures_(pictures) {}

  void LoadBitmaps();
  // With the background the window is painted whole (background, then the
  // frame); without it the frame is painted over what the dialog drew.
  void Paint(wxDC& dc, bool with_background);
  void DeleteBitmaps();

 private:
  wxWindow* owner_;
  DialogSkinPictures pictures_;
  wxBitmap background_;
  std::array<wxBitmap, 8> frame_;
};

}  // namespace velor::ui
