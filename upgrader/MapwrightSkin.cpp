/*
 * Paints the upgrade manager's pictures in code and registers each with the kit's skin as an id, a
 * pixel size and a painter function. AddMapwrightSkin does this in one run. The small helpers
 * above it set their own pen, brush or font in the graphics context and leave it there, so a
 * painter must set its pen again after calling one. Pictures that come in several states or signs
 * are made by lambdas that return a painter.
 */
#include "upgrader/MapwrightSkin.h"

#include <wx/brush.h>
#include <wx/graphics.h>
#include <wx/pen.h>

#include <algorithm>
#include <cmath>

#include "common/ui/Skin.h"

namespace velor::upgrader {

namespace {

using namespace ui::palette;

const wxColour kWhite(255, 255, 255);
const wxColour kBand(0x2B, 0x3A, 0x4A);
const wxColour kLabel(0x77, 0x77, 0x77);
const wxColour kBox(0xF1, 0xF4, 0xF7);

void Fill(wxGraphicsContext& gc, double x, double y, double w, double h, const wxColour& c) {
  gc.SetPen(*wxTRANSPARENT_PEN);
  gc.SetBrush(wxBrush(c));
  gc.DrawRectangle(x, y, w, h);
}

// A one-pixel line is centred on its path, so the path moves in by half a pixel to keep the
// outline inside the given area. The device card, 408 wide at x 18, has its path from 18.5 to
// 425.5 and covers 18 to 426.
void Box(wxGraphicsContext& gc, double x, double y, double w, double h, const wxColour& fill, const wxColour& line) {
  gc.SetPen(wxPen(line, 1));
  gc.SetBrush(wxBrush(fill));
  gc.DrawRoundedRectangle(x + 0.5, y + 0.5, w - 1, h - 1, 4);
}

void Text(wxGraphicsContext& gc, const char* s, double x, double y, int px, const wxColour& c, bool bold = false) {
  gc.SetFont(ui::SkinFont(px, bold), c);
  gc.DrawText(wxString::FromUTF8(s), x, y);
}

// A navigation device: a rounded screen in a body.
void Device(wxGraphicsContext& gc, int w, int h, const wxColour& body, const wxColour& screen) {
  // At 112 by 96 the body spans y 10 to 76 and the screen 18 to 68; the foot starts at 76, right
  // under the body. Change h - 30 and h - 20 together, or the two come apart.
  Fill(gc, 0, 0, w, h, kPaper);
  Box(gc, 6, 10, w - 12, h - 30, body, body);
  Box(gc, 14, 18, w - 28, h - 46, screen, screen);
  Fill(gc, w / 2.0 - 14, h - 20, 28, 6, body);
}

}  // namespace

void AddMapwrightSkin() {
  // Tested and set without a lock, so the pictures are added once only if the calls stay on one
  // thread.
  static bool added = false;
  if (added) return;
  added = true;

  ui::AddSkinPicture(IDB_MAIN_BACKGROUND, 447, 517, [](wxGraphicsContext& gc, int w, int h) {
    Fill(gc, 0, 0, w, h, kPaper);
    Fill(gc, 0, 0, w, 33, kBand);
    gc.SetPen(wxPen(kLine, 1));
    // Half-pixel offsets centre a line on a pixel row or column: x 446.5 fills column 446, the
    // last of 447. The sides start at 33 so that the band reaches both edges.
    gc.StrokeLine(0.5, 33, 0.5, h - 0.5);
    gc.StrokeLine(w - 0.5, 33, w - 0.5, h - 0.5);
    gc.StrokeLine(0, h - 0.5, w, h - 0.5);
  });

  ui::AddSkinPicture(IDB_PAGE_BACKGROUND, 444, 481, [](wxGraphicsContext& gc, int w, int h) {
    Fill(gc, 0, 0, w, h, kPaper);
    // The device card.
    Box(gc, 18, 52, w - 36, 150, kWhite, kLine);
    Text(gc, "선택 단말", 34, 26, 13, kInk, true);
    Text(gc, "단말명", 60, 76, 11, kLabel);
    Text(gc, "제품코드", 60, 99, 11, kLabel);
    Text(gc, "최근 다운로드", 60, 122, 11, kLabel);
    gc.SetPen(wxPen(wxColour(0xE3, 0xE8, 0xED), 1));
    gc.StrokeLine(34, 170.5, 290, 170.5);
    // The choice.
    Text(gc, "업데이트 선택", 34, 210, 13, kInk, true);
    Text(gc, "지도 데이터", 60, 238, 11, kLabel);
    Text(gc, "설치 용량", 60, 263, 11, kLabel);
    Box(gc, 18, 340, w - 36, 44, kBox, kBox);
    Text(gc, "설치 범위", 40, 355, 11, kLabel, true);
  });

  // The bare band over the page's paper, in a frame: the dashcam choice
  // dialog's background and the wait popup's picture. It carries no words,
  // since the popup shows it for every wait; the dialog writes its own title
  // into the band.
  ui::AddSkinPicture(IDB_DASHCAM_CHOICE, 313, 139, [](wxGraphicsContext& gc, int w, int h) {
    Fill(gc, 0, 0, w, h, kPaper);
    Fill(gc, 0, 0, w, 33, kBand);
    gc.SetPen(wxPen(kLine, 1));
    // The brush left by Fill would paint the whole rectangle in kBand, over the paper.
    gc.SetBrush(*wxTRANSPARENT_BRUSH);
    gc.DrawRectangle(0.5, 0.5, w - 1, h - 1);
  });

  ui::AddSkinPicture(IDB_SERVICE_ENDED, 112, 96, [](wxGraphicsContext& gc, int w, int h) {
    Device(gc, w, h, wxColour(0xA8, 0xAE, 0xB4), wxColour(0xD5, 0xD9, 0xDD));
    gc.SetFont(ui::SkinFont(12, true), wxColour(0xD9, 0x4A, 0x38));
    // The extent is measured in the current font, so SetFont must come first. The text is centred
    // in the height above the foot: if 16 high, it starts at (96 - 20 - 16) / 2 = 30.
    double tw, th;
    gc.GetTextExtent(wxString::FromUTF8("서비스 종료"), &tw, &th);
    gc.DrawText(wxString::FromUTF8("서비스 종료"), std::round((w - tw) / 2), std::round((h - 20 - th) / 2));
  });

  ui::AddSkinPicture(IDB_NO_PICTURE, 112, 96, [](wxGraphicsContext& gc, int w, int h) {
    Device(gc, w, h, wxColour(0x4A, 0x55, 0x60), wxColour(0x8F, 0xB8, 0xE0));
    gc.SetPen(wxPen(kWhite, 2));
    gc.StrokeLine(w / 2.0 - 16, h / 2.0 - 2, w / 2.0 + 16, h / 2.0 - 14);
    gc.StrokeLine(w / 2.0 - 16, h / 2.0 - 14, w / 2.0 + 16, h / 2.0 - 2);
  });

  // A fill of kBand stands for no box at all, just the bar on the band. The returned painter holds
  // copies of both colours, so it does not depend on the temporaries passed in.
  auto minimise = [](const wxColour& fill, const wxColour& ink) {
    return [=](wxGraphicsContext& gc, int w, int h) {
      Fill(gc, 0, 0, w, h, kBand);
      if (fill != kBand) Box(gc, 0, 0, w, h, fill, fill);
      gc.SetPen(wxPen(ink, 1));  // a pen is whole pixels wide
      gc.StrokeLine(3.5, h - 4.5, w - 3.5, h - 4.5);
    };
  };
  ui::AddSkinPicture(IDB_MINIMISE_NORMAL, 14, 14, minimise(kBand, wxColour(0xD0, 0xD8, 0xE0)));
  ui::AddSkinPicture(IDB_MINIMISE_HOVER, 14, 14, minimise(wxColour(0x3D, 0x52, 0x68), kWhite));
  ui::AddSkinPicture(IDB_MINIMISE_PRESSED, 14, 14, minimise(wxColour(0x1C, 0x27, 0x33), kWhite));

  ui::AddCaptionButtonPictures(IDB_NEXT_NORMAL, IDB_NEXT_HOVER, IDB_NEXT_PRESSED, IDB_NEXT_DISABLED, 246, 50, "다음",
                               16);
  ui::AddCaptionButtonPictures(IDB_STOP_NORMAL, IDB_STOP_HOVER, IDB_STOP_PRESSED, IDB_STOP_DISABLED, 73, 33, "중지",
                               12);

  // The completion page's pictures: a round badge with its sign.
  auto badge = [](const wxColour& colour, int sign) {
    return [=](wxGraphicsContext& gc, int w, int h) {
      Fill(gc, 0, 0, w, h, kPaper);
      // At 86 by 86 the disc is 78 across and starts at (4, 4). The signs are placed by fractions
      // of d from the centre, but the 6-pixel pen and the 8-pixel dot are fixed and do not grow
      // with it.
      const double d = std::min(w, h) - 8.0, x = (w - d) / 2, y = (h - d) / 2;
      gc.SetPen(*wxTRANSPARENT_PEN);
      gc.SetBrush(wxBrush(colour));
      gc.DrawEllipse(x, y, d, d);
      gc.SetPen(wxPen(kWhite, 6, wxPENSTYLE_SOLID));
      const double cx = w / 2.0, cy = h / 2.0;
      if (sign == 0) {  // a check
        wxGraphicsPath p = gc.CreatePath();
        p.MoveToPoint(cx - d * 0.22, cy + d * 0.02);
        p.AddLineToPoint(cx - d * 0.05, cy + d * 0.18);
        p.AddLineToPoint(cx + d * 0.24, cy - d * 0.16);
        gc.StrokePath(p);
      } else if (sign == 1) {  // a pause
        gc.StrokeLine(cx - d * 0.1, cy - d * 0.18, cx - d * 0.1, cy + d * 0.18);
        gc.StrokeLine(cx + d * 0.1, cy - d * 0.18, cx + d * 0.1, cy + d * 0.18);
      } else {  // an exclamation mark
        gc.StrokeLine(cx, cy - d * 0.24, cx, cy + d * 0.06);
        gc.SetBrush(wxBrush(kWhite));
        // With the 6-pixel pen still set, the outline would make the dot 14 across instead of 8.
        gc.SetPen(*wxTRANSPARENT_PEN);
        gc.DrawEllipse(cx - 4, cy + d * 0.16, 8, 8);
      }
    };
  };
  // A new name in MapwrightBitmap must not take 167 to 169, 171 to 177, 179, 180 or 210, which are
  // used from here on as bare numbers.
  ui::AddSkinPicture(167, 86, 86, badge(wxColour(0x2E, 0x9E, 0x5B), 0));
  ui::AddSkinPicture(168, 86, 86, badge(wxColour(0xE0, 0x9A, 0x1F), 1));
  ui::AddSkinPicture(169, 86, 86, badge(wxColour(0xD9, 0x4A, 0x38), 2));

  // The map-data choice: "확인", its close cross and the groups' detail arrows.
  ui::AddCaptionButtonPictures(174, 175, 176, 210, 256, 40, "확인", 15);
  auto cross = [](const wxColour& ink) {
    return [=](wxGraphicsContext& gc, int w, int h) {
      Fill(gc, 0, 0, w, h, kWhite);
      gc.SetPen(wxPen(ink, 1));  // a pen is whole pixels wide
      gc.StrokeLine(3, 3, w - 3, h - 3);
      gc.StrokeLine(w - 3, 3, 3, h - 3);
    };
  };
  ui::AddSkinPicture(171, 14, 14, cross(wxColour(0x99, 0x99, 0x99)));
  ui::AddSkinPicture(172, 14, 14, cross(wxColour(0x33, 0x33, 0x33)));
  ui::AddSkinPicture(173, 14, 14, cross(wxColour(0xD9, 0x4A, 0x38)));
  auto arrow = [](const wxColour& fill, const wxColour& ink) {
    return [=](wxGraphicsContext& gc, int w, int h) {
      Fill(gc, 0, 0, w, h, kWhite);
      Box(gc, 0, 0, w, h, fill, fill);
      wxGraphicsPath p = gc.CreatePath();
      // The path stays open and is stroked, not filled: at 12 by 12 it runs from (4.56, 3) through
      // (7.92, 6) to (4.56, 9).
      p.MoveToPoint(w * 0.38, h * 0.25);
      p.AddLineToPoint(w * 0.66, h * 0.5);
      p.AddLineToPoint(w * 0.38, h * 0.75);
      gc.SetPen(wxPen(ink, 1));  // a pen is whole pixels wide
      gc.StrokePath(p);
    };
  };
  ui::AddSkinPicture(179, 12, 12, arrow(wxColour(0xE6, 0xE6, 0xE6), wxColour(0x77, 0x77, 0x77)));
  ui::AddSkinPicture(180, 12, 12, arrow(wxColour(0xC8, 0xD8, 0xEA), wxColour(0x33, 0x55, 0x88)));
  ui::AddSkinPicture(177, 12, 12, arrow(wxColour(0x1E, 0x6B, 0xB8), kWhite));
}

}  // namespace velor::upgrader
