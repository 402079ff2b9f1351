#include "common/ui/DialogSkin.h"

#include "common/ui/Skin.h"

namespace velor::ui {
namespace {

void Stretch(wxDC& dc, const wxBitmap& bmp, int x, int y, int w, int h) {
  if (!bmp.IsOk() || w <= 0 || h <= 0) return;
  if (bmp.GetWidth() == w && bmp.GetHeight() == h) {
    dc.DrawBitmap(bmp, x, y);
    return;
  }
  dc.DrawBitmap(ScaleNearest(bmp, w, h), x, y);
}

int W(const wxBitmap& b) { return b.IsOk() ? b.GetWidth() : 0; }
int H(const wxBitmap& b) { return b.IsOk() ? b.GetHeight() : 0; }

}  // namespace

void PaintFramePieces(wxDC& dc, const std::array<wxBitmap, 8>& p, const wxSize& size, int left_side,
                      int right_side, int right_edge_inset) {
  const int right = size.x, bottom = size.y;
  const wxBitmap &tl = p[0], &tr = p[1], &bl = p[2], &br = p[3];
  if (tl.IsOk()) dc.DrawBitmap(tl, 0, 0);
  if (tr.IsOk()) dc.DrawBitmap(tr, right - W(tr) - 1, 0);
  if (bl.IsOk()) dc.DrawBitmap(bl, 0, bottom - H(bl) - 1);
  if (br.IsOk()) dc.DrawBitmap(br, right - W(br) - 1, bottom - H(br) - 1);
  Stretch(dc, p[4], W(tl), 0, right - W(tr) - W(tl), H(p[4]));
  Stretch(dc, p[5], W(bl), bottom - H(bl) - 1, right - W(br) - W(bl), H(p[5]));
  Stretch(dc, p[6], 0, H(tl), left_side, bottom - H(bl) - H(tl));
  const int right_x = right - (right_edge_inset > 0 ? right_edge_inset : right_side + 1);
  Stretch(dc, p[7], right_x, H(tl), right_side, bottom - H(bl) - H(tl));
}

void CDialogSkin::LoadBitmaps() {
  for (int i = 0; i < 8; ++i) frame_[i] = LoadSkinBitmap(pictures_.frame[i]);
  background_ = LoadSkinBitmap(pictures_.background);
}

void CDialogSkin::Paint(wxDC& dc, bool with_background) {
  const wxSize size = owner_->GetSize();
  if (!with_background) {
    PaintFramePieces(dc, frame_, size, 4, 4, pictures_.right_edge_inset);
    return;
  }
  // Straight onto the window: the toolkit paints into a buffer of its own
  // and shows it whole, so a picture composed first and copied over cost a
  // second pass over every pixel of the window for nothing.
  Stretch(dc, background_, 0, 0, size.x, size.y);
  PaintFramePieces(dc, frame_, size, 4, 4, pictures_.right_edge_inset);
}

void CDialogSkin::DeleteBitmaps() {
  background_ = wxNullBitmap;
  for (auto& b : frame_) b = wxNullBitmap;
}

}  // namespace velor::ui
