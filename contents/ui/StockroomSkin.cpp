/*
 * Draws the windows' pictures in code and serves them as bitmaps by resource id. Pieces builds a
 * single table from id to size and painter, where a painter is a closure that draws into a
 * graphics context of that size; the small functions before it make these closures for buttons,
 * arrows, cards and the larger pictures. LoadStockroomBitmap looks an id up, has it drawn on first
 * use and keeps the result. InstallStockroomSkin makes that lookup the skin source, which must
 * happen before the first window asks for a picture. SkinButton and StockroomFont give the windows
 * their common buttons and fonts.
 */
#include "contents/ui/StockroomSkin.h"

#include <wx/graphics.h>
#include <wx/pen.h>

#include <map>

#include "common/ui/ButtonEx.h"
#include "common/ui/ResourceFont.h"
#include "common/ui/Skin.h"
#include "common/ui/SkinPainter.h"

namespace velor::stockroom {
namespace {

using namespace ui::skinpaint;
using ui::palette::kAccent;
using ui::palette::kAccentDark;
using ui::palette::kInk;
using ui::palette::kLine;
using ui::palette::kPaper;

const wxColour kWhite(255, 255, 255);
// TitleButton also compares its fill with this colour to tell whether a state needs a box of its
// own.
const wxColour kTitleBand(0x24, 0x3B, 0x55);
const wxColour kTitleDark(0x1B, 0x2D, 0x41);
const wxColour kSoft(0xEE, 0xF2, 0xF6);
const wxColour kMuted(0x9A, 0xA1, 0xA8);
// Besides filling disabled push buttons, this is the ink of the disabled arrows and the disabled
// list cross, so it has to stay visible on white.
const wxColour kDisabledFill(0xE4, 0xE7, 0xEA);

// A push button with its caption in the picture.
Painter Push(const wxColour& fill, const wxColour& border, const wxColour& ink, const char* caption, int px) {
  // The painter runs long after Push has returned, so it captures by value. Of the caption only
  // the pointer is copied: pass a literal or other text that lives as long as the table.
  return [=](wxGraphicsContext& gc, int w, int h) {
    Fill(gc, 0, 0, w, h, kWhite);
    // The half-pixel start and the size less one put the outline on pixel centres and keep it
    // inside the picture: for w 73 it runs from 0.5 to 72.5. The white fill before it shows in the
    // rounded corners.
    RoundBox(gc, 0.5, 0.5, w - 1, h - 1, 4, fill, border);
    Caption(gc, U(caption), 0, 0, w, h, SkinFont(px, true), ink);
  };
}

// Enters the four states of one button under their ids, all with the same size and caption. An id
// that is already in the table is overwritten without notice.
void PushButton(std::map<int, Piece>& m, int normal, int hover, int pressed, int disabled, int w, int h,
                const char* caption) {
  m[normal] = {w, h, Push(kAccent, kAccentDark, kWhite, caption, 13)};
  m[hover] = {w, h, Push(wxColour(0x2A, 0x7D, 0xD0), kAccentDark, kWhite, caption, 13)};
  m[pressed] = {w, h, Push(kAccentDark, kAccentDark, wxColour(0xE6, 0xEE, 0xF7), caption, 13)};
  m[disabled] = {w, h, Push(kDisabledFill, kLine, kMuted, caption, 13)};
}

// A title-bar button on the dark band: a glyph drawn by `glyph`.
using Glyph = std::function<void(wxGraphicsContext&, double cx, double cy, const wxColour&)>;
Painter TitleButton(const wxColour& back, const wxColour& ink, Glyph glyph) {
  return [=](wxGraphicsContext& gc, int w, int h) {
    Fill(gc, 0, 0, w, h, kTitleBand);
    // The resting and disabled states pass the band colour itself and get no box. For the others
    // the box runs from y 10.5 to 31.5, so its middle is 21, the height at which the glyph is
    // centred.
    if (back != kTitleBand) RoundBox(gc, 1.5, 10.5, w - 3, 21, 3, back, back);
    glyph(gc, w / 2.0, 21, ink);
  };
}

void TitleButtons(std::map<int, Piece>& m, int normal, int hover, int pressed, int disabled, Glyph glyph) {
  // The height of 41 ends just above the accent line that the background draws at y 42, so the
  // buttons do not cover it.
  m[normal] = {23, 41, TitleButton(kTitleBand, wxColour(0xD2, 0xDC, 0xE8), glyph)};
  m[hover] = {23, 41, TitleButton(wxColour(0x35, 0x55, 0x78), kWhite, glyph)};
  m[pressed] = {23, 41, TitleButton(kTitleDark, kWhite, glyph)};
  m[disabled] = {23, 41, TitleButton(kTitleBand, kMuted, glyph)};
}

// Draws one open line through the points in the order given; fewer than two points give no line.
// The pen stays set in the context afterwards, so a painter that goes on with its own outline has
// to set its pen again.
void Stroke(wxGraphicsContext& gc, const wxColour& c, std::initializer_list<wxPoint2DDouble> points) {
  gc.SetPen(wxPen(c, 2));
  wxGraphicsPath p = gc.CreatePath();
  bool first = true;
  for (const auto& pt : points) {
    if (first)
      p.MoveToPoint(pt);
    else
      p.AddLineToPoint(pt);
    first = false;
  }
  gc.StrokePath(p);
}

// An arrow bar of the picker: a chevron up or down on a light band.
Painter Arrow(bool up, const wxColour& band, const wxColour& ink) {
  return [=](wxGraphicsContext& gc, int w, int h) {
    Fill(gc, 0, 0, w, h, kWhite);
    RoundBox(gc, 0.5, 0.5, w - 1, h - 1, 3, band, kLine);
    // y grows downwards, so d = -1 turns the tip up. For 132 x 22 and up, the centre is (66,11)
    // and the points are (59,14), (66,8) and (73,14).
    const double cx = w / 2.0, cy = h / 2.0, d = up ? -1 : 1;
    Stroke(gc, ink, {{cx - 7, cy - 3 * d}, {cx, cy + 3 * d}, {cx + 7, cy - 3 * d}});
  };
}

// The small list toggle: three lines (open) or a cross (close).
Painter Toggle(bool open, const wxColour& back, const wxColour& ink) {
  return [=](wxGraphicsContext& gc, int w, int h) {
    Fill(gc, 0, 0, w, h, kWhite);
    RoundBox(gc, 0.5, 0.5, w - 1, h - 1, 2, back, kLine);
    if (open) {
      // In a 16 x 16 picture the three lines are 8 wide and start at y 4, 7.5 and 11.
      for (int i = 0; i < 3; ++i) Fill(gc, 4, 4 + i * 3.5, w - 8, 1.5, ink);
    } else {
      Stroke(gc, ink, {{4.5, 4.5}, {w - 4.5, h - 4.5}});
      Stroke(gc, ink, {{w - 4.5, 4.5}, {4.5, h - 4.5}});
    }
  };
}

// A device card of the picker (the picture and texts are drawn over it).
Painter DeviceCard(const wxColour& back, const wxColour& border) {
  return [=](wxGraphicsContext& gc, int w, int h) {
    Fill(gc, 0, 0, w, h, kWhite);
    RoundBox(gc, 0.5, 0.5, w - 1, h - 1, 5, back, border);
  };
}

// The wait window: a band with the program's name and room for two lines.
Painter WaitPicture(const wxColour& band, const wxColour& accent, const char* title) {
  return [=](wxGraphicsContext& gc, int w, int h) {
    Fill(gc, 0, 0, w, h, kPaper);
    Fill(gc, 0, 0, w, 76, band);
    Caption(gc, U("벨로르 매니저"), 0, 14, w, 24, SkinFont(17, true), kWhite);
    Caption(gc, U(title), 0, 96, w, 20, SkinFont(12, true), accent);
    RoundBox(gc, 24.5, 120.5, w - 49, 30, 4, kWhite, kLine);
    Fill(gc, 24, 168, w - 48, 3, kSoft);
    // The lit third is part of the still picture and does not move: at a width of 457 it is (457 -
    // 48) / 3, about 136 pixels.
    Fill(gc, 24, 168, (w - 48) / 3.0, 3, accent);
    gc.SetPen(wxPen(kLine, 1));
    gc.SetBrush(*wxTRANSPARENT_BRUSH);
    // The frame comes last so that the band does not cover it, and with a transparent brush so
    // that it does not fill over what is already drawn.
    gc.DrawRectangle(0.5, 0.5, w - 1, h - 1);
  };
}

// The step strip above the pages in firmware mode: step `current` lit.
Painter Steps(int current) {
  return [=](wxGraphicsContext& gc, int w, int h) {
    Fill(gc, 0, 0, w, h, kWhite);
    Caption(gc, U("펌웨어 업그레이드"), 20, 12, 200, 24, SkinFont(18, true), kTitleBand);
    const char* steps[] = {"1. 단말기 선택", "2. 펌웨어 목록"};
    for (int i = 0; i < 2; ++i) {
      // current counts from 1 and i from 0.
      const bool lit = i + 1 == current;
      // The two boxes start at x 24 and 214 and are 170 wide, which leaves a gap of 20. The second
      // ends at 384, clear of the hint text that starts at 410.
      const double x = 24 + i * 190;
      RoundBox(gc, x + 0.5, 56.5, 170, 34, 17, lit ? kAccent : kSoft, lit ? kAccentDark : kLine);
      Caption(gc, U(steps[i]), x, 56, 170, 34, SkinFont(13, true), lit ? kWhite : kMuted);
    }
    Lines(gc, {U(current == 1 ? "펌웨어를 받을 단말기를 고르고 [다음]을 누르세요."
                              : "[이전]을 누르면 단말기를 다시 고릅니다.")},
          410, 64, w - 420, 18, SkinFont(12), kInk);
    Fill(gc, 0, h - 1, w, 1, kLine);
  };
}

// The table is built on the first call and then stays unchanged, so the reference remains valid
// for later callers. A new picture needs its id in the header's enum and an entry here.
const std::map<int, Piece>& Pieces() {
  static const std::map<int, Piece> pieces = [] {
    std::map<int, Piece> m;
    m[IDB_MAIN_BACKGROUND] = {767, 600, [](wxGraphicsContext& gc, int w, int h) {
      Fill(gc, 0, 0, w, h, kPaper);
      Fill(gc, 0, 0, w, 44, kTitleBand);
      // The accent line takes the last two rows of the 44 high title band.
      Fill(gc, 0, 42, w, 2, kAccent);
      Caption(gc, U("벨로르 매니저"), 14, 0, 120, 44, SkinFont(16, true), kWhite);
      RoundBox(gc, 10.5, 50.5, w - 21, h - 80, 4, kWhite, kLine);
      // The strip starts at 600 - 26 = 574 and holds the ticker, which the dialog places from y
      // 577 to 594. The white panel above it ends at 570.5.
      Fill(gc, 0, h - 26, w, 26, kSoft);
      Fill(gc, 0, h - 26, w, 1, kLine);
      gc.SetPen(wxPen(kLine, 1));
      gc.SetBrush(*wxTRANSPARENT_BRUSH);
      gc.DrawRectangle(0.5, 0.5, w - 1, h - 1);
    }};
    // The height of 110 is tied to PagePlace: drawn at y 44, the strip ends at 154, where the
    // pages of firmware mode begin. Change one and the other must follow.
    m[IDB_OVERLAY_DEVICES] = {729, 110, Steps(1)};
    m[IDB_OVERLAY_BROWSER] = {729, 110, Steps(2)};
    m[IDB_SIDE_PICTURE] = {14, 406, [](wxGraphicsContext& gc, int w, int h) {
      Fill(gc, 0, 0, w, h, kWhite);
      Fill(gc, 5, 0, 3, h, kSoft);
      Fill(gc, 5, 0, 3, h / 2.0, kAccent);
    }};
    m[IDB_DEVICE_PAGE] = {723, 406, [](wxGraphicsContext& gc, int w, int h) {
      Fill(gc, 0, 0, w, h, kWhite);
      RoundBox(gc, 8.5, 40.5, 140, 300, 4, kWhite, kLine);
      Caption(gc, U("내 단말기"), 8, 14, 140, 22, SkinFont(13, true), kTitleBand);
      RoundBox(gc, 176.5, 40.5, 520, 300, 4, kWhite, kLine);
      Caption(gc, U("선택한 단말기"), 176, 14, 120, 22, SkinFont(13, true), kTitleBand);
      RoundBox(gc, 210.5, 129.5, 147, 151, 4, kSoft, kLine);
      Lines(gc, {U("단말기명")}, 420, 136, 110, 14, SkinFont(12, true), kInk);
      Lines(gc, {U("제품번호")}, 420, 197, 110, 14, SkinFont(12, true), kInk);
      // Each rule lies 24 below the top of its label (136 and 160, 197 and 221), so a label and
      // its rule have to move together.
      Fill(gc, 420, 160, 270, 1, kSoft);
      Fill(gc, 420, 221, 270, 1, kSoft);
    }};
    PushButton(m, IDB_NEXT_NORMAL, IDB_NEXT_HOVER, IDB_NEXT_PRESSED, IDB_NEXT_DISABLED, 73, 33, "다음");
    PushButton(m, IDB_BACK_NORMAL, IDB_BACK_HOVER, IDB_BACK_PRESSED, IDB_BACK_DISABLED, 73, 33, "이전");
    TitleButtons(m, IDB_CLOSE_NORMAL, IDB_CLOSE_HOVER, IDB_CLOSE_PRESSED, IDB_CLOSE_DISABLED,
                 [](wxGraphicsContext& gc, double cx, double cy, const wxColour& c) {
                   Stroke(gc, c, {{cx - 5, cy - 5}, {cx + 5, cy + 5}});
                   Stroke(gc, c, {{cx + 5, cy - 5}, {cx - 5, cy + 5}});
                 });
    TitleButtons(m, IDB_MIN_NORMAL, IDB_MIN_HOVER, IDB_MIN_PRESSED, IDB_MIN_DISABLED,
                 [](wxGraphicsContext& gc, double cx, double cy, const wxColour& c) {
                   Stroke(gc, c, {{cx - 6, cy + 4}, {cx + 6, cy + 4}});
                 });
    TitleButtons(m, IDB_HELP_NORMAL, IDB_HELP_HOVER, IDB_HELP_PRESSED, IDB_HELP_DISABLED,
                 [](wxGraphicsContext& gc, double cx, double cy, const wxColour& c) {
                   Caption(gc, "?", cx - 8, cy - 9, 16, 18, SkinFont(15, true), c);
                 });
    // Normal and hover get the same drawing here, so these two buttons do not change under the
    // mouse.
    for (const auto& [id, text] : {std::pair{IDB_FAQ_NORMAL, "FAQ"}, std::pair{IDB_FAQ_HOVER, "FAQ"},
                                   std::pair{IDB_QNA_NORMAL, "QNA"}, std::pair{IDB_QNA_HOVER, "QNA"}})
      m[id] = {46, 21, Push(kSoft, kLine, kTitleBand, text, 11)};
    m[IDB_WAIT_FIRMWARE] = {457, 195, WaitPicture(wxColour(0x45, 0x40, 0x8E), wxColour(0x5D, 0x59, 0x9D),
                                                  "펌웨어 업그레이드")};
    m[IDB_WAIT_CONTENTS] = {457, 195, WaitPicture(kTitleBand, kAccent, "컨텐츠 다운로드")};
    // The same colour as the background's bottom strip, so the ticker shows no edge against it.
    m[IDB_TICKER] = {752, 17, [](wxGraphicsContext& gc, int w, int h) { Fill(gc, 0, 0, w, h, kSoft); }};
    m[IDB_UP_NORMAL] = {132, 22, Arrow(true, kSoft, kTitleBand)};
    m[IDB_UP_HOVER] = {132, 22, Arrow(true, wxColour(0xDD, 0xE8, 0xF4), kAccent)};
    m[IDB_UP_PRESSED] = {132, 22, Arrow(true, wxColour(0xC8, 0xD8, 0xEA), kAccentDark)};
    m[IDB_UP_DISABLED] = {132, 22, Arrow(true, kWhite, kDisabledFill)};
    m[IDB_DOWN_NORMAL] = {132, 22, Arrow(false, kSoft, kTitleBand)};
    m[IDB_DOWN_HOVER] = {132, 22, Arrow(false, wxColour(0xDD, 0xE8, 0xF4), kAccent)};
    m[IDB_DOWN_PRESSED] = {132, 22, Arrow(false, wxColour(0xC8, 0xD8, 0xEA), kAccentDark)};
    m[IDB_DOWN_DISABLED] = {132, 22, Arrow(false, kWhite, kDisabledFill)};
    m[IDB_LIST_OPEN] = {16, 16, Toggle(true, kSoft, kTitleBand)};
    m[IDB_LIST_OPEN_HOVER] = {16, 16, Toggle(true, kAccent, kWhite)};
    m[IDB_LIST_OPEN_PRESSED] = {16, 16, Toggle(true, kAccentDark, kWhite)};
    m[IDB_LIST_CLOSE] = {16, 16, Toggle(false, kSoft, kTitleBand)};
    m[IDB_LIST_CLOSE_HOVER] = {16, 16, Toggle(false, kAccent, kWhite)};
    m[IDB_LIST_CLOSE_PRESSED] = {16, 16, Toggle(false, kAccentDark, kWhite)};
    m[IDB_LIST_CLOSE_DISABLED] = {16, 16, Toggle(false, kWhite, kDisabledFill)};
    m[IDB_DEVICE_NORMAL] = {106, 92, DeviceCard(kWhite, kLine)};
    m[IDB_DEVICE_HOVER] = {106, 92, DeviceCard(wxColour(0xF1, 0xF6, 0xFC), kAccent)};
    m[IDB_DEVICE_PRESSED] = {106, 92, DeviceCard(wxColour(0xDD, 0xE8, 0xF4), kAccentDark)};
    return m;
  }();
  return pieces;
}

}  // namespace

// The cache has no lock, so calls belong on the UI thread, and wx must be running because a miss
// draws a bitmap. Copies of a wxBitmap share their pixels, so returning one by value is cheap.
wxBitmap LoadStockroomBitmap(int id) {
  static std::map<int, wxBitmap> cache;
  if (auto it = cache.find(id); it != cache.end()) return it->second;
  const auto& pieces = Pieces();
  auto it = pieces.find(id);
  // An unknown id leaves no entry in the cache; the invalid bitmap is how the caller learns that
  // the id is not in this table.
  if (it == pieces.end()) return wxNullBitmap;
  return cache[id] = DrawPiece(it->second);
}

// The ids come in ascending order and without repeats, because the table is a std::map.
std::vector<int> StockroomBitmapIds() {
  std::vector<int> ids;
  for (const auto& [id, piece] : Pieces()) ids.push_back(id);
  return ids;
}

void InstallStockroomSkin() { ui::SetSkinSource(&LoadStockroomBitmap); }

wxFont StockroomFont(const char* face, int px, bool bold) {
  ui::LogFont lf;
  // As in a Windows LOGFONT, a negative height asks for the character height and not the cell
  // height with its extra leading: px 11 becomes -11. The weights 400 and 700 are the usual normal
  // and bold.
  lf.lfHeight = -px;
  lf.lfWeight = bold ? 700 : 400;
  lf.lfFaceName = face;
  return ui::MakeFont(lf);
}

ui::CButtonEx* SkinButton(wxWindow* parent, int id, const wxRect& rect, int normal, int hover, int pressed,
                          int disabled, const char* caption) {
  // The parent window owns the button once it is created and deletes it with itself, so callers
  // must not delete the returned pointer.
  auto* b = new ui::CButtonEx;
  b->Create(parent, id, rect);
  b->SetBitmaps(normal, hover, pressed, disabled);
  b->SetTextColors(true, false);
  b->SetCursorId(ui::IDC_SKIN_HAND);
  b->SetTextStyle(true);
  b->SetCaption(caption);
  return b;
}

}  // namespace velor::stockroom
