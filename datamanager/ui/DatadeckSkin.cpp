#include "datamanager/ui/DatadeckSkin.h"

#include <wx/brush.h>
#include <wx/graphics.h>
#include <wx/image.h>
#include <wx/pen.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "common/ui/ResourceFont.h"
#include "common/ui/Skin.h"
#include "common/ui/SkinPainter.h"

namespace velor::datadeck {
namespace {

using namespace velor::ui::skinpaint;

const wxColour kFrameDark(0x2E, 0x3A, 0x46);
const wxColour kFrameMid(0x46, 0x58, 0x6A);
const wxColour kGrey(245, 245, 245);
const wxColour kLine = velor::ui::palette::kLine;
const wxColour kAccent = velor::ui::palette::kAccent;
const wxColour kWhite(255, 255, 255);
const wxColour kInk = velor::ui::palette::kInk;
const wxColour kMuted(0x9A, 0xA1, 0xA8);
// The splitter's section frames, divider and band rules.
const wxColour kSectionLine(0xB4, 0xBE, 0xC8);

wxFont Font(int px, bool bold = false) { return SkinFont(px, bold); }

void Centred(wxGraphicsContext& gc, const char* text, int w, int h, const wxFont& f, const wxColour& c) {
  Caption(gc, U(text), 0, 0, w, h, f, c);
}

Painter Solid(wxColour c) {
  return [=](wxGraphicsContext& gc, int w, int h) { Fill(gc, 0, 0, w, h, c); };
}

// A small face with a caption or a glyph; state 0 normal, 1 hover, 2 pressed, 3 disabled.
Painter Face(const char* caption, int state, wxColour bg, int px = 11) {
  return [=](wxGraphicsContext& gc, int w, int h) {
    Fill(gc, 0, 0, w, h, bg);
    const wxColour fill = state == 1 ? wxColour(0xEA, 0xF3, 0xFC) : state == 2 ? wxColour(0xD3, 0xE5, 0xF7)
                          : state == 3                               ? wxColour(0xE4, 0xE7, 0xEA)
                                                                     : kWhite;
    gc.SetPen(wxPen(state == 3 ? kLine : kAccent, 1));
    gc.SetBrush(wxBrush(fill));
    gc.DrawRoundedRectangle(0.5, 0.5, w - 1, h - 1, 2);
    Centred(gc, caption, w, h, Font(px, state != 3), state == 3 ? kMuted : kInk);
  };
}

// Caption buttons sit on the dark frame.
Painter CaptionFace(const char* glyph, int state) {
  return [=](wxGraphicsContext& gc, int w, int h) {
    Fill(gc, 0, 0, w, h, kFrameDark);
    const wxColour fill = state == 1 ? kFrameMid : state == 2 ? kAccent : kFrameDark;
    gc.SetPen(wxPen(state == 3 ? kMuted : wxColour(0x8A, 0x9A, 0xAA), 1));
    gc.SetBrush(wxBrush(fill));
    gc.DrawRoundedRectangle(0.5, 0.5, w - 1, h - 1, 3);
    Centred(gc, glyph, w, h, Font(12, true), state == 3 ? kMuted : kWhite);
  };
}

// Four pictures of a button, listed normal, hover, pressed, disabled (the
// message box's and the progress dialog's order).
void AddFour(std::map<int, Piece>& m, const std::array<int, 4>& ids, int w, int h,
             const std::function<Painter(int state)>& make) {
  for (int i = 0; i < 4; ++i) m[ids[i]] = {w, h, make(i)};
}

// Four pictures listed in the order the frame's, the splitter's and the
// chooser's hover buttons take them: normal, pressed, hover, disabled.
void AddHoverFour(std::map<int, Piece>& m, const std::array<int, 4>& ids, int w, int h,
                  const std::function<Painter(int state)>& make) {
  AddFour(m, {ids[0], ids[2], ids[1], ids[3]}, w, h, make);
}

const std::map<int, Piece>& Pieces() {
  static const std::map<int, Piece> pieces = [] {
    std::map<int, Piece> m;
    // Frame of the main window: dark caption area, thin dark border.
    for (int id : {157, 160, 159, 152, 154, 215, 153}) m[id] = {id == 159 || id == 215 || id == 153 ? 5 : 8, id == 160 ? 41 : 40, Solid(kFrameDark)};
    m[155] = {8, 3, Solid(kFrameDark)};
    m[156] = {8, 3, Solid(kFrameDark)};
    m[216] = {689, 28, [](wxGraphicsContext& gc, int w, int h) {
                Fill(gc, 0, 0, w, h, kFrameMid);
                Fill(gc, 0, h - 1, w, 1, kFrameDark);
              }};
    m[254] = {618, 28, [](wxGraphicsContext& gc, int w, int h) {
                Fill(gc, 0, 0, w, h, kFrameDark);
                Centred(gc, "Velor Datadeck", w, h, Font(14, true), kWhite);
              }};
    m[130] = {221, 28, Solid(kFrameMid)};  // the menu bar's tile
    // The lists' flat header: the strip at x = 5, 5 wide, is what shows.
    m[217] = {15, 20, [](wxGraphicsContext& gc, int w, int h) {
                gc.SetPen(*wxTRANSPARENT_PEN);
                gc.SetBrush(gc.CreateLinearGradientBrush(0, 0, 0, h, wxColour(0xFA, 0xFB, 0xFC),
                                                         wxColour(0xE3, 0xE8, 0xEE)));
                gc.DrawRectangle(0, 0, w, h);
                Fill(gc, 0, h - 1, w, 1, wxColour(0xC8, 0xD0, 0xD8));
              }};
    // Caption buttons: minimise, maximise, restore, close, help.
    auto caption_button = [&](std::array<int, 4> ids, const char* glyph) {
      AddHoverFour(m, ids, 22, 23, [=](int s) { return CaptionFace(glyph, s); });
    };
    caption_button({142, 140, 143, 141}, "_");
    caption_button({138, 136, 139, 137}, "□");
    caption_button({146, 144, 147, 145}, "❐");
    caption_button({134, 132, 135, 133}, "×");
    caption_button({252, 250, 249, 251}, "?");
    // Splitter pieces at the sizes its painting assumes.
    m[265] = {647, 27, [](wxGraphicsContext& gc, int w, int h) {
                Fill(gc, 0, 0, w, h, wxColour(0xE8, 0xEC, 0xF0));
                Fill(gc, 0, h - 1, w, 1, kLine);
              }};
    // The status strip: a marker before the text, a dotted rule along its
    // foot (columns 25 to 29 are what the strip repeats), a closing edge.
    m[255] = {647, 25, [](wxGraphicsContext& gc, int w, int h) {
                Fill(gc, 0, 0, w, h, wxColour(0xEE, 0xF1, 0xF4));
                Fill(gc, 0, 0, w, 1, kLine);
                Fill(gc, 9, 10, 6, 6, kAccent);
                for (int x = 25; x < w - 5; x += 5) Fill(gc, x, h - 1, 1, 1, kSectionLine);
                Fill(gc, w - 1, 0, 1, h, kLine);
              }};
    // The band between the sections: edged above and below, a dashed groove
    // along its middle (columns 5 to 9 repeat), closed at both ends.
    m[253] = {910, 23, [](wxGraphicsContext& gc, int w, int h) {
                Fill(gc, 0, 0, w, h, wxColour(0xE0, 0xE6, 0xEC));
                Fill(gc, 0, 0, w, 1, kSectionLine);
                Fill(gc, 0, h - 1, w, 1, kSectionLine);
                for (int x = 5; x < w - 5; x += 5) Fill(gc, x, h / 2, 3, 1, kSectionLine);
                Fill(gc, 0, 0, 1, h, kSectionLine);
                Fill(gc, w - 1, 0, 1, h, kSectionLine);
              }};
    // The column divider: a dashed grip down its middle (rows 5 to 8 repeat)
    // between a cap above and below.
    m[226] = {13, 242, [](wxGraphicsContext& gc, int w, int h) {
                Fill(gc, 0, 0, w, h, kGrey);
                Fill(gc, 6, 1, 1, 3, kSectionLine);
                for (int y = 5; y < h - 4; y += 4) Fill(gc, 6, y, 1, 3, kSectionLine);
                Fill(gc, 6, h - 4, 1, 3, kSectionLine);
              }};
    for (int id : {221, 218}) m[id] = {id == 221 ? 87 : 126, 25, [](wxGraphicsContext& gc, int w, int h) {
                                          Fill(gc, 0, 0, w, h, wxColour(0xE8, 0xEC, 0xF0));
                                          Fill(gc, 0, h - 1, w, 1, kLine);
                                        }};
    for (int id : {222, 219}) m[id] = {1, 25, Solid(wxColour(0xE8, 0xEC, 0xF0))};
    for (int id : {223, 220}) m[id] = {4, 25, Solid(wxColour(0xE8, 0xEC, 0xF0))};
    // A section's frame: a thin line, its corners rounded, 7 or 8 pixels
    // in from the splitter's edges (the pieces' own sizes keep it there).
    // Top: the line on row 7; bottom: row 6; left: column 8; right: column 7.
    auto frame_piece = [](std::vector<std::array<int, 4>> lines) -> Painter {
      return [=](wxGraphicsContext& gc, int w, int h) {
        Fill(gc, 0, 0, w, h, kGrey);
        for (const auto& [x, y, lw, lh] : lines) Fill(gc, x, y, lw, lh, kSectionLine);
      };
    };
    m[229] = {16, 14, frame_piece({{10, 7, 6, 1}, {9, 8, 1, 1}, {8, 9, 1, 5}})};
    m[232] = {16, 14, frame_piece({{0, 7, 6, 1}, {6, 8, 1, 1}, {7, 9, 1, 5}})};
    m[227] = {16, 14, frame_piece({{8, 0, 1, 5}, {9, 5, 1, 1}, {10, 6, 6, 1}})};
    m[230] = {16, 14, frame_piece({{7, 0, 1, 5}, {6, 5, 1, 1}, {0, 6, 6, 1}})};
    m[224] = {3, 14, frame_piece({{0, 7, 3, 1}})};
    m[225] = {3, 14, frame_piece({{0, 6, 3, 1}})};
    m[228] = {16, 3, frame_piece({{8, 0, 1, 3}})};
    m[231] = {16, 3, frame_piece({{7, 0, 1, 3}})};
    // Filter tabs, tool buttons, copy and photo-editor buttons.
    auto four = [&](std::array<int, 4> ids, int w, int h, const char* text, int px) {
      AddHoverFour(m, ids, w, h, [=](int s) { return Face(text, s, kGrey, px); });
    };
    four({188, 186, 189, 187}, 69, 16, "전체 파일", 10);
    four({196, 194, 197, 195}, 69, 16, "이미지", 10);
    four({200, 198, 185, 199}, 69, 16, "음악", 10);
    four({192, 190, 193, 191}, 69, 16, "게임", 10);
    four({244, 242, 233, 243}, 20, 19, "↻", 11);
    four({240, 238, 241, 239}, 20, 19, "+", 12);
    four({236, 234, 237, 235}, 20, 19, "×", 12);
    four({208, 206, 201, 207}, 27, 19, "▲", 10);
    four({204, 202, 205, 203}, 27, 19, "▼", 10);
    four({248, 246, 245, 247}, 62, 20, "사진편집", 10);
    // The message box: paper background, its frame pieces and buttons.
    const wxColour paper(0xFB, 0xFC, 0xFD);
    m[303] = {17, 39, Solid(paper)};
    m[304] = {17, 39, Solid(wxColour(0xF0, 0xF3, 0xF6))};
    m[336] = {16, 41, Solid(kFrameDark)};
    m[338] = {16, 41, Solid(kFrameDark)};
    m[331] = {4, 41, Solid(kFrameDark)};
    m[330] = {120, 41, [](wxGraphicsContext& gc, int w, int h) {
                Fill(gc, 0, 0, w, h, kFrameDark);
                gc.SetFont(Font(13, true), kWhite);
                gc.DrawText(wxString::FromUTF8("안내"), 8, 12);
              }};
    m[332] = {16, 4, Solid(kFrameDark)};
    m[334] = {16, 4, Solid(kFrameDark)};
    m[333] = {4, 4, Solid(kFrameDark)};
    m[335] = {16, 4, [=](wxGraphicsContext& gc, int w, int h) {
                Fill(gc, 0, 0, w, h, paper);
                Fill(gc, 0, 0, 1, h, kFrameDark);
              }};
    m[337] = {15, 4, [=](wxGraphicsContext& gc, int w, int h) {
                Fill(gc, 0, 0, w, h, paper);
                Fill(gc, w - 1, 0, 1, h, kFrameDark);
              }};
    auto box_button = [&](std::array<int, 4> ids, int w, int h, const char* text) {
      AddFour(m, ids, w, h, [=](int s) { return Face(text, s, paper, 12); });
    };
    box_button({313, 314, 315, 316}, 86, 27, "예");
    box_button({317, 318, 319, 321}, 86, 27, "아니오");
    box_button({324, 322, 323, 325}, 86, 27, "재시도");
    box_button({308, 312, 309, 310}, 86, 27, "확인");
    box_button({341, 342, 343, 344}, 86, 27, "취소");
    AddFour(m, {328, 326, 327, 329}, 23, 32, [](int s) { return CaptionFace("×", s); });
    m[307] = {103, 16, Face("연결방법확인", 0, paper, 10)};
    m[305] = {385, 120, [=](wxGraphicsContext& gc, int w, int h) {
                Fill(gc, 0, 0, w, h, paper);
                Centred(gc, "카드 리더를 연결해 주세요.", w, h / 2, Font(13, true), kInk);
              }};
    m[306] = {385, 120, [=](wxGraphicsContext& gc, int w, int h) {
                Fill(gc, 0, 0, w, h, paper);
                Centred(gc, "잠시 기다려 주세요.", w, h / 2, Font(13, true), kInk);
              }};
    const wxColour red(255, 0, 0);
    // The target chooser: its background (285) with title and list frame,
    // its OK (288 normal, 287 pressed, 286 hover, 289 disabled) and close
    // (292, 291, 290, 293) buttons, and the list's marks on red (339 chosen, 340 other).
    m[285] = {409, 280, [=](wxGraphicsContext& gc, int w, int h) {
                Fill(gc, 0, 0, w, h, kFrameDark);
                Fill(gc, 3, 24, w - 6, h - 27, paper);
                gc.SetFont(Font(13, true), kWhite);
                gc.DrawText(wxString::FromUTF8("장치 선택"), 10, 4);
                gc.SetPen(wxPen(kLine, 1));
                gc.SetBrush(*wxWHITE_BRUSH);
                gc.DrawRectangle(26.5, 108.5, 364, 107);
              }};
    AddHoverFour(m, {288, 287, 286, 289}, 86, 27, [=](int s) { return Face("확인", s, paper, 12); });
    AddHoverFour(m, {292, 291, 290, 293}, 23, 22, [](int s) { return CaptionFace("×", s); });
    m[339] = {16, 16, [=](wxGraphicsContext& gc, int w, int h) {
                Fill(gc, 0, 0, w, h, red);
                gc.SetAntialiasMode(wxANTIALIAS_NONE);  // the red key stays exact
                gc.SetPen(wxPen(kAccent, 1));
                gc.SetBrush(*wxWHITE_BRUSH);
                gc.DrawEllipse(2, 2, 12, 12);
                gc.SetBrush(wxBrush(kAccent));
                gc.DrawEllipse(5, 5, 6, 6);
              }};
    m[340] = {16, 16, [=](wxGraphicsContext& gc, int w, int h) {
                Fill(gc, 0, 0, w, h, red);
                gc.SetAntialiasMode(wxANTIALIAS_NONE);
                gc.SetPen(wxPen(kLine, 1));
                gc.SetBrush(*wxWHITE_BRUSH);
                gc.DrawEllipse(2, 2, 12, 12);
              }};
    // The copy progress dialog: its background, the cancel button.
    m[296] = {384, 271, [=](wxGraphicsContext& gc, int w, int h) {
                Fill(gc, 0, 0, w, h, paper);
                Fill(gc, 0, 0, w, 42, kFrameDark);
                gc.SetFont(Font(13, true), kWhite);
                gc.DrawText(wxString::FromUTF8("파일 복사"), 16, 13);
                gc.SetPen(wxPen(kLine, 1));
                gc.SetBrush(*wxTRANSPARENT_BRUSH);
                gc.DrawRectangle(0.5, 0.5, w - 1, h - 1);
                // A file glyph before the item text.
                gc.SetBrush(wxBrush(kWhite));
                gc.SetPen(wxPen(kAccent, 1));
                gc.DrawRectangle(34.5, 60.5, 16, 20);
                gc.SetFont(Font(11), kInk);
                gc.DrawText(wxString::FromUTF8("현재 파일"), 30, 108);
                gc.DrawText(wxString::FromUTF8("전체"), 30, 139);
                Fill(gc, 16, 200, w - 32, 1, kLine);
              }};
    AddFour(m, {297, 298, 299, 300}, 73, 33, [=](int s) { return Face("취소", s, paper, 12); });
    // The handheld panes' pictures: folder (list), root and folder (tree).
    auto folder_icon = [](wxColour body) {
      return [=](wxGraphicsContext& gc, int w, int h) {
        Fill(gc, 0, 0, w, h, kWhite);
        gc.SetPen(wxPen(wxColour(0xB0, 0x8A, 0x2E), 1));
        gc.SetBrush(wxBrush(body));
        gc.DrawRectangle(1.5, 3.5, 6, 3);
        gc.DrawRectangle(1.5, 5.5, w - 3, h - 8);
      };
    };
    m[267] = {16, 16, folder_icon(wxColour(0xF4, 0xC8, 0x4F))};
    m[295] = {16, 16, folder_icon(wxColour(0xF4, 0xC8, 0x4F))};
    m[294] = {16, 16, [](wxGraphicsContext& gc, int w, int h) {
                Fill(gc, 0, 0, w, h, kWhite);
                gc.SetPen(wxPen(kFrameDark, 1));
                gc.SetBrush(wxBrush(kFrameMid));
                gc.DrawRoundedRectangle(3.5, 0.5, 9, 15, 2);
                Fill(gc, 5, 2, 6, 8, wxColour(0xCF, 0xE3, 0xF5));
              }};
    return m;
  }();
  return pieces;
}

}  // namespace

int g_missing_bitmap = 0;

wxBitmap LoadDatadeckBitmap(int id) {
  if (id == g_missing_bitmap) return wxNullBitmap;
  return DrawCached(Pieces(), id);
}

void SetMissingDatadeckBitmapForTesting(int id) { g_missing_bitmap = id; }

wxFont DatadeckFont(const char* face, int height, int weight) {
  velor::ui::LogFont lf;
  lf.lfHeight = height;
  lf.lfWeight = weight;
  lf.lfFaceName = face;
  return velor::ui::MakeFont(lf);
}

std::vector<int> DatadeckBitmapIds() {
  std::vector<int> ids;
  for (const auto& [id, p] : Pieces()) ids.push_back(id);
  return ids;
}

bool SaveDatadeckSkinPngs(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  bool ok = true;
  for (int id : DatadeckBitmapIds())
    ok = LoadDatadeckBitmap(id).ConvertToImage().SaveFile((folder / (std::to_string(id) + ".png")).string(),
                                                          wxBITMAP_TYPE_PNG) && ok;
  return ok;
}

}  // namespace velor::datadeck
