#include "launcher/LauncherSkin.h"

#include <wx/graphics.h>

#include <cmath>
#include <map>

#include "common/ui/ResourceFont.h"
#include "common/ui/Skin.h"
#include "common/ui/SkinPainter.h"

namespace velor::launcher {
namespace {

using namespace ui::skinpaint;
using ui::palette::kAccent;
using ui::palette::kAccentDark;
using ui::palette::kInk;
using ui::palette::kLine;
using ui::palette::kPaper;

const wxColour kWhite(255, 255, 255);
const wxColour kTitle(0x24, 0x3B, 0x55);
const wxColour kPanel(0xEE, 0xF2, 0xF6);
const wxColour kMember(0x2F, 0x5D, 0x8C);
const wxColour kDisabledFill(0xE4, 0xE7, 0xEA);
const wxColour kDisabledInk(0x9A, 0xA1, 0xA8);
const wxColour kWarning(0xC0, 0x39, 0x2B);


wxFont Font(int px, bool bold) {
  ui::LogFont lf;
  lf.lfHeight = -px;
  lf.lfWeight = bold ? 700 : 400;
  lf.lfFaceName = "나눔고딕";
  return ui::MakeFont(lf);
}

void Caption(wxGraphicsContext& gc, const char* text, double x, double y, double w, double h, int px, bool bold,
             const wxColour& c) {
  if (!*text) return;
  const wxString s = wxString::FromUTF8(text);
  gc.SetFont(Font(px, bold), c);
  double tw = 0, th = 0;
  gc.GetTextExtent(s, &tw, &th);
  gc.DrawText(s, std::round(x + (w - tw) / 2), std::round(y + (h - th) / 2));
}

Painter Face(const wxColour& fill, const wxColour& border, const wxColour& ink, const char* caption, int px,
             const wxColour& around = kPaper) {
  return [=](wxGraphicsContext& gc, int w, int h) {
    Fill(gc, 0, 0, w, h, around);
    gc.SetPen(wxPen(border, 1));
    gc.SetBrush(wxBrush(fill));
    gc.DrawRoundedRectangle(0.5, 0.5, w - 1, h - 1, 3);
    Caption(gc, caption, 0, 0, w, h, px, true, ink);
  };
}

// Normal, hover, pressed and disabled looks of one button.
void Button(std::map<int, Piece>& m, std::initializer_list<int> ids, int w, int h, const char* caption, int px,
            const wxColour& around = kPaper) {
  const int* id = ids.begin();
  const wxColour hover(0x2A, 0x7D, 0xD0);
  m[id[0]] = {w, h, Face(kAccent, kAccentDark, kWhite, caption, px, around)};
  if (ids.size() > 1 && id[1] != id[0]) m[id[1]] = {w, h, Face(hover, kAccentDark, kWhite, caption, px, around)};
  if (ids.size() > 2 && id[2] != id[0])
    m[id[2]] = {w, h, Face(kAccentDark, kAccentDark, wxColour(0xE6, 0xEE, 0xF7), caption, px, around)};
  if (ids.size() > 3 && id[3] != id[0]) m[id[3]] = {w, h, Face(kDisabledFill, kLine, kDisabledInk, caption, px, around)};
}

// A big tool button: a title and a line under it.
void ToolButton(std::map<int, Piece>& m, std::initializer_list<int> ids, int w, int h, const char* title,
                const char* line) {
  const int* id = ids.begin();
  const wxColour fills[4] = {kPaper, wxColour(0xE8, 0xF1, 0xFA), wxColour(0xD5, 0xE5, 0xF5), kDisabledFill};
  const wxColour inks[4] = {kInk, kAccentDark, kAccentDark, kDisabledInk};
  for (int i = 0; i < 4; ++i) {
    const wxColour fill = fills[i], ink = inks[i];
    const bool enabled = i != 3;
    m[id[i]] = {w, h, [=](wxGraphicsContext& gc, int pw, int ph) {
                  Fill(gc, 0, 0, pw, ph, fill);
                  gc.SetPen(wxPen(kLine, 1));
                  gc.StrokeLine(0, ph - 0.5, pw, ph - 0.5);
                  // The mark: a round badge left of the texts.
                  gc.SetPen(*wxTRANSPARENT_PEN);
                  gc.SetBrush(wxBrush(enabled ? kAccent : kLine));
                  const double r = std::min(ph * 0.28, 30.0);
                  gc.DrawEllipse(ph * 0.5 - r, ph * 0.5 - r, 2 * r, 2 * r);
                  Caption(gc, title, ph, ph * 0.22, pw - ph - 10, ph * 0.3, 16, true, ink);
                  Caption(gc, line, ph, ph * 0.52, pw - ph - 10, ph * 0.25, 12, false, ink);
                }};
  }
}

// A page button of a list: an arrow in a round face, grey when disabled.
void PageButton(std::map<int, Piece>& m, int normal, int disabled, bool forward) {
  for (const int id : {normal, disabled}) {
    const bool enabled = id == normal;
    m[id] = {80, 53, [enabled, forward](wxGraphicsContext& gc, int w, int h) {
               Fill(gc, 0, 0, w, h, kPaper);
               const wxColour ink = enabled ? kAccent : kLine;
               gc.SetPen(wxPen(ink, 2));
               gc.SetBrush(*wxTRANSPARENT_BRUSH);
               const double cx = forward ? w - 20.0 : 20.0, cy = h / 2.0;
               gc.DrawEllipse(cx - 13, cy - 13, 26, 26);
               const double d = forward ? 4 : -4;
               gc.StrokeLine(cx - d, cy - 7, cx + d, cy);
               gc.StrokeLine(cx + d, cy, cx - d, cy + 7);
             }};
  }
}

const std::map<int, Piece>& Pieces() {
  static const std::map<int, Piece> pieces = [] {
    std::map<int, Piece> m;
    // Background 301 (stretched), title bar 324, the panels and field frames.
    m[301] = {17, 39, [](wxGraphicsContext& gc, int w, int h) { Fill(gc, 0, 0, w, h, kPaper); }};
    m[324] = {420, 34, [](wxGraphicsContext& gc, int w, int h) {
                Fill(gc, 0, 0, w, h, kTitle);
                Fill(gc, 0, h - 2, w, 2, kAccent);
              }};
    // The login panel carries the "ID" and "PW" marks left of the field
    // frames (30 pixels in, at 59 and 98 on the window): the frames are
    // the edits' borders, so nothing of them lies outside the edits' reach.
    m[336] = {420, 173, [](wxGraphicsContext& gc, int w, int h) {
                Fill(gc, 0, 0, w, h, kPanel);
                Fill(gc, 0, h - 1, w, 1, kLine);
                Caption(gc, "ID", 4, 25, 26, 38, 11, true, kInk);
                Caption(gc, "PW", 4, 64, 26, 38, 11, true, kInk);
              }};
    m[339] = {422, 122, [](wxGraphicsContext& gc, int w, int h) {
                Fill(gc, 0, 0, w, h, kMember);
                Fill(gc, 0, h - 1, w, 1, kAccentDark);
              }};
    // The field frames: the edits stand at (10, 10) to (230, 36) of them.
    for (int id : {337, 338})
      m[id] = {238, 38, [](wxGraphicsContext& gc, int w, int h) {
                 Fill(gc, 0, 0, w, h, kPanel);
                 gc.SetPen(wxPen(kLine, 1));
                 gc.SetBrush(wxBrush(kWhite));
                 gc.DrawRoundedRectangle(7.5, 7.5, 224, 30, 3);
               }};
    // Device pictures: a service that ended, and no device chosen.
    m[340] = {127, 96, [](wxGraphicsContext& gc, int w, int h) {
                Fill(gc, 0, 0, w, h, kDisabledFill);
                Caption(gc, "서비스 종료", 0, 0, w, h, 13, true, kDisabledInk);
              }};
    m[447] = {127, 96, [](wxGraphicsContext& gc, int w, int h) {
                Fill(gc, 0, 0, w, h, wxColour(0x3A, 0x6A, 0x9A));
                gc.SetPen(wxPen(kWhite, 2));
                gc.SetBrush(*wxTRANSPARENT_BRUSH);
                gc.DrawRoundedRectangle(w * 0.3, h * 0.2, w * 0.4, h * 0.6, 4);
                Caption(gc, "?", 0, 0, w, h, 22, true, kWhite);
              }};
    // Caption buttons on the title bar.
    Button(m, {347, 348, 350, 347}, 14, 14, "×", 11, kTitle);
    Button(m, {387, 388, 389, 387}, 14, 14, "–", 11, kTitle);
    // Member panel buttons.
    Button(m, {357, 359, 361, 357}, 105, 50, "정보수정", 13);
    Button(m, {362, 364, 363, 362}, 105, 50, "MY 벨로르", 13);
    Button(m, {365, 366, 369, 365}, 104, 50, "환경설정", 13);
    Button(m, {370, 371, 372, 370}, 112, 77, "로그인", 16, kPanel);
    Button(m, {476, 446, 445, 476}, 58, 11, "회원가입", 9, kPanel);
    Button(m, {398, 399, 400, 398}, 90, 36, "단말기 변경", 12, kMember);
    Button(m, {401, 403, 404, 401}, 46, 11, "로그아웃", 9, kMember);
    ToolButton(m, {405, 406, 408, 409}, 417, 130, "내비게이션 업그레이드", "지도와 프로그램을 최신으로");
    ToolButton(m, {410, 411, 412, 413}, 417, 130, "블랙박스 업그레이드", "블랙박스 펌웨어를 최신으로");
    ToolButton(m, {472, 464, 465, 466}, 208, 130, "펌웨어", "단말기 펌웨어");
    ToolButton(m, {475, 468, 469, 471}, 208, 130, "부가컨텐츠", "컨텐츠 다운로드");
    // The settings dialog: the section icon, the browse, reset and save
    // buttons (their captions are in the pictures).
    m[392] = {20, 20, [](wxGraphicsContext& gc, int w, int h) {
                Fill(gc, 0, 0, w, h, kPaper);
                gc.SetPen(*wxTRANSPARENT_PEN);
                gc.SetBrush(wxBrush(kAccent));
                gc.DrawRoundedRectangle(2, 4, 7, 4, 1);   // the folder's tab
                gc.DrawRoundedRectangle(2, 6, 16, 11, 2);  // the folder
              }};
    Button(m, {394, 395, 396, 394}, 70, 25, "찾아보기", 11);
    Button(m, {376, 377, 378, 376}, 163, 50, "초기화", 15);
    Button(m, {379, 385, 386, 379}, 163, 50, "저장하기", 15);
    // Check boxes: compact (432, 434), large (402, 615), plain (341, 342
    // are the kit's frame pieces: the launcher's boxes use the other pairs).
    auto check = [](bool on, int size, const wxColour& around = kPanel) {
      return Piece{size, size, [on, around](wxGraphicsContext& gc, int w, int h) {
                     Fill(gc, 0, 0, w, h, around);
                     gc.SetPen(wxPen(on ? kAccentDark : kLine, 1));
                     gc.SetBrush(wxBrush(on ? kAccent : kWhite));
                     gc.DrawRoundedRectangle(0.5, 0.5, w - 1, h - 1, 2);
                     if (on) {
                       gc.SetPen(wxPen(kWhite, 2));
                       gc.StrokeLine(w * 0.22, h * 0.5, w * 0.42, h * 0.72);
                       gc.StrokeLine(w * 0.42, h * 0.72, w * 0.78, h * 0.28);
                     }
                   }};
    };
    m[432] = check(true, 14);
    m[434] = check(false, 14);
    m[402] = check(true, 18, kPaper);  // the settings dialog's
    m[615] = check(false, 18, kPaper);
    // Message box: its button faces, the guide button, the guide picture,
    // the logo and the 4 x 4 frame pieces.
    Button(m, {429, 326, 327, 429}, 80, 30, "", 12);
    Button(m, {351, 352, 353, 351}, 276, 35, "연결방법확인", 13);
    // The no-card guide: the box shows no text with it, so the picture says
    // what is wrong and what to do. The box writes its two guide lines over
    // the picture's last rows and its logo over its top-left corner.
    m[437] = {276, 121, [](wxGraphicsContext& gc, int w, int h) {
                Fill(gc, 0, 0, w, h, kPaper);
                Caption(gc, "카드나 카드리더기를 찾지 못했습니다", 0, 6, w, 20, 13, true, kWarning);
                gc.SetFont(Font(12, false), kInk);
                const char* steps[] = {"· SD 카드를 카드리더기에 끝까지 꽂고", "· 카드리더기를 PC에 연결한 뒤",
                                       "· [재시도]를 눌러 주세요."};
                double y = 34;
                for (const char* step : steps) {
                  gc.DrawText(wxString::FromUTF8(step), 34, y);
                  y += 19;
                }
              }};
    m[424] = {56, 18, [](wxGraphicsContext& gc, int w, int h) {
                Fill(gc, 0, 0, w, h, kPaper);
                Caption(gc, "VELOR", 0, 0, w, h, 12, true, kAccent);
              }};
    for (int id = 328; id <= 335; ++id)
      m[id] = {4, 4, [id](wxGraphicsContext& gc, int w, int h) {
                 Fill(gc, 0, 0, w, h, kPaper);
                 gc.SetPen(wxPen(kLine, 1));
                 if (id == 332 || id == 328 || id == 329) gc.StrokeLine(0, 0.5, w, 0.5);
                 if (id == 333 || id == 330 || id == 331) gc.StrokeLine(0, h - 0.5, w, h - 0.5);
                 if (id == 334 || id == 328 || id == 330) gc.StrokeLine(0.5, 0, 0.5, h);
                 if (id == 335 || id == 329 || id == 331) gc.StrokeLine(w - 0.5, 0, w - 0.5, h);
               }};
    // The tray and window icon.
    m[486] = {32, 32, [](wxGraphicsContext& gc, int w, int h) {
                Fill(gc, 0, 0, w, h, kAccent);
                Caption(gc, "V", 0, 0, w, h, 22, true, kWhite);
              }};
    return m;
  }();
  return pieces;
}

// The device choice dialog's buttons. Their ids name frame and button
// pieces of the kit that the launcher's message box still draws, so they
// stay out of the skin source: the dialog's buttons load them from here.
const std::map<int, Piece>& DeviceChoicePieces() {
  static const std::map<int, Piece> pieces = [] {
    std::map<int, Piece> m;
    Button(m, {344, 345, 346, 344}, 298, 53, "확인", 16);
    Button(m, {438, 439, 441, 438}, 20, 20, "×", 14);
    PageButton(m, 489, 490, false);
    PageButton(m, 491, 492, true);
    return m;
  }();
  return pieces;
}

}  // namespace

wxBitmap LoadLauncherBitmap(int id) { return DrawCached(Pieces(), id); }

wxBitmap LoadDeviceChoiceBitmap(int id) { return DrawCached(DeviceChoicePieces(), id); }

wxBitmap NoImagePicture() {
  static const std::map<int, Piece> pieces = {{0, {120, 90, [](wxGraphicsContext& gc, int w, int h) {
                                                  Fill(gc, 0, 0, w, h, kNoImageFill);
                                                  Caption(gc, "NO IMAGE", 0, 0, w, h, 13, true, kWhite);
                                                }}}};
  return DrawCached(pieces, 0);
}

std::vector<int> LauncherBitmapIds() {
  std::vector<int> ids;
  for (const auto& [id, piece] : Pieces()) ids.push_back(id);
  return ids;
}

ui::DialogSkinPictures LauncherDialogPictures() {
  ui::DialogSkinPictures p;
  p.frame = {328, 329, 330, 331, 332, 333, 334, 335};
  p.background = 301;
  p.right_edge_inset = 4;  // covers the last four columns
  return p;
}

void InstallLauncherSkin() { ui::SetSkinSource(&LoadLauncherBitmap); }

wxIcon LauncherIcon() {
  wxIcon icon;
  icon.CopyFromBitmap(LoadLauncherBitmap(486));
  return icon;
}

}  // namespace velor::launcher
