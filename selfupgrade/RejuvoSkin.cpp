/*
 * Draws the dialog's pictures in code instead of loading image files. A table maps each resource
 * id to a width, a height and a drawing routine, and LoadRejuvoBitmap hands that table and the
 * wanted id to the shared painter. The table is built on the first request and then kept for the
 * life of the program. The routines paint from back to front, so the order of their calls decides
 * what stays visible.
 */
#include "selfupgrade/RejuvoSkin.h"

#include <wx/graphics.h>
#include <wx/brush.h>
#include <wx/pen.h>

#include <map>

#include "common/ui/Skin.h"
#include "common/ui/SkinPainter.h"

namespace velor::selfupgrade {
namespace {

using namespace ui::skinpaint;
using ui::palette::kInk;
using ui::palette::kLine;
using ui::palette::kPaper;

const wxColour kWhite(255, 255, 255);
const wxColour kBand(0x24, 0x3B, 0x55);
const wxColour kBandLine(0x1E, 0x6B, 0xB8);
const wxColour kSoft(0xF3, 0xF5, 0xF8);
const wxColour kLabel(0x55, 0x5B, 0x66);

// The dialog's face: the title band (the version caption is written into it
// at (287, 15)), the grey status strip's frame, and the labels of the two
// bars and the two lines beside the places the dialog fills.
void Background(wxGraphicsContext& gc, int w, int h) {
  Fill(gc, 0, 0, w, h, kPaper);
  Fill(gc, 0, 0, w, 44, kBand);
  // Covers the last two rows of the band, 42 and 43, so it must come after the band's own fill.
  Fill(gc, 0, 42, w, 2, kBandLine);
  gc.SetFont(SkinFont(14, true), kWhite);
  gc.DrawText(U("벨로르 자동 업그레이드"), 16, 13);
  // Half-pixel coordinates centre a one-pixel outline on whole pixels. At 485 x 294 the box runs
  // from 20.5 to 464.5 across and from 64.5 to 274.5 down.
  RoundBox(gc, 20.5, 64.5, w - 41, h - 84, 5, kWhite, kLine);
  Lines(gc, {U("벨로르 매니저의 파일을 최신으로 맞추는 중입니다.")}, 44, 84, w - 88, 16, SkinFont(12, true), kInk);
  RoundBox(gc, 39.5, 113.5, 344, 23, 3, wxColour(123, 123, 123), wxColour(110, 110, 110));
  const wxFont label = SkinFont(12, true);
  gc.SetFont(label, kLabel);
  gc.DrawText(U("파일"), 44, 156);
  gc.DrawText(U("전체"), 44, 184);
  gc.DrawText(U("파일명"), 44, 213);
  gc.DrawText(U("버전"), 44, 242);
  Fill(gc, 44, 203, w - 88, 1, kSoft);
  gc.SetPen(wxPen(wxColour(0x8A, 0x96, 0xA3), 1));
  gc.SetBrush(*wxTRANSPARENT_BRUSH);
  // Drawn last with the transparent brush set above; a filled rectangle of this size would hide
  // the whole face.
  gc.DrawRectangle(0.5, 0.5, w - 1, h - 1);
}

const std::map<int, Piece>& Pieces() {
  static const std::map<int, Piece> pieces = [] {
    std::map<int, Piece> m;
    m[IDB_REJUVO_BACKGROUND] = {485, 294, Background};
    m[IDI_REJUVO] = {32, 32, [](wxGraphicsContext& gc, int w, int h) {
                       Fill(gc, 0, 0, w, h, kPaper);
                       RoundBox(gc, 1.5, 1.5, w - 3, h - 3, 6, kBand, kBandLine);
                       // A circling arrow: most of a ring and its head.
                       gc.SetPen(wxPen(kWhite, 3));
                       gc.SetBrush(*wxTRANSPARENT_BRUSH);
                       wxGraphicsPath ring = gc.CreatePath();
                       // Angles are in radians: 0.2 to 5.2 covers 5.0, about 286 degrees, and
                       // leaves a gap at the upper right. For 32 x 32 the arc ends near (19.7,
                       // 8.9), inside the head's triangle (20, 6), (27, 11), (19, 14).
                       ring.AddArc(w / 2.0, h / 2.0, 8, 0.2, 5.2, true);
                       gc.StrokePath(ring);
                       wxGraphicsPath head = gc.CreatePath();
                       head.MoveToPoint(w / 2.0 + 4, 6);
                       head.AddLineToPoint(w / 2.0 + 11, 11);
                       head.AddLineToPoint(w / 2.0 + 3, 14);
                       head.CloseSubpath();
                       gc.SetPen(*wxTRANSPARENT_PEN);
                       gc.SetBrush(wxBrush(kWhite));
                       gc.FillPath(head);
                     }};
    m[IDB_REJUVO_LINE] = {334, 14, [](wxGraphicsContext& gc, int w, int h) {
                            Fill(gc, 0, 0, w, h, kSoft);
                            Fill(gc, 0, h - 1, w, 1, wxColour(0xE3, 0xE8, 0xED));
                          }};
    m[IDB_REJUVO_FILE_BAR] = {108, 14, TrackBarSkin(wxColour(0x1E, 0x6B, 0xB8), wxColour(0x4A, 0x8D, 0xD2),
                                                    wxColour(0x16, 0x52, 0x8E), wxColour(0x9C, 0xC4, 0xEC))};
    m[IDB_REJUVO_TOTAL_BAR] = {108, 14, TrackBarSkin(wxColour(0x2E, 0x9E, 0x5B), wxColour(0x5C, 0xBE, 0x83),
                                                     wxColour(0x23, 0x7A, 0x46), wxColour(0xA8, 0xE0, 0xBC))};
    // The ids go in as normal, hover, pressed, disabled, which is not their numeric order (141,
    // 143, 140, 142).
    AddBandButtonLooks(m,
                       {IDB_REJUVO_CLOSE_NORMAL, IDB_REJUVO_CLOSE_HOVER, IDB_REJUVO_CLOSE_PRESSED,
                        IDB_REJUVO_CLOSE_DISABLED},
                       23, 41, 'x',
                       {kBand, wxColour(0x33, 0x52, 0x74), wxColour(0x1A, 0x2C, 0x40), wxColour(0xD0, 0xDA, 0xE6),
                        kWhite, wxColour(0x6A, 0x7A, 0x8C)});
    return m;
  }();
  return pieces;
}

}  // namespace

wxBitmap LoadRejuvoBitmap(int id) { return DrawCached(Pieces(), id); }

}  // namespace velor::selfupgrade
