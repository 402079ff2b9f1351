#include "datamanager/frame/FrameSkinLayout.h"

#include <algorithm>

namespace velor::datadeck {

const std::vector<int>& FrameSkinLoadOrder() {
  static const std::vector<int> order = {
      IDB_FRAME_TOPLEFT, IDB_FRAME_TOPRIGHT,  IDB_FRAME_TOP,          IDB_FRAME_BOTTOMLEFT, IDB_FRAME_BOTTOMRIGHT,
      IDB_FRAME_BOTTOM_MIDDLE, IDB_FRAME_TOP, IDB_FRAME_LEFT,         IDB_FRAME_RIGHT,      IDB_FRAME_BOTTOM,
      IDB_FRAME_CAPTION_BAND,  IDB_FRAME_LOGO};
  return order;
}

namespace {

void Whole(std::vector<SkinBlit>& out, int id, PieceSize s, int x, int y) {
  if (s.w > 0 && s.h > 0) out.push_back({id, {0, 0, s.w, s.h}, RectAt(x, y, s.w, s.h)});
}

// Copies of a picture (or of a strip of it) side by side from x up to `until`,
// the last one cut to the space left.
void TileAcross(std::vector<SkinBlit>& out, int id, Rect src, int x, int y, int until) {
  const int w = src.Width();
  if (w <= 0 || src.Height() <= 0) return;
  for (; x < until; x += w) {
    const int cw = std::min(w, until - x);
    out.push_back({id, {src.left, src.top, src.left + cw, src.bottom}, RectAt(x, y, cw, src.Height())});
  }
}

void TileDown(std::vector<SkinBlit>& out, int id, Rect src, int x, int y, int until) {
  const int h = src.Height();
  if (h <= 0 || src.Width() <= 0) return;
  for (; y < until; y += h) {
    const int ch = std::min(h, until - y);
    out.push_back({id, {src.left, src.top, src.right, src.top + ch}, RectAt(x, y, src.Width(), ch)});
  }
}

Rect All(PieceSize s) { return {0, 0, s.w, s.h}; }

}  // namespace

FrameSkinPicture LayoutFrameSkin(int W, int H, const FrameMetrics& m, bool vista, const PieceSizeOf& size_of) {
  FrameSkinPicture p;
  auto& out = p.blits;
  const int FX = m.fx, FY = m.fy;
  const PieceSize tl = size_of(IDB_FRAME_TOPLEFT), tr = size_of(IDB_FRAME_TOPRIGHT), top = size_of(IDB_FRAME_TOP),
                  bl = size_of(IDB_FRAME_BOTTOMLEFT), br = size_of(IDB_FRAME_BOTTOMRIGHT),
                  left = size_of(IDB_FRAME_LEFT), right = size_of(IDB_FRAME_RIGHT),
                  bottom = size_of(IDB_FRAME_BOTTOM), band = size_of(IDB_FRAME_CAPTION_BAND),
                  logo = size_of(IDB_FRAME_LOGO);
  // 1. The corners.
  Whole(out, IDB_FRAME_TOPLEFT, tl, -FX, -FY);
  Whole(out, IDB_FRAME_TOPRIGHT, tr, W - FX - tr.w, -FY);
  Whole(out, IDB_FRAME_BOTTOMLEFT, bl, -FX, H - bl.h - FY);
  Whole(out, IDB_FRAME_BOTTOMRIGHT, br, W - br.w - FX, H - br.h - FY);
  // 2. The top edge between the top corners.
  TileAcross(out, IDB_FRAME_TOP, All(top), tl.w - FX, -FY, W - tr.w - FX);
  // 3-4. The logo in the middle of the top edge, the caption text right of the middle.
  const int logo_x = W / 2 - logo.w / 2, logo_y = top.h / 2 - logo.h / 2;
  Whole(out, IDB_FRAME_LOGO, logo, logo_x, logo_y);
  p.logo = RectAt(logo_x, logo_y, logo.w, logo.h);
  p.caption_text = {W / 2 + 50, logo_y + 7, W / 2 + 250, logo_y + 21};
  // 5-7. Left edge, bottom edge, right edge.
  TileDown(out, IDB_FRAME_LEFT, All(left), -FX, tl.h - FY, H - bl.h - FY);
  TileAcross(out, IDB_FRAME_BOTTOM, All(bottom), bl.w - FX, H - bottom.h - FY, W - br.w - FX);
  const int right_x = W - right.w - FX;
  TileDown(out, IDB_FRAME_RIGHT, All(right), right_x, tr.h - FY, H - br.h - FY);
  // 8. The caption band under the caption: 5-pixel slices from its column 5,
  // then its last 5 columns.
  if (band.w >= 10 && band.h > 0) {
    const int y = 40 - FX;
    const Rect slice{5, 0, 10, band.h};
    int x = 228 - FX;
    for (; x < W - 15; x += 5) out.push_back({IDB_FRAME_CAPTION_BAND, slice, RectAt(x, y, 5, band.h)});
    const int end_x = vista ? W - 19 : W - 16;
    out.push_back({IDB_FRAME_CAPTION_BAND, {band.w - 5, 0, band.w, band.h}, RectAt(end_x, y, 5, band.h)});
    // Where neither the slices nor the end reach the right edge (the slices
    // step by 5, so some widths leave a column or more), the band's last
    // column closes the gap: the window behind would show as a light strip.
    const int covered = std::max(x, end_x + 5);
    for (int gx = covered; gx < right_x; ++gx)
      out.push_back({IDB_FRAME_CAPTION_BAND, {band.w - 1, 0, band.w, band.h}, RectAt(gx, y, 1, band.h)});
  }
  return p;
}

std::vector<SkinBlit> LayoutFrameBorder(int W, int H, const FrameMetrics& m, const PieceSizeOf& size_of) {
  std::vector<SkinBlit> out;
  const int FX = m.fx, FY = m.fy;
  const PieceSize tl = size_of(IDB_FRAME_TOPLEFT), tr = size_of(IDB_FRAME_TOPRIGHT), top = size_of(IDB_FRAME_TOP),
                  bl = size_of(IDB_FRAME_BOTTOMLEFT), br = size_of(IDB_FRAME_BOTTOMRIGHT),
                  left = size_of(IDB_FRAME_LEFT), right = size_of(IDB_FRAME_RIGHT),
                  bottom = size_of(IDB_FRAME_BOTTOM);
  auto part = [&](int id, PieceSize s, Rect src, int x, int y) {
    if (s.w > 0 && s.h > 0 && src.Width() > 0 && src.Height() > 0)
      out.push_back({id, src, RectAt(x, y, src.Width(), src.Height())});
  };
  // 1-4. The corners: their outer rows and columns.
  part(IDB_FRAME_TOPLEFT, tl, {0, 0, tl.w, FY}, 0, 0);
  part(IDB_FRAME_TOPLEFT, tl, {0, 0, FX, tl.h}, 0, 0);
  part(IDB_FRAME_TOPRIGHT, tr, {0, 0, tr.w, FY}, W - tr.w, 0);
  part(IDB_FRAME_TOPRIGHT, tr, {tr.w - FX, 0, tr.w, tr.h}, W - FX, 0);
  part(IDB_FRAME_BOTTOMLEFT, bl, {0, 0, FX, bl.h}, 0, H - bl.h);
  part(IDB_FRAME_BOTTOMLEFT, bl, {0, bl.h - FY, bl.w, bl.h}, 0, H - FY);
  part(IDB_FRAME_BOTTOMRIGHT, br, {0, br.h - FY, br.w, br.h}, W - br.w, H - FY);
  part(IDB_FRAME_BOTTOMRIGHT, br, {br.w - FX, 0, br.w, br.h}, W - FX, H - br.h);
  // 5-6. The strips between them.
  if (top.w > 0) TileAcross(out, IDB_FRAME_TOP, {0, 0, top.w, std::min(FY, top.h)}, tl.w, 0, W - tr.w);
  if (bottom.w > 0)
    TileAcross(out, IDB_FRAME_BOTTOM, {0, std::max(0, bottom.h - FY), bottom.w, bottom.h}, bl.w, H - FY, W - br.w);
  if (left.h > 0) TileDown(out, IDB_FRAME_LEFT, {0, 0, std::min(FX, left.w), left.h}, 0, tl.h, H - bl.h);
  if (right.h > 0)
    TileDown(out, IDB_FRAME_RIGHT, {std::max(0, right.w - FX), 0, right.w, right.h}, W - FX, tr.h, H - br.h);
  return out;
}

int BorderHitTest(int x, int y, int W, int H, const FrameMetrics& m) {
  const bool l = x < m.fx, r = x >= W - m.fx, t = y < m.fy, b = y >= H - m.fy;
  if (t && l) return HTTOPLEFT;
  if (t && r) return HTTOPRIGHT;
  if (b && l) return HTBOTTOMLEFT;
  if (b && r) return HTBOTTOMRIGHT;
  if (l) return HTLEFT;
  if (r) return HTRIGHT;
  if (t) return HTTOP;
  if (b) return HTBOTTOM;
  return HTCLIENT;
}

}  // namespace velor::datadeck
