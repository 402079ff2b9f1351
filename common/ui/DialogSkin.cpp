#include "common/ui/DialogSkin.h"

#include <wx/rawbmp.h>

#include <optional>

#include "common/ui/Skin.h"

namespace velor::ui {
namespace {

// The one colour of an opaque picture all of one colour (a skin's plain
// paper), none for any other.
std::optional<wxColour> SingleColour(const wxBitmap& bmp) {
  if (bmp.HasAlpha() || bmp.GetMask() || bmp.GetDepth() != 24) return std::nullopt;
  wxBitmap source = bmp;  // shares the pixels; read only
  wxNativePixelData data(source);
  if (!data) return std::nullopt;
  wxNativePixelData::Iterator row(data);
  const unsigned char r = row.Red(), g = row.Green(), b = row.Blue();
  for (int y = 0; y < bmp.GetHeight(); ++y, row.OffsetY(data, 1)) {
    wxNativePixelData::Iterator p = row;
    for (int x = 0; x < bmp.GetWidth(); ++x, ++p)
      if (p.Red() != r || p.Green() != g || p.Blue() != b) return std::nullopt;
  }
  return wxColour(r, g, b);
}

void Stretch(wxDC& dc, const wxBitmap& bmp, int x, int y, int w, int h) {
  if (!bmp.IsOk() || w <= 0 || h <= 0) return;
  if (bmp.GetWidth() == w && bmp.GetHeight() == h) {
    dc.DrawBitmap(bmp, x, y);
    return;
  }
  // A plain picture stretched is a filled rectangle of its colour: the
  // window's whole background scaled, then sent to the display as a picture,
  // was the most of a skinned window's paint.
  if (const auto colour = SingleColour(bmp)) {
    const wxBrush brush = dc.GetBrush();
    const wxPen pen = dc.GetPen();
    dc.SetBrush(wxBrush(*colour));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRectangle(x, y, w, h);
    dc.SetBrush(brush);
    dc.SetPen(pen);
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
