// The skin generator's drawing pieces, for programs that draw a picture table
// of their own in the suite's style (Picturist's pictures share ids with the
// kit's, so they live in their own table). A piece is a size and a painter;
// DrawPiece renders it, cutting a keyed piece to a rounded shape in the exact
// key colour.
#pragma once

#include <wx/bitmap.h>
#include <wx/font.h>
#include <wx/graphics.h>
#include <wx/image.h>

#include <array>
#include <functional>
#include <map>
#include <vector>

#include "common/ui/Skin.h"

namespace velor::ui::skinpaint {

using Painter = std::function<void(wxGraphicsContext&, int w, int h)>;

struct Piece {
  int w, h;
  Painter paint;
  bool keyed = false;  // outside the rounded shape is the key colour
  int key_radius = 0;
};

// The skin's face at a pixel height (one function with the kit's).
using ::velor::ui::SkinFont;
void Fill(wxGraphicsContext& gc, double x, double y, double w, double h, const wxColour& c);
void RoundBox(wxGraphicsContext& gc, double x, double y, double w, double h, double r, const wxColour& fill,
              const wxColour& border);
// Text centred in a rectangle.
void Caption(wxGraphicsContext& gc, const wxString& s, double x, double y, double w, double h, const wxFont& f,
             const wxColour& c);
void Lines(wxGraphicsContext& gc, const std::vector<wxString>& lines, double x, double y, double w, double pitch,
           const wxFont& f, const wxColour& c);
wxString U(const char* s);
// The four looks of a push button that carries its caption (ids normal,
// hover, pressed, disabled; 0: that look is left out), on a ground colour.
void AddButtonLooks(std::map<int, Piece>& pieces, std::array<int, 4> ids, int w, int h, const char* caption, int px,
                    const wxColour& around = palette::kPaper);

// The buttons on a window's title band: a glyph ('x' close, '_' minimise,
// '?' help) on the band's colour, lit when hovered, darker when pressed.
struct BandColours {
  wxColour band, hover, pressed;
  wxColour ink, ink_lit, ink_disabled;  // glyph: normal, hovered or pressed, disabled
};
void AddBandButtonLooks(std::map<int, Piece>& pieces, std::array<int, 4> ids, int w, int h, char glyph,
                        const BandColours& colours);

// A progress bar's skin (the nine pieces of SkinProgress.h, 12 pixels each)
// on a light track: the bar in `bar`, a lighter top, darker ends and a
// middle mark.
Painter TrackBarSkin(const wxColour& bar, const wxColour& light, const wxColour& dark, const wxColour& mark);

// Exact key colour outside a rounded rectangle of radius r (pixel centres).
void CutToRoundedShape(wxImage& img, int r);
wxBitmap DrawPiece(const Piece& piece);
// The picture of an id from a program's table, drawn once and kept (a table
// that lives for the program's life); invalid when the id is not in it. UI
// thread.
wxBitmap DrawCached(const std::map<int, Piece>& pieces, int id);

}  // namespace velor::ui::skinpaint
