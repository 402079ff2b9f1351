/*
 * Draws Picturist's frame, button, title and splash pictures at run time. Small factory functions
 * return painters, Table() pairs each id with a size, a painter and possibly an outer corner to
 * cut, and LoadPicturistBitmap draws the piece on first request and keeps it in a cache. Frame
 * pieces are drawn separately yet must look continuous, so sizes in the table and line positions
 * in the painters depend on each other.
 */
#include "photohost/PicturistSkin.h"

#include <wx/pen.h>

#include <map>
#include <optional>

#include "common/ui/Skin.h"
#include "common/ui/SkinPainter.h"

namespace velor::photohost {
namespace {

using namespace ui::skinpaint;

// The frame: a deep blue band with a lighter line inside, the suite's accent.
const wxColour kBand(0x16, 0x3A, 0x63);
const wxColour kBandLight(0x1E, 0x6B, 0xB8);
const wxColour kBandInk(0xF2, 0xF5, 0xF9);
constexpr int kCornerRadius = 8;

enum Corner { kTopLeft, kTopRight, kBottomLeft, kBottomRight };

// A corner: the band, and the inner lines of the two edges it joins where
// they meet (the side edges are 11 pixels wide).
Painter CornerPiece(bool right, bool bottom) {
  // Captures by copy, because the painter is stored in the table and runs after this function has
  // returned.
  return [=](wxGraphicsContext& gc, int w, int h) {
    Fill(gc, 0, 0, w, h, kBand);
    // The lines must continue those of Edge. With the side edge flush to the outer border, a left
    // corner has x = 9, like 11 - 2 there; a right one 16 wide has x = 6, which is column 1 of the
    // edge that starts at column 5. A top corner 43 high has y = 41, a bottom one y = 1.
    const double x = right ? w - 10 : 9, y = bottom ? 1 : h - 2;
    if (right)
      Fill(gc, 0, y, x + 1, 1, kBandLight);
    else
      Fill(gc, x, y, w - x, 1, kBandLight);
  };
}

// The inner line of the band along the side that meets the control.
Painter Edge(wxDirection inner) {
  return [=](wxGraphicsContext& gc, int w, int h) {
    Fill(gc, 0, 0, w, h, kBand);
    // The top edge passes wxDOWN and lands in the default: at height 43 its line is row 41, the
    // row the top corners use.
    switch (inner) {
      case wxRIGHT: Fill(gc, w - 2, 0, 1, h, kBandLight); break;
      case wxLEFT: Fill(gc, 1, 0, 1, h, kBandLight); break;
      case wxUP: Fill(gc, 0, 1, w, 1, kBandLight); break;
      default: Fill(gc, 0, h - 2, w, 1, kBandLight); break;
    }
  };
}

// A button strip: normal, hover, pressed, disabled, each 23 x 21.
using Glyph = void (*)(wxGraphicsContext&, double x, const wxColour& ink);

void HelpGlyph(wxGraphicsContext& gc, double x, const wxColour& ink) {
  Caption(gc, "?", x, 0, 23, 21, SkinFont(13, true), ink);
}
void MinimizeGlyph(wxGraphicsContext& gc, double x, const wxColour& ink) { Fill(gc, x + 7, 13, 9, 2, ink); }
void CloseGlyph(wxGraphicsContext& gc, double x, const wxColour& ink) {
  // The cross is centred in the 23 x 21 frame: 7.5 to 15.5 around 11.5, and 6.5 to 14.5 around
  // 10.5.
  gc.SetPen(wxPen(ink, 2));
  gc.StrokeLine(x + 7.5, 6.5, x + 15.5, 14.5);
  gc.StrokeLine(x + 15.5, 6.5, x + 7.5, 14.5);
}

// The width argument is ignored: four frames of 23 fill exactly the 92 pixels given in the table.
// The order of the states must match the numbers CSkinButton::FrameIndex returns.
Painter ButtonStrip(Glyph glyph) {
  return [=](wxGraphicsContext& gc, int, int h) {
    struct State { wxColour fill, border, ink; };
    const State states[4] = {{kBand, kBandLight, kBandInk},
                             {kBandLight, kBandInk, wxColour(255, 255, 255)},
                             {wxColour(0x0E, 0x26, 0x42), kBandLight, wxColour(0xC8, 0xD6, 0xE6)},
                             {kBand, wxColour(0x4A, 0x5F, 0x78), wxColour(0x6E, 0x82, 0x99)}};
    for (int i = 0; i < 4; ++i) {
      // The band goes down first, so that what lies outside the box's rounded corners has the
      // frame's colour.
      Fill(gc, i * 23, 0, 23, h, kBand);
      RoundBox(gc, i * 23, 0, 23, h, 3, states[i].fill, states[i].border);
      glyph(gc, i * 23, states[i].ink);
    }
  };
}

Painter Title() {
  return [](wxGraphicsContext& gc, int w, int h) {
    Fill(gc, 0, 0, w, h, kBand);
    Fill(gc, 0, h - 2, w, 1, kBandLight);
    Caption(gc, U("벨로르 매니저  ·  사진 편집"), 0, 0, w, h, SkinFont(15, true), kBandInk);
  };
}

// The texts stand at fixed rows chosen for a height of 170; only the bottom bar follows h,
// starting at row 164.
Painter Splash() {
  return [](wxGraphicsContext& gc, int w, int h) {
    Fill(gc, 0, 0, w, h, kBand);
    Fill(gc, 0, h - 6, w, 6, kBandLight);
    Caption(gc, U("벨로르 매니저"), 0, 38, w, 30, SkinFont(22, true), kBandInk);
    Caption(gc, U("사/진/편/집"), 0, 76, w, 24, SkinFont(15), wxColour(0xFB, 0xD4, 0xD2));
    Caption(gc, U("불러오는 중입니다..."), 0, 116, w, 20, SkinFont(12), wxColour(0xC8, 0xD6, 0xE6));
  };
}

// Key colour outside the rounded outer corner only (the other three corners
// meet the frame's edges).
void CutOuterCorner(wxImage& img, Corner corner, int r) {
  const int w = img.GetWidth(), h = img.GetHeight();
  const bool right = corner == kTopRight || corner == kBottomRight;
  const bool bottom = corner == kBottomLeft || corner == kBottomRight;
  // Centre of the rounding circle, r pixels in from both outer edges: (8, 26) for the bottom right
  // piece of 16 x 34 with r = 8.
  const double cx = right ? w - r : r, cy = bottom ? h - r : r;
  const wxColour& key = ui::kKeyColour;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Distances are measured from pixel centres. At the top left with r = 8, pixel (1, 1) gives
      // 84.5, more than 64, and is cut; pixel (2, 2) gives 60.5 and stays.
      const double px = x + 0.5, py = y + 0.5;
      const bool outside_x = right ? px > cx : px < cx;
      const bool outside_y = bottom ? py > cy : py < cy;
      // Both outside tests are needed: without them everything farther than r from the centre
      // would be cut, including the sides that join the edges.
      if (outside_x && outside_y && (px - cx) * (px - cx) + (py - cy) * (py - cy) > double(r) * r)
        img.SetRGB(x, y, key.Red(), key.Green(), key.Blue());
    }
  }
}

struct Entry {
  Piece piece;
  std::optional<Corner> corner;  // cut the outer corner
};

const std::map<int, Entry>& Table() {
  static const std::map<int, Entry> table = [] {
    std::map<int, Entry> m;
    m[IDB_PIC_HELP] = {{92, 21, ButtonStrip(HelpGlyph)}, {}};
    m[IDB_PIC_MINIMIZE] = {{92, 21, ButtonStrip(MinimizeGlyph)}, {}};
    m[IDB_PIC_CLOSE] = {{92, 21, ButtonStrip(CloseGlyph)}, {}};
    m[IDB_PIC_TITLE] = {{340, 43, Title()}, {}};
    m[IDB_PIC_RIGHT] = {{11, 4, Edge(wxLEFT)}, {}};
    m[IDB_PIC_LEFT] = {{11, 4, Edge(wxRIGHT)}, {}};
    m[IDB_PIC_BOTTOM] = {{4, 34, Edge(wxUP)}, {}};
    m[IDB_PIC_TOP] = {{4, 43, Edge(wxDOWN)}, {}};
    m[IDB_PIC_TOP_LEFT] = {{16, 43, CornerPiece(false, false)}, kTopLeft};
    m[IDB_PIC_TOP_RIGHT] = {{16, 43, CornerPiece(true, false)}, kTopRight};
    m[IDB_PIC_BOTTOM_LEFT] = {{16, 34, CornerPiece(false, true)}, kBottomLeft};
    m[IDB_PIC_BOTTOM_RIGHT] = {{16, 34, CornerPiece(true, true)}, kBottomRight};
    m[IDB_PIC_SPLASH] = {{320, 170, Splash(), true, 14}, {}};
    return m;
  }();
  return table;
}

}  // namespace

wxBitmap LoadPicturistBitmap(int id) {
  // There is no lock around this map, so calls must stay on one thread.
  static std::map<int, wxBitmap> cache;
  if (auto it = cache.find(id); it != cache.end()) return it->second;
  const auto& table = Table();
  auto e = table.find(id);
  if (e == table.end()) return wxNullBitmap;
  wxBitmap bmp = DrawPiece(e->second.piece);
  if (e->second.corner) {
    // The corner is cut pixel by pixel, which needs a wxImage; the result goes back to 24 bits,
    // with the key colour as ordinary pixels.
    wxImage img = bmp.ConvertToImage();
    CutOuterCorner(img, *e->second.corner, kCornerRadius);
    bmp = wxBitmap(img, 24);
  }
  cache[id] = bmp;
  return bmp;
}

// The ids come out in ascending order, as the map sorts them.
std::vector<int> PicturistBitmapIds() {
  std::vector<int> ids;
  for (const auto& [id, entry] : Table()) ids.push_back(id);
  return ids;
}

}  // namespace velor::photohost
