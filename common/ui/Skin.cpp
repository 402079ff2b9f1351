/*
 * Draws the program's buttons, frames, check boxes, progress skins and notice pictures in code and
 * hands them out as bitmaps by id. A table built on first use maps each id to a size and a
 * painter; a painter runs when DrawPiece gives it a 24-bit bitmap to draw on. LoadSkinBitmap asks
 * the installed source first, then its cache, then draws the table's picture and keeps it.
 * Pictures added from outside must therefore be registered before their id is first loaded. The
 * rest scales bitmaps, reads picture files, writes the pictures out as PNG and supplies fixed
 * system colours.
 */
#include "common/ui/Skin.h"

#include <wx/dcmemory.h>
#include <wx/graphics.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/rawbmp.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>

#include "common/platform/files.h"
#include "common/ui/ResourceFont.h"
#include "common/ui/SkinPainter.h"

namespace velor::ui {

// As in a Windows LOGFONT, a negative height asks for the character height in pixels, not the cell
// height with its leading, so px is passed as a positive number: 12 becomes -12.
wxFont SkinFont(int px, bool bold) {
  LogFont lf;
  lf.lfHeight = -px;
  lf.lfWeight = bold ? 700 : 400;
  lf.lfFaceName = "나눔고딕";
  return MakeFont(lf);
}

namespace {

using namespace palette;
using namespace skinpaint;

const wxColour kWhite(255, 255, 255);
const wxColour kHoverFill(0xEA, 0xF3, 0xFC);
const wxColour kPressedFill(0xD3, 0xE5, 0xF7);
const wxColour kMuted(0x6D, 0x6D, 0x6D);
const wxColour kWarn(0xD9, 0x4A, 0x38);
const wxColour kCaution(0xF0, 0xA0, 0x1A);
const wxColour kDisabledFill(0xE4, 0xE7, 0xEA);
const wxColour kDisabledText(0x9A, 0xA1, 0xA8);

}  // namespace

namespace skinpaint {


// The transparent pen keeps the outline from widening the rectangle, so exactly w by h is covered.
// The context is left with that pen and brush, so a caller that strokes afterwards must set its
// own pen after Fill, as the painters below do.
void Fill(wxGraphicsContext& gc, double x, double y, double w, double h, const wxColour& c) {
  gc.SetPen(*wxTRANSPARENT_PEN);
  gc.SetBrush(wxBrush(c));
  gc.DrawRectangle(x, y, w, h);
}

// The half-pixel shift puts the one-pixel pen on pixel centres, so the border stays sharp and
// inside the box. With x = 0 and w = 80 the path runs from 0.5 to 79.5 and the stroke covers 0 to
// 80.
void RoundBox(wxGraphicsContext& gc, double x, double y, double w, double h, double r, const wxColour& fill,
              const wxColour& border) {
  gc.SetPen(wxPen(border, 1));
  gc.SetBrush(wxBrush(fill));
  gc.DrawRoundedRectangle(x + 0.5, y + 0.5, w - 1, h - 1, r);
}

// Text centred in a rectangle.
void Caption(wxGraphicsContext& gc, const wxString& s, double x, double y, double w, double h, const wxFont& f,
             const wxColour& c) {
  gc.SetFont(f, c);
  double tw = 0, th = 0;
  gc.GetTextExtent(s, &tw, &th);
  // Rounding to whole pixels keeps the text from starting between two pixels. Text wider than w
  // starts left of x, as nothing is clipped or wrapped here.
  gc.DrawText(s, std::round(x + (w - tw) / 2), std::round(y + (h - th) / 2));
}

// Each line is centred in its own band of height pitch: with y = 74 and pitch = 22 the third line
// sits in 118 to 140. Wrapping is up to the caller, one string per line.
void Lines(wxGraphicsContext& gc, const std::vector<wxString>& lines, double x, double y, double w, double pitch,
           const wxFont& f, const wxColour& c) {
  for (size_t i = 0; i < lines.size(); ++i) Caption(gc, lines[i], x, y + pitch * i, w, pitch, f, c);
}

wxString U(const char* s) { return wxString::FromUTF8(s); }

}  // namespace skinpaint

namespace {

// A push face: rounded box with a caption (empty caption: none).
Painter PushFace(const wxColour& fill, const wxColour& border, const wxColour& ink, const char* caption,
                 int px = 12, bool bold = false, const wxColour& around = kPaper) {
  // The capture copies the colours but only the pointer of caption, which is read at every
  // painting. The text must outlive the table, as a string literal does.
  return [=](wxGraphicsContext& gc, int w, int h) {
    // The surrounding colour goes first, because the rounded box leaves the corners of the piece
    // uncovered.
    Fill(gc, 0, 0, w, h, around);
    RoundBox(gc, 0, 0, w, h, 3, fill, border);
    if (*caption) Caption(gc, U(caption), 0, 0, w, h, SkinFont(px, bold), ink);
  };
}

// The four looks of an image button that carries its caption.
void AddImageButton(std::map<int, Piece>& m, int normal, int hover, int pressed, int disabled, int w, int h,
                    const char* caption, int px) {
  AddButtonLooks(m, {normal, hover, pressed, disabled}, w, h, caption, px);
}

}  // namespace

namespace skinpaint {

// The ids come in the order normal, hover, pressed, disabled, matching the order of looks below.
// An id already in the map gets the new picture.
void AddButtonLooks(std::map<int, Piece>& m, std::array<int, 4> ids, int w, int h, const char* caption, int px,
                    const wxColour& around) {
  const Painter looks[4] = {
      PushFace(kAccent, kAccentDark, kWhite, caption, px, true, around),
      PushFace(wxColour(0x2A, 0x7D, 0xD0), kAccentDark, kWhite, caption, px, true, around),
      PushFace(kAccentDark, kAccentDark, wxColour(0xE6, 0xEE, 0xF7), caption, px, true, around),
      PushFace(kDisabledFill, kLine, kDisabledText, caption, px, true, around),
  };
  // An id of 0 means that the button has no such look, and nothing is registered for it.
  for (size_t i = 0; i < ids.size(); ++i)
    if (ids[i]) m[ids[i]] = {w, h, looks[i]};
}

}  // namespace skinpaint

namespace {

// The frame pieces: a one-pixel halo of paper, then the line.
Painter Corner(bool right, bool bottom) {
  return [=](wxGraphicsContext& gc, int w, int h) {
    Fill(gc, 0, 0, w, h, kPaper);
    // The line runs one pixel in from the outer sides and turns the corner.
    // Right and bottom pieces are drawn one pixel in from the window's edge,
    // so their line is their outermost column or row.
    const double ox = right ? w - 0.5 : 1.5, oy = bottom ? h - 0.5 : 1.5;
    // The path starts and ends on the inner sides of the piece, so that it meets the lines drawn
    // by Edge. For a 4 by 4 top left piece it runs from (4, 1.5) to (3, 1.5), curves to (1.5, 3)
    // and ends at (1.5, 4).
    const double ix = right ? 0 : w, iy = bottom ? 0 : h;
    wxGraphicsPath p = gc.CreatePath();
    p.MoveToPoint(ix, oy);
    p.AddLineToPoint(right ? ox - 1.5 : ox + 1.5, oy);
    p.AddQuadCurveToPoint(ox, oy, ox, bottom ? oy - 1.5 : oy + 1.5);
    p.AddLineToPoint(ox, iy);
    gc.SetPen(wxPen(kLine, 1));
    gc.StrokePath(p);
  };
}

// The line lies in row or column 1 on the near side and in the last one on the far side. These are
// the pixels that Corner strokes at 1.5 and at w - 0.5 or h - 0.5, so both must change together.
Painter Edge(bool vertical, bool far_side) {
  return [=](wxGraphicsContext& gc, int w, int h) {
    Fill(gc, 0, 0, w, h, kPaper);
    if (vertical)
      Fill(gc, far_side ? w - 1 : 1, 0, 1, h, kLine);
    else
      Fill(gc, 0, far_side ? h - 1 : 1, w, 1, kLine);
  };
}

void WarnTriangle(wxGraphicsContext& gc, double cx, double top, double size, const wxColour& c) {
  wxGraphicsPath p = gc.CreatePath();
  p.MoveToPoint(cx, top);
  p.AddLineToPoint(cx + size / 2, top + size * 0.87);
  p.AddLineToPoint(cx - size / 2, top + size * 0.87);
  p.CloseSubpath();
  gc.SetPen(*wxTRANSPARENT_PEN);
  gc.SetBrush(wxBrush(c));
  gc.FillPath(p);
  Caption(gc, "!", cx - size / 2, top + size * 0.2, size, size * 0.67, SkinFont(static_cast<int>(size * 0.5), true),
          kWhite);
}

// A notice picture: warning sign, title, centred lines.
Painter Notice(const wxColour& sign, const char* title, const wxColour& title_ink, std::vector<const char*> lines,
               int px) {
  // The layout is fixed from the top: the sign ends near 37, the title takes 44 to 68 and the
  // lines start at 74, 22 apart. Four lines reach down to 162, so the piece must be at least that
  // high. The captured title and lines are pointers and need texts that stay alive.
  return [=](wxGraphicsContext& gc, int w, int h) {
    Fill(gc, 0, 0, w, h, kPaper);
    WarnTriangle(gc, w / 2.0, 6, 36, sign);
    Caption(gc, U(title), 0, 44, w, 24, SkinFont(16, true), title_ink);
    std::vector<wxString> text;
    for (const char* l : lines) text.push_back(U(l));
    Lines(gc, text, 0, 74, w, 22, SkinFont(px), kInk);
  };
}

// Takes 64 by 54 pixels from (x, y), foot included. Stand and foot are both centred on x + 32, the
// middle of the case.
void Monitor(wxGraphicsContext& gc, double x, double y) {
  RoundBox(gc, x, y, 64, 44, 4, wxColour(0xEE, 0xF2, 0xF6), kInk);
  Fill(gc, x + 5, y + 5, 54, 30, wxColour(0xC9, 0xDC, 0xEF));
  Fill(gc, x + 27, y + 44, 10, 7, kInk);
  Fill(gc, x + 17, y + 51, 30, 3, kInk);
}

// The outline runs through pixel centres and covers 37 by 49 pixels, with the upper left corner
// cut off. The caption box is 37 wide to match it.
void Card(wxGraphicsContext& gc, double x, double y) {
  wxGraphicsPath p = gc.CreatePath();
  p.MoveToPoint(x + 0.5, y + 10.5);
  p.AddLineToPoint(x + 10.5, y + 0.5);
  p.AddLineToPoint(x + 36.5, y + 0.5);
  p.AddLineToPoint(x + 36.5, y + 48.5);
  p.AddLineToPoint(x + 0.5, y + 48.5);
  p.CloseSubpath();
  gc.SetPen(wxPen(kInk, 1));
  gc.SetBrush(wxBrush(kAccent));
  gc.DrawPath(p);
  for (int i = 0; i < 4; ++i) Fill(gc, x + 12 + i * 6, y + 4, 3, 9, wxColour(0xF5, 0xC8, 0x42));
  Caption(gc, "SD", x, y + 22, 37, 20, SkinFont(12, true), kWhite);
}

// Check box pictures on the item list's grey; no smoothing at the box edge.
const wxColour kListGrey(245, 245, 245);

// The flag filled changes only the checked look: a white tick on an accent face instead of an
// accent tick on white. The tick's points are fractions of size, so one painter serves both the 13
// and the 16 pixel boxes.
Painter CheckSquare(bool checked, bool filled, int size) {
  return [=](wxGraphicsContext& gc, int w, int h) {
    Fill(gc, 0, 0, w, h, kListGrey);
    const wxColour face = filled && checked ? kAccent : kWhite;
    const wxColour edge = checked ? kAccentDark : wxColour(0x8A, 0x94, 0x9E);
    RoundBox(gc, 0, 0, size, size, 2, face, edge);
    if (!checked) return;
    gc.SetPen(wxPen(filled ? kWhite : kAccent, 2));
    wxGraphicsPath p = gc.CreatePath();
    p.MoveToPoint(size * 0.22, size * 0.52);
    p.AddLineToPoint(size * 0.42, size * 0.72);
    p.AddLineToPoint(size * 0.78, size * 0.28);
    gc.StrokePath(p);
  };
}

// The ring is drawn half a pixel in, so that its pen stays within size. The dot takes the middle
// half: for size 14 it spans 3.5 to 10.5.
Painter CheckRound(bool checked, int size) {
  return [=](wxGraphicsContext& gc, int w, int h) {
    Fill(gc, 0, 0, w, h, kListGrey);
    gc.SetPen(wxPen(checked ? kAccentDark : wxColour(0x8A, 0x94, 0x9E), 1));
    gc.SetBrush(wxBrush(kWhite));
    gc.DrawEllipse(0.5, 0.5, size - 1, size - 1);
    if (!checked) return;
    gc.SetPen(*wxTRANSPARENT_PEN);
    gc.SetBrush(wxBrush(kAccent));
    gc.DrawEllipse(size * 0.25, size * 0.25, size * 0.5, size * 0.5);
  };
}

// Progress bar skins: nine pieces of 12 × 18 side by side, drawn on whole
// pixels so that the key colours stay exact. The lower skin is a grey track
// with a blue bar; the upper one is all key colour RGB(212, 212, 212) except
// a green bar in its lower half, so that the lower bar shows through it.
// The stacked upper bar: its track is the key colour, so that the lower bar
// shows through; its bar fills the lower half.
Painter ProgressSkin(bool upper) {
  if (!upper)
    return TrackBarSkin(wxColour(0x1E, 0x6B, 0xB8), wxColour(0x4A, 0x8D, 0xD2), wxColour(0x16, 0x52, 0x8E),
                        wxColour(0x9C, 0xC4, 0xEC));
  // The piece width is not used: nine pieces of 12 always take 108 pixels, so the skin has to be
  // registered with that width.
  return [=](wxGraphicsContext& gc, int, int h) {
    gc.SetAntialiasMode(wxANTIALIAS_NONE);
    const int P = 12;
    const wxColour key(212, 212, 212);
    const wxColour green(0x2E, 0x9E, 0x5B), green_dark(0x23, 0x7A, 0x46);
    for (int i = 0; i < 9; ++i) {
      const double x = i * P;
      Fill(gc, x, 0, P, h, key);
      // Pieces 2 to 5 make up the bar: 2 has the dark left end, 3 the light mark, 4 is plain and 5
      // has the dark right end. At h = 18 the green fills rows 9 to 17 and the mark rows 11 to 15.
      if (i >= 2 && i <= 5) {
        Fill(gc, x, h / 2, P, h - h / 2, green);
        if (i == 2) Fill(gc, x, h / 2, 1, h - h / 2, green_dark);
        if (i == 5) Fill(gc, x + P - 1, h / 2, 1, h - h / 2, green_dark);
        if (i == 3) Fill(gc, x + 5, h / 2 + 2, 2, h - h / 2 - 4, wxColour(0xA8, 0xE0, 0xBC));
      }
    }
  };
}

// The table is built on the first call and lives until the program ends. It is returned as a
// mutable reference because AddSkinPicture and AddCaptionButtonPictures write into this same map.
std::map<int, Piece>& Pieces() {
  static std::map<int, Piece> pieces = [] {
    std::map<int, Piece> m;
    // Background and frame.
    m[IDB_BACKGROUND] = {17, 39, [](wxGraphicsContext& gc, int w, int h) { Fill(gc, 0, 0, w, h, kPaper); }};
    m[IDB_FRAME_TL] = {4, 4, Corner(false, false)};
    m[IDB_FRAME_TR] = {4, 4, Corner(true, false)};
    m[IDB_FRAME_BL] = {4, 4, Corner(false, true)};
    m[IDB_FRAME_BR] = {4, 4, Corner(true, true)};
    m[IDB_FRAME_TOP] = {4, 4, Edge(false, false)};
    m[IDB_FRAME_BOTTOM] = {4, 4, Edge(false, true)};
    m[IDB_FRAME_LEFT] = {4, 4, Edge(true, false)};
    m[IDB_FRAME_RIGHT] = {4, 4, Edge(true, true)};
    // The first letter is drawn as a filled path that ends at x = 16; the other letters are text
    // that starts right there, so the two must move together.
    m[IDB_LOGO] = {56, 18, [](wxGraphicsContext& gc, int w, int h) {
                     Fill(gc, 0, 0, w, h, kPaper);
                     gc.SetPen(*wxTRANSPARENT_PEN);
                     gc.SetBrush(wxBrush(kAccent));
                     wxGraphicsPath v = gc.CreatePath();
                     v.MoveToPoint(0, 2);
                     v.AddLineToPoint(5, 2);
                     v.AddLineToPoint(8, 11);
                     v.AddLineToPoint(11, 2);
                     v.AddLineToPoint(16, 2);
                     v.AddLineToPoint(10.5, 16);
                     v.AddLineToPoint(5.5, 16);
                     v.CloseSubpath();
                     gc.FillPath(v);
                     gc.SetFont(SkinFont(12, true), kInk);
                     double tw, th;
                     gc.GetTextExtent("ELOR", &tw, &th);
                     gc.DrawText("ELOR", 16, std::round((h - th) / 2));
                   }};
    // Hover buttons: the caption is drawn by the button.
    m[IDB_HOVER_NORMAL] = {80, 30, PushFace(kWhite, kLine, kInk, "")};
    m[IDB_HOVER_HOVER] = {80, 30, PushFace(kHoverFill, kAccent, kInk, "")};
    m[IDB_HOVER_PRESSED] = {80, 30, PushFace(kPressedFill, kAccentDark, kInk, "")};
    // Image buttons carry their captions.
    AddImageButton(m, IDB_GUIDE_NORMAL, IDB_GUIDE_HOVER, IDB_GUIDE_PRESSED, 0, 276, 35, "연결방법확인", 13);
    AddImageButton(m, IDB_INSTALL_NORMAL, IDB_INSTALL_HOVER, IDB_INSTALL_PRESSED, IDB_INSTALL_DISABLED, 97, 30,
                   "데이터 설치만하기", 11);
    AddImageButton(m, IDB_RENEW_NORMAL, IDB_RENEW_HOVER, IDB_RENEW_PRESSED, IDB_RENEW_DISABLED, 137, 30,
                   "데이터 새로 받아 설치하기", 11);
    // The 0 stands for the disabled look, which this button lacks. LoadSkinBitmap therefore has no
    // drawn picture to give for it.
    AddImageButton(m, IDB_RENEW_ALL_NORMAL, IDB_RENEW_ALL_HOVER, IDB_RENEW_ALL_PRESSED, 0, 147, 30,
                   "전체데이터 새로 설치하기", 11);
    // Close button of the dialogs.
    auto close = [](const wxColour& fill, const wxColour& ink) {
      return [=](wxGraphicsContext& gc, int w, int h) {
        Fill(gc, 0, 0, w, h, kPaper);
        // The normal look passes the paper colour as its fill, which means a bare cross without a
        // box.
        if (fill != kPaper) RoundBox(gc, 0, 0, w, h, 2, fill, fill);
        gc.SetPen(wxPen(ink, 1));  // a pen is whole pixels wide
        gc.StrokeLine(3.5, 3.5, w - 3.5, h - 3.5);
        gc.StrokeLine(w - 3.5, 3.5, 3.5, h - 3.5);
      };
    };
    m[IDB_CLOSE_NORMAL] = {14, 14, close(kPaper, kMuted)};
    m[IDB_CLOSE_HOVER] = {14, 14, close(kHoverFill, kAccent)};
    m[IDB_CLOSE_PRESSED] = {14, 14, close(kPressedFill, kAccentDark)};
    // Check boxes of the item list and the device choice.
    m[IDB_CHECK_ON] = {13, 13, CheckSquare(true, false, 13)};
    m[IDB_CHECK_OFF] = {13, 13, CheckSquare(false, false, 13)};
    m[IDB_CHECK_ROUND_ON] = {14, 14, CheckRound(true, 14)};
    m[IDB_CHECK_ROUND_OFF] = {14, 14, CheckRound(false, 14)};
    m[IDB_CHECK_FILLED_ON] = {16, 16, CheckSquare(true, true, 16)};
    m[IDB_CHECK_FILLED_OFF] = {16, 16, CheckSquare(false, true, 16)};
    // Progress bar skins.
    m[IDB_PROGRESS_LOWER] = {108, 18, ProgressSkin(false)};
    m[IDB_PROGRESS_UPPER] = {108, 18, ProgressSkin(true)};
    // Wait popups: a rounded card on the key colour; the text goes into
    // (10, 60)-(291, 104).
    auto wait = [](wxGraphicsContext& gc, int w, int h) {
      // The corners outside the card are left unpainted here: DrawPiece has cleared them already
      // and turns them into the key colour after the painting.
      RoundBox(gc, 0, 0, w, h, 10, kWhite, kLine);
      for (int i = 0; i < 5; ++i) {
        gc.SetPen(*wxTRANSPARENT_PEN);
        gc.SetBrush(wxBrush(i == 2 ? kAccent : wxColour(0xB9, 0xD3, 0xEE)));
        gc.DrawEllipse(w / 2.0 - 34 + i * 14, 36, 8, 8);
      }
      gc.SetPen(wxPen(wxColour(0xE3, 0xE8, 0xED), 1));
      gc.StrokeLine(24, 54.5, w - 24, 54.5);
    };
    // The key radius has to equal the radius 10 that the painter gives to RoundBox. A smaller one
    // would leave bits of the clearing colour at the corners, a larger one would cut into the
    // border.
    m[IDB_SPLASH] = {301, 114, wait, true, 10};
    m[IDB_WAIT_POPUP] = {301, 114, wait, true, 10};
    // Pictures of the message box; they carry their message.
    m[IDB_PIC_NOT_CONNECTED] = {276, 121, [](wxGraphicsContext& gc, int w, int) {
                                  Fill(gc, 0, 0, w, 121, kPaper);
                                  // The lower part stays free for the guide lines
                                  // that the box writes below the picture.
                                  Monitor(gc, 58, 4);
                                  Card(gc, 182, 6);
                                  // The dashed line joins the monitor, which ends at 122, and the
                                  // card, which starts at 182, with a gap of 6 on each side. The
                                  // cross is centred on its middle at (152, 28).
                                  gc.SetPen(wxPen(kLine, 2, wxPENSTYLE_SHORT_DASH));
                                  gc.StrokeLine(128, 28, 176, 28);
                                  gc.SetPen(wxPen(kWarn, 3));
                                  gc.StrokeLine(145, 21, 159, 35);
                                  gc.StrokeLine(159, 21, 145, 35);
                                  Lines(gc, {U("컴퓨터와 이동식 디스크가"), U("연결되어 있지 않습니다.")}, 0, 60, w, 18,
                                        SkinFont(13, true), kInk);
                                }};
    m[IDB_PIC_FORMAT] = {355, 159,
                         Notice(kWarn, "카드를 포맷합니다", kWarn,
                                {"카드에 추가한 파일이 백업되어 있는지 확인하세요.", "[예]를 누르면 카드를 포맷합니다.",
                                 "포맷하면 카드의 기존 데이터가 모두 삭제됩니다."},
                                13)};
    m[IDB_PIC_BACKUP_CAUTION] = {
        244, 165, Notice(kCaution, "주의", kInk, {"자동 백업을 하지 않으면", "SD 카드의 모든 파일이", "삭제됩니다."}, 14)};
    m[IDB_PIC_CLOSE_PROGRAMS] = {314, 185,
                                 Notice(kCaution, "업그레이드 전에 확인하세요", kInk,
                                        {"실행 중인 프로그램을 종료하고", "작업 중인 파일을 저장하세요.",
                                         "그렇지 않으면 업그레이드 후의", "시스템 종료가 실패할 수 있습니다."},
                                        13)};
    return m;
  }();
  return pieces;
}

}  // namespace

namespace skinpaint {

// Paints the key colour over the pixels whose centre lies outside the rounded rectangle. Both
// sides must be at least 2 * r long, since std::clamp needs its lower bound not to exceed the
// upper one.
void CutToRoundedShape(wxImage& img, int r) {
  const int w = img.GetWidth(), h = img.GetHeight();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      // The nearest point of the inner rectangle is the centre of the corner arc; along the
      // straight sides the distance stays below r. With r = 10 pixel (2, 2) gives 7.5² + 7.5² =
      // 112.5, above 100, and is cut, while (3, 2) gives 98.5 and stays.
      const double cx = std::clamp(px, double(r), double(w - r));
      const double cy = std::clamp(py, double(r), double(h - r));
      if ((px - cx) * (px - cx) + (py - cy) * (py - cy) > double(r) * r)
        img.SetRGB(x, y, kKeyColour.Red(), kKeyColour.Green(), kKeyColour.Blue());
    }
  }
}

void AddBandButtonLooks(std::map<int, Piece>& m, std::array<int, 4> ids, int w, int h, char glyph,
                        const BandColours& c) {
  const auto paint = [glyph](const wxColour& bg, const wxColour& ink) {
    // The inner painter holds its own copies of the glyph and the two colours, so the caller's
    // BandColours need not outlive the call.
    return [=](wxGraphicsContext& gc, int pw, int ph) {
      Fill(gc, 0, 0, pw, ph, bg);
      gc.SetPen(wxPen(ink, 2));
      const double cx = pw / 2.0, cy = ph / 2.0;
      if (glyph == 'x') {
        gc.StrokeLine(cx - 5, cy - 5, cx + 5, cy + 5);
        gc.StrokeLine(cx + 5, cy - 5, cx - 5, cy + 5);
      } else if (glyph == '_') {
        gc.StrokeLine(cx - 5, cy + 4, cx + 5, cy + 4);
      } else {
        Caption(gc, U("?"), 0, 0, pw, ph, SkinFont(14, true), ink);
      }
    };
  };
  // Unlike AddButtonLooks this stores all four ids without testing for 0. The disabled look keeps
  // the resting band and changes only the ink.
  m[ids[0]] = {w, h, paint(c.band, c.ink)};
  m[ids[1]] = {w, h, paint(c.hover, c.ink_lit)};
  m[ids[2]] = {w, h, paint(c.pressed, c.ink_lit)};
  m[ids[3]] = {w, h, paint(c.band, c.ink_disabled)};
}

// Draws nine pieces of 12 pixels: 0 and 8 are the ends of the track, 2 to 5 the bar, and 1 and 6
// the track next to the bar, each with a darker column on the side that touches it. The width is
// fixed at 108, whatever size the piece has.
Painter TrackBarSkin(const wxColour& bar, const wxColour& light, const wxColour& dark, const wxColour& mark) {
  return [=](wxGraphicsContext& gc, int, int h) {
    gc.SetAntialiasMode(wxANTIALIAS_NONE);
    const int P = 12;
    const wxColour mask(0, 255, 255);
    const wxColour track(0xE8, 0xEB, 0xEE), edge(0xB4, 0xBE, 0xC8), cap(0xC8, 0xD0, 0xD8);
    for (int i = 0; i < 9; ++i) {
      const double x = i * P;
      const bool bar_piece = i >= 2 && i <= 5;
      Fill(gc, x, 0, P, h, bar_piece ? bar : track);
      if (bar_piece) Fill(gc, x, 1, P, 3, light);
      if (i == 2) Fill(gc, x, 0, 1, h, dark);
      if (i == 5) Fill(gc, x + P - 1, 0, 1, h, dark);
      if (i == 3) Fill(gc, x + 5, 4, 2, h - 8, mark);
      if (i == 1) Fill(gc, x + P - 1, 1, 1, h - 2, cap);
      if (i == 6) Fill(gc, x, 1, 1, h - 2, cap);
      // The edge rows come after the bar and its dark ends, which fill the whole height and would
      // otherwise cover them.
      Fill(gc, x, 0, P, 1, edge);
      Fill(gc, x, h - 1, P, 1, edge);
      if (i == 0 || i == 8) {
        const double ex = i == 0 ? x : x + P - 1;
        Fill(gc, ex, 0, 1, h, edge);
        // The mask pixels go last, over the edge just drawn, so that the outer corners hold the
        // pure mask colour. At h = 18 they are (0, 0), (0, 17), (107, 0) and (107, 17).
        Fill(gc, ex, 0, 1, 1, mask);
        Fill(gc, ex, h - 1, 1, 1, mask);
      }
    }
  };
}

// The cache key holds the address of the map, so that several maps may use the same ids. A map
// passed here must stay in place for the rest of the run, and a piece changed after its first
// drawing is not drawn again.
wxBitmap DrawCached(const std::map<int, Piece>& pieces, int id) {
  static std::map<std::pair<const void*, int>, wxBitmap> cache;
  const auto key = std::make_pair(static_cast<const void*>(&pieces), id);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  auto it = pieces.find(id);
  // A missing id is not remembered, so a piece added to the map later is still found.
  if (it == pieces.end()) return wxNullBitmap;
  return cache[key] = DrawPiece(it->second);
}

wxBitmap DrawPiece(const Piece& piece) {
  wxBitmap bmp(piece.w, piece.h, 24);
  {
    // The inner block ends the graphics context first and the DC after it. The drawing is then
    // finished and the bitmap free again before it is returned or converted.
    wxMemoryDC dc(bmp);
    // A keyed piece starts on the border's colour, so that the smoothed outer edge blends into
    // that colour instead of leaving a pale fringe beside the cut.
    dc.SetBackground(wxBrush(piece.keyed ? palette::kLine : palette::kPaper));
    dc.Clear();
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
    // Without a graphics context the piece is still returned, as a plain area of the clearing
    // colour.
    if (gc) {
      gc->SetAntialiasMode(wxANTIALIAS_DEFAULT);
      piece.paint(*gc, piece.w, piece.h);
    }
  }
  if (!piece.keyed) return bmp;
  wxImage img = bmp.ConvertToImage();
  // The key colour is set pixel by pixel after the smoothed drawing, because smoothing would mix
  // it with its neighbours and only exact matches can be keyed out.
  CutToRoundedShape(img, piece.key_radius);
  return wxBitmap(img, 24);
}

}  // namespace skinpaint

// Adds a picture or replaces the one with this id. It has to run before the first LoadSkinBitmap
// of the id, which otherwise goes on returning the bitmap it has kept.
void AddSkinPicture(int id, int w, int h, SkinPainter paint, bool keyed, int key_radius) {
  using namespace skinpaint;
  Pieces()[id] = Piece{w, h, std::move(paint), keyed, key_radius};
}

// Follows the rules of AddButtonLooks: an id of 0 is left out, and only the pointer of caption is
// stored, so the text must stay alive.
void AddCaptionButtonPictures(int normal, int hover, int pressed, int disabled, int w, int h, const char* caption,
                              int px) {
  using namespace skinpaint;
  AddImageButton(Pieces(), normal, hover, pressed, disabled, w, h, caption, px);
}

namespace {
SkinSource g_source = nullptr;
}  // namespace

// Passing null goes back to the drawn pictures. A change shows at the next LoadSkinBitmap, since
// results of the source are not kept there.
void SetSkinSource(SkinSource source) { g_source = source; }

// Any failure, be it an unreadable, empty or undecodable file, gives an invalid image, so callers
// test IsOk. The limit of 64 << 20 is 67,108,864 bytes.
wxImage LoadPictureFile(const std::filesystem::path& path, wxBitmapType type) {
  constexpr uint64_t kMaxPictureBytes = 64u << 20;
  const auto bytes = platform::ReadFileBounded(path, kMaxPictureBytes);
  if (!bytes || bytes->empty()) return wxImage();
  // Silences wxWidgets' log messages until the function returns, so a damaged picture does not
  // bring up an error box.
  wxLogNull quiet;
  // The stream reads straight from the buffer of bytes without copying it, so bytes must live as
  // long as the stream does.
  wxMemoryInputStream in(bytes->data(), bytes->size());
  wxImage image;
  if (!image.LoadFile(in, type) || !image.IsOk()) return wxImage();
  return image;
}

wxBitmap ScaleNearest(const wxBitmap& bmp, int w, int h) {
  if (!bmp.IsOk() || w <= 0 || h <= 0) return wxNullBitmap;
  auto through_image = [&] { return wxBitmap(bmp.ConvertToImage().Scale(w, h)); };
  // A picture with a mask or its own alpha keeps going through an image,
  // which carries both; so does a single pixel (which the image takes from
  // the middle of the picture).
  if (bmp.HasAlpha() || bmp.GetMask() || bmp.GetDepth() != 24 || (w == 1 && h == 1)) return through_image();
  wxBitmap out(w, h, 24);
  wxBitmap source = bmp;  // shares the pixels; read only
  wxNativePixelData from(source), to(out);
  // Falls back to the slower way when the pixels of either bitmap cannot be reached directly.
  if (!from || !to) return through_image();
  // Straight from pixels to pixels: the way through an image converted the
  // whole picture twice and cost several times the scaling, at every paint
  // of a skinned window. The steps are wxImage::Scale's (16.16 fixed point).
  const unsigned long old_w = static_cast<unsigned long>(bmp.GetWidth());
  const unsigned long old_h = static_cast<unsigned long>(bmp.GetHeight());
  // The step is rounded down, so the last source column stays within the picture. From 4 to 6
  // pixels it is 262144 / 6 = 43690, and the columns read are 0, 0, 1, 1, 2, 3. Where unsigned
  // long has 32 bits, the shift needs sides below 65536.
  const unsigned long x_delta = (old_w << 16) / static_cast<unsigned long>(w);
  const unsigned long y_delta = (old_h << 16) / static_cast<unsigned long>(h);
  wxNativePixelData::Iterator row(to);
  unsigned long y = 0;
  for (int j = 0; j < h; ++j, y += y_delta) {
    wxNativePixelData::Iterator src_row(from);
    // The source row is found anew from the top for each output row, because rows are repeated
    // when enlarging and skipped when shrinking.
    src_row.MoveTo(from, 0, static_cast<int>(y >> 16));
    wxNativePixelData::Iterator dst = row;
    unsigned long x = 0;
    for (int i = 0; i < w; ++i, x += x_delta, ++dst) {
      wxNativePixelData::Iterator src = src_row;
      src.OffsetX(from, static_cast<int>(x >> 16));
      dst.Red() = src.Red();
      dst.Green() = src.Green();
      dst.Blue() = src.Blue();
    }
    row.OffsetY(to, 1);
  }
  return out;
}

// A source that returns an invalid bitmap for an id leaves it to the drawn pictures, so it may
// replace just some of them. An id that neither knows gives wxNullBitmap.
wxBitmap LoadSkinBitmap(int id) {
  if (g_source) {
    wxBitmap own = g_source(id);
    if (own.IsOk()) return own;
  }
  static std::map<int, wxBitmap> cache;
  auto it = cache.find(id);
  if (it != cache.end()) return it->second;
  const auto& pieces = Pieces();
  auto p = pieces.find(id);
  if (p == pieces.end()) return wxNullBitmap;
  wxBitmap bmp = DrawPiece(p->second);
  cache[id] = bmp;
  return bmp;
}

wxCursor LoadSkinCursor(int id) {
  if (id == IDC_SKIN_HAND || id == IDC_SKIN_HAND_SMALL) return wxCursor(wxCURSOR_HAND);
  return wxNullCursor;
}

// The ids come out in ascending order, the order of the map, and include the pictures added at run
// time. Ids known only to the skin source are not listed.
std::vector<int> SkinBitmapIds() {
  std::vector<int> ids;
  for (const auto& [id, piece] : Pieces()) ids.push_back(id);
  return ids;
}

bool SaveSkinPngs(const std::filesystem::path& folder) {
  std::error_code ec;
  // The error code only keeps this from throwing. If the folder could not be made, the saves below
  // fail and the result is false.
  std::filesystem::create_directories(folder, ec);
  // PNG can be written only with its handler registered; the test avoids adding a second one.
  // wxImage owns the handler and deletes it.
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  bool ok = true;
  for (int id : SkinBitmapIds()) {
    const auto path = folder / (std::to_string(id) + ".png");
    // The save stands before "&& ok", so that one failure does not stop the remaining pictures
    // from being written. The bitmaps come through LoadSkinBitmap, so pictures of an installed
    // source are the ones saved.
    ok = LoadSkinBitmap(id).ConvertToImage().SaveFile(path.string(), wxBITMAP_TYPE_PNG) && ok;
  }
  return ok;
}

// The values are constants instead of the desktop's settings, so the widgets look the same under
// every theme.
wxColour GetSysColour(SysColour which) {
  switch (which) {
    case COLOR_WINDOW: return wxColour(255, 255, 255);
    case COLOR_WINDOWFRAME: return palette::kInk;
    case COLOR_BTNHIGHLIGHT: return wxColour(255, 255, 255);
    case COLOR_BTNSHADOW: return wxColour(0xA0, 0xA0, 0xA0);
    case COLOR_HIGHLIGHT: return wxColour(0x33, 0x99, 0xFF);
    case COLOR_HIGHLIGHTTEXT: return wxColour(255, 255, 255);
    case COLOR_WINDOWTEXT: return wxColour(0, 0, 0);
    case COLOR_BTNFACE: return wxColour(0xF0, 0xF0, 0xF0);
  }
  // Reached only with a value outside the cases above, which gives black.
  return wxColour(0, 0, 0);
}

}  // namespace velor::ui
