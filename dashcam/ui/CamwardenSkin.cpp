/*
 * Paints Camwarden's pictures in code instead of reading image files. Pieces() holds a table from
 * resource id to a size and a painter; LoadCamwardenBitmap passes that table and the asked id to
 * DrawCached, and InstallCamwardenSkin makes this lookup the kit's skin source. Painters work from
 * back to front, so the order of their calls is part of the picture. Many coordinates are fixed
 * numbers that fit the size entered beside the painter, so the two have to change together.
 */
#include "dashcam/ui/CamwardenSkin.h"

#include <wx/brush.h>
#include <wx/pen.h>

#include <array>
#include <map>

#include "common/ui/Skin.h"
#include "common/ui/SkinPainter.h"

namespace velor::camwarden {
namespace {

using namespace ui::skinpaint;
using ui::palette::kAccent;
using ui::palette::kInk;
using ui::palette::kLine;
using ui::palette::kPaper;

const wxColour kWhite(255, 255, 255);
const wxColour kTitle(0x24, 0x3B, 0x55);
const wxColour kPanel(0xF3, 0xF5, 0xF8);
const wxColour kLabel(0x55, 0x5B, 0x66);

// The title band's buttons (help, minimise, close).
const BandColours kBand{kTitle, wxColour(0x33, 0x52, 0x74), wxColour(0x1A, 0x2C, 0x40), wxColour(0xD0, 0xDA, 0xE6),
                        kWhite, wxColour(0x6A, 0x7A, 0x8C)};

Painter Solid(const wxColour& c) {
  return [c](wxGraphicsContext& gc, int w, int h) { Fill(gc, 0, 0, w, h, c); };
}

void Background(wxGraphicsContext& gc, int w, int h) {
  Fill(gc, 0, 0, w, h, kWhite);
  // Title band.
  Fill(gc, 0, 0, w, 41, kTitle);
  gc.SetFont(SkinFont(15, true), kWhite);
  gc.DrawText(U("벨로르 블랙박스 매니저"), 16, 11);
  gc.SetPen(wxPen(kLine, 1));
  // Without a brush the rectangle is a bare frame; a filled one would cover the title band painted
  // before it. The half-pixel offsets put the 1-pixel pen on whole pixels: at 767 by 600 the frame
  // runs from 0.5 to 766.5 and 599.5, the outermost columns and rows.
  gc.SetBrush(*wxTRANSPARENT_BRUSH);
  gc.DrawRectangle(0.5, 0.5, w - 1, h - 1);
  // Card section.
  gc.SetFont(SkinFont(13, true), kInk);
  gc.DrawText(U("내 블랙박스 정보"), 24, 70);
  Fill(gc, 24, 92, 300, 1, kLine);
  gc.SetFont(SkinFont(11, false), kLabel);
  gc.DrawText(U("단말명 :"), 30, 107);
  gc.DrawText(U("최근 업그레이드 :"), 30, 125);
  gc.DrawText(U("현재 펌웨어 버전 :"), 30, 143);
  gc.DrawText(U("현재 안전운행 DB :"), 30, 161);
  gc.DrawText(U("상태 :"), 30, 180);
  // Device strip and update sections; the headings end above the
  // completion panel's top (262), which covers the sections when a run ends.
  gc.SetFont(SkinFont(13, true), kInk);
  gc.DrawText(U("내 블랙박스"), 27, 244);
  gc.DrawText(U("업그레이드"), 239, 244);
  gc.DrawText(U("PC 뷰어"), 520, 244);
  Fill(gc, 27, 272, 195, 1, kLine);
  // From the completion panel's left edge (240): a line started further
  // left would leave its first pixel beside the panel once a run ends.
  Fill(gc, 240, 272, 469, 1, kLine);
  gc.SetPen(wxPen(kLine, 1));
  gc.DrawRectangle(26.5, 276.5, 196, 272);
  gc.SetFont(SkinFont(11, false), kLabel);
  gc.DrawText(U("PC 뷰어 다운로드"), 560, 273);
  gc.DrawText(U("선택 항목"), 662, 350);
}

// Built once, on the first call, and kept until the program ends, so the returned reference stays
// valid. An id may be entered once: assigning m[id] again would silently replace the earlier
// picture.
const std::map<int, Piece>& Pieces() {
  static const std::map<int, Piece> pieces = [] {
    std::map<int, Piece> m;
    m[163] = {767, 600, Background};
    AddBandButtonLooks(m, {190, 192, 189, 191}, 23, 23, '?', kBand);
    AddBandButtonLooks(m, {194, 196, 193, 195}, 23, 23, '_', kBand);
    AddBandButtonLooks(m, {185, 188, 183, 187}, 23, 23, 'x', kBand);
    AddButtonLooks(m, {166, 167, 164, 165}, 80, 24, "주요기능", 12, kWhite);
    AddButtonLooks(m, {170, 171, 168, 169}, 80, 24, "업그레이드 방법", 10, kWhite);  // room on both sides
    AddButtonLooks(m, {145, 147, 144, 146}, 80, 27, "다운로드", 12, kWhite);
    AddButtonLooks(m, {148, 151, 149, 150}, 86, 27, "취소", 12, kWhite);
    AddButtonLooks(m, {157, 159, 156, 158}, 100, 30, "확인", 13, kWhite);
    // The painter holds copies of both flags, as check's parameters are gone by the time it draws.
    // Three of the four combinations are entered below; there is no ticked and disabled box.
    const auto check = [](bool on, bool disabled) {
      return [=](wxGraphicsContext& gc, int w, int h) {
        Fill(gc, 0, 0, w, h, kPanel);
        RoundBox(gc, 0, 0, w, h, 2, disabled ? wxColour(0xE4, 0xE7, 0xEA) : kWhite, disabled ? kLine : kAccent);
        if (on) {
          // Two strokes meeting at (5.5, 9.5) form the tick. The points do not scale with w and h;
          // they suit a 13 by 13 box.
          gc.SetPen(wxPen(kAccent, 2));
          gc.StrokeLine(3, 6.5, 5.5, 9.5);
          gc.StrokeLine(5.5, 9.5, 10, 3.5);
        }
      };
    };
    m[184] = {13, 13, check(true, false)};
    m[182] = {13, 13, check(false, false)};
    m[186] = {13, 13, check(false, true)};
    // A row: its band (check box, label and hint, whose statics draw
    // picture 178) over the white part where the versions stand (their
    // statics draw picture 333).
    m[174] = {395, 75, [](wxGraphicsContext& gc, int w, int h) {
      Fill(gc, 0, 0, w, h, kWhite);
      // The band is drawn 48 high, then its last 4 rows are painted white. This cuts off the
      // rounded lower corners (radius 4), so the panel colour ends straight at row 43 and the
      // dividing line takes row 44.
      RoundBox(gc, 0, 0, w, 48, 4, kPanel, kPanel);
      Fill(gc, 0, 44, w, 4, kWhite);
      Fill(gc, 0, 44, w, 1, kLine);
      // The outline comes last, with a fully transparent fill, so that it covers neither part of
      // the row.
      RoundBox(gc, 0, 0, w, h, 4, wxColour(0, 0, 0, 0), kLine);
    }};
    m[178] = {8, 8, Solid(kPanel)};
    m[333] = {8, 8, Solid(kWhite)};
    m[175] = {24, 10, [](wxGraphicsContext& gc, int w, int h) {
      RoundBox(gc, 0, 0, w, h, 2, wxColour(0xD9, 0x4A, 0x38), wxColour(0xD9, 0x4A, 0x38));
      Caption(gc, U("NEW"), 0, 0, w, h, SkinFont(8, true), kWhite);
    }};
    m[176] = {8, 8, Solid(kWhite)};
    // The download bar's skin: the nine pieces the skinned bar is made of.
    m[173] = {108, 12, TrackBarSkin(kAccent, wxColour(0x4A, 0x8D, 0xD2), wxColour(0x16, 0x52, 0x8E),
                                    wxColour(0x9C, 0xC4, 0xEC))};
    m[177] = {500, 286, Solid(kWhite)};
    m[330] = {457, 195, [](wxGraphicsContext& gc, int w, int h) {
      Fill(gc, 0, 0, w, h, kWhite);
      Fill(gc, 0, 0, w, 41, kTitle);
      gc.SetFont(SkinFont(14, true), kWhite);
      gc.DrawText(U("벨로르 블랙박스 매니저"), 16, 11);
      Lines(gc, {U("블랙박스 SD카드와 회원 정보를 확인하고 있습니다."), U("잠시만 기다려 주세요.")}, 0, 80, w, 24,
            SkinFont(13, false), kInk);
      for (int i = 0; i < 5; ++i) {
        gc.SetPen(*wxTRANSPARENT_PEN);
        gc.SetBrush(wxBrush(i == 2 ? kAccent : wxColour(0xB7, 0xD0, 0xEA)));
        gc.DrawEllipse(w / 2 - 40 + i * 16, 150, 9, 9);
      }
      // The loop leaves a transparent pen and the last dot's brush behind: without setting both
      // again the frame would have no line and its fill would cover the picture.
      gc.SetPen(wxPen(kLine, 1));
      gc.SetBrush(*wxTRANSPARENT_BRUSH);
      gc.DrawRoundedRectangle(0.5, 0.5, w - 1, h - 1, 4);
    }};
    // The built-in dashcam pictures: normal (and pressed), hover, disabled.
    const auto camera = [](const wxColour& body, const wxColour& lens) {
      return [=](wxGraphicsContext& gc, int w, int h) {
        Fill(gc, 0, 0, w, h, kWhite);
        RoundBox(gc, 20, 30, w - 40, h - 60, 8, body, kLine);
        gc.SetPen(wxPen(kLine, 1));
        gc.SetBrush(wxBrush(lens));
        // At 150 by 112 the body is 110 by 52 at (20, 30), the lens starts at (57, 38) and its
        // white centre at (69, 50), so both circles share the middle (75, 56).
        gc.DrawEllipse(w / 2 - 18, h / 2 - 18, 36, 36);
        gc.SetBrush(wxBrush(kWhite));
        gc.DrawEllipse(w / 2 - 6, h / 2 - 6, 12, 12);
      };
    };
    m[197] = {150, 112, camera(wxColour(0x44, 0x4B, 0x55), kAccent)};
    m[199] = {150, 112, camera(wxColour(0x2F, 0x5D, 0x8C), wxColour(0x6C, 0xB0, 0xF0))};
    m[198] = {150, 112, camera(wxColour(0xC8, 0xCC, 0xD2), wxColour(0xE4, 0xE7, 0xEA))};
    return m;
  }();
  return pieces;
}

}  // namespace

wxBitmap LoadCamwardenBitmap(int id) { return DrawCached(Pieces(), id); }

// Hands over the lookup's address, not a table, so Pieces() is built when a lookup first needs it.
void InstallCamwardenSkin() { ui::SetSkinSource(&LoadCamwardenBitmap); }

}  // namespace velor::camwarden
