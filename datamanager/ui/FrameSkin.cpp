/*
 * Keeps the skin's pictures in a map by id and paints the window from them. DrawFrame and
 * DrawBorder hand the window's size and SizeOf to a layout function, then Blit each piece it
 * answers. LoadSkin and SetWindowRect therefore come before any drawing.
 */
#include "datamanager/ui/FrameSkin.h"

#include "datamanager/ui/DatadeckSkin.h"

namespace velor::datadeck {

const FrameMetrics& CSkin::Metrics() {
  static const FrameMetrics m;
  return m;
}

bool CFrameSkin::LoadSkin() {
  cursor_ = wxCursor(wxCURSOR_ARROW);
  if (!cursor_.IsOk()) return false;
  // A load that fails midway leaves the pictures read so far in the map and the fonts untouched.
  bitmaps_.clear();
  for (int id : FrameSkinLoadOrder()) {
    wxBitmap b = LoadDatadeckBitmap(id);
    if (!b.IsOk()) return false;
    bitmaps_[id] = b;
  }
  bold_font_ = DatadeckFont("Arial", 15, 600);
  caption_font_ = DatadeckFont("Arial", 14, 400);
  third_font_ = DatadeckFont("Arial", 15, 400);
  return bold_font_.IsOk() && caption_font_.IsOk() && third_font_.IsOk();
}

PieceSize CFrameSkin::SizeOf(int id) const {
  auto it = bitmaps_.find(id);
  // An id without a usable picture gives the layout a default PieceSize, not an error.
  if (it == bitmaps_.end() || !it->second.IsOk()) return {};
  return {it->second.GetWidth(), it->second.GetHeight()};
}

void CFrameSkin::Blit(wxDC& dc, const SkinBlit& b, int dx, int dy) const {
  auto it = bitmaps_.find(b.id);
  if (it == bitmaps_.end()) return;
  const wxBitmap& bmp = it->second;
  const wxRect src(b.src.left, b.src.top, b.src.Width(), b.src.Height());
  // Only a part of a picture needs the cost of a sub-bitmap; its source must lie inside the
  // picture.
  if (src == wxRect(bmp.GetSize()))
    dc.DrawBitmap(bmp, b.dst.left + dx, b.dst.top + dy);
  else
    dc.DrawBitmap(bmp.GetSubBitmap(src), b.dst.left + dx, b.dst.top + dy);
}

void CFrameSkin::DrawFrame(wxDC& dc) {
  const FrameMetrics& m = Metrics();
  const int W = window_rect_.Width(), H = window_rect_.Height();
  // The device context covers the whole window here: the client picture
  // goes to the client rectangle, shifted by the border.
  wxDCClipper clip(dc, wxRect(m.fx, m.fy, W - 2 * m.fx, H - 2 * m.fy));
  const FrameSkinPicture p = LayoutFrameSkin(W, H, m, vista_, [this](int id) { return SizeOf(id); });
  for (const SkinBlit& b : p.blits) Blit(dc, b, m.fx, m.fy);
  dc.SetFont(caption_font_);
  dc.SetTextForeground(wxColour(250, 203, 202));
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  const wxString caption = wxString::FromUTF8(caption_);
  const wxSize ts = dc.GetTextExtent(caption);
  const Rect& r = p.caption_text;
  // Narrows the clip above, so a long caption is cut at its rectangle.
  wxDCClipper text_clip(dc, wxRect(r.left + m.fx, r.top + m.fy, r.Width(), r.Height()));
  // Centred vertically: a 14-pixel text in a 20-pixel rectangle starts 3 pixels down.
  dc.DrawText(caption, r.left + m.fx, r.top + m.fy + (r.Height() - ts.y) / 2);
}

void CFrameSkin::DrawBorder(wxDC& dc) {
  const FrameMetrics& m = Metrics();
  for (const SkinBlit& b : LayoutFrameBorder(window_rect_.Width(), window_rect_.Height(), m,
                                             [this](int id) { return SizeOf(id); }))
    Blit(dc, b, 0, 0);
}

}  // namespace velor::datadeck
