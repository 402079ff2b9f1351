/*
 * Shows a modal message box whose look and answers come from a table. A CardBoxTable lists the
 * buttons, the kinds of box and the picture ids; LayoutCardBox turns a kind, a picture number and
 * a text into sizes and positions without touching a window. The dialog's constructor creates the
 * table's buttons, then places and shows those the layout names. A click reaches OnCommand, which
 * stores the answer in result_ and ends the modal loop, and Run returns it. RunCardBox wraps this
 * for one box, and CCardBoxHost hands it to the message box relay.
 */
#include "common/ui/CardMessageBox.h"

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>

#include <algorithm>

#include "common/platform/text.h"
#include "common/service/LogManager.h"
#include "common/ui/ButtonEx.h"
#include "common/ui/DialogSkin.h"
#include "common/ui/HyperLink.h"
#include "common/ui/Skin.h"
#include "common/ui/SkinPainter.h"
#include "common/ui/StaticEx.h"
#include "common/ui/TopLevel.h"

namespace velor::ui::cardbox {
namespace {

using namespace skinpaint;
using palette::kPaper;

// The close cross and the title picture are filled with this colour too, so they show no edge
// against the title band.
const wxColour kBand(0xEE, 0xF2, 0xF6);
const wxColour kWhite(255, 255, 255);

// The box's frame: a title band 41 pixels high and side edges of 16 and 15
// pixels; the outer line runs on the window's outermost pixels.
enum class Side { kLeft, kRight, kNone };
// The painter captures its arguments by value because it is kept in the piece map and runs long
// after this call. Lines sit at half pixels so that a pen one pixel wide covers exactly one row or
// column: at h = 41 the line under the band fills row 40.
Painter FramePiece(bool band, Side side, bool top_line, bool bottom_line) {
  return [=](wxGraphicsContext& gc, int w, int h) {
    Fill(gc, 0, 0, w, h, band ? kBand : kPaper);
    gc.SetPen(wxPen(palette::kLine, 1));
    if (band) gc.StrokeLine(0, h - 0.5, w, h - 0.5);  // under the band
    if (top_line) gc.StrokeLine(0, 0.5, w, 0.5);
    if (bottom_line) gc.StrokeLine(0, h - 0.5, w, h - 0.5);
    if (side == Side::kLeft) gc.StrokeLine(0.5, 0, 0.5, h);
    if (side == Side::kRight) gc.StrokeLine(w - 0.5, 0, w - 0.5, h);
  };
}

// Built on the first call and kept, as pictures drawn in code and keyed by resource id. Each entry
// holds width, height and painter. The edge pieces 345 to 348 are a single pixel in one direction,
// while the corners 341 to 344 have their full size.
const std::map<int, Piece>& BoxPieces() {
  static const std::map<int, Piece> pieces = [] {
    std::map<int, Piece> m;
    m[341] = {16, 41, FramePiece(true, Side::kLeft, true, false)};
    m[342] = {15, 41, FramePiece(true, Side::kRight, true, false)};
    m[343] = {16, 12, FramePiece(false, Side::kLeft, false, true)};
    m[344] = {15, 12, FramePiece(false, Side::kRight, false, true)};
    m[345] = {1, 41, FramePiece(true, Side::kNone, true, false)};
    m[346] = {1, 12, FramePiece(false, Side::kNone, false, true)};
    m[347] = {16, 1, FramePiece(false, Side::kLeft, false, false)};
    // The right edge stands one pixel further right than the right corners.
    m[348] = {15, 1, [](wxGraphicsContext& gc, int w, int h) {
      Fill(gc, 0, 0, w, h, kPaper);
      gc.SetPen(wxPen(palette::kLine, 1));
      gc.StrokeLine(w - 1.5, 0, w - 1.5, h);
    }};
    m[333] = {17, 17, [](wxGraphicsContext& gc, int w, int h) { Fill(gc, 0, 0, w, h, kPaper); }};
    // The same groups of four ids stand in MakeTable, where the order is normal, hover, pressed,
    // disabled. A change to a group has to be made in both places.
    AddButtonLooks(m, {302, 304, 301, 303}, 86, 27, "예", 12);
    AddButtonLooks(m, {306, 308, 305, 307}, 86, 27, "아니오", 12);
    AddButtonLooks(m, {325, 327, 324, 326}, 86, 27, "재시도", 12);
    AddButtonLooks(m, {321, 323, 320, 322}, 86, 27, "확인", 12);
    AddButtonLooks(m, {527, 528, 525, 526}, 86, 27, "예", 12);
    AddButtonLooks(m, {531, 532, 529, 530}, 86, 27, "아니오", 12);
    AddButtonLooks(m, {546, 547, 544, 545}, 86, 27, "확인", 12);
    const auto close = [](const wxColour& ink) {
      return [ink](wxGraphicsContext& gc, int w, int h) {
        Fill(gc, 0, 0, w, h, kBand);
        gc.SetPen(wxPen(ink, 2));
        // In the 23 by 32 picture the two strokes join the corners of the area from 7,12 to 16,18.
        gc.StrokeLine(7, 12, w - 7, h - 14);
        gc.StrokeLine(w - 7, 12, 7, h - 14);
      };
    };
    m[311] = {23, 32, close(wxColour(0x6D, 0x6D, 0x6D))};
    m[313] = {23, 32, close(palette::kAccent)};
    m[310] = {23, 32, close(palette::kAccentDark)};
    m[312] = {23, 32, close(palette::kLine)};
    m[328] = {103, 16, [](wxGraphicsContext& gc, int w, int h) {
      Fill(gc, 0, 0, w, h, kWhite);
      Caption(gc, U("연결방법확인 ▸"), 0, 0, w, h, SkinFont(12, true), palette::kAccent);
    }};
    m[349] = {60, 41, [](wxGraphicsContext& gc, int w, int h) {
      // FramePiece draws the band's line in the last of its 41 rows, so the fill here stops at row
      // 39 and leaves that row alone.
      Fill(gc, 0, 0, w, h - 1, kBand);
      Caption(gc, U("안내"), 0, 0, w, h - 1, SkinFont(13, true), palette::kInk);
    }};
    m[548] = {481, 120, [](wxGraphicsContext& gc, int w, int h) {
      Fill(gc, 0, 0, w, h, kWhite);
      Lines(gc, {U("블랙박스의 SD카드를 PC에 연결해 주세요."), U("카드리더기를 사용하면 더 빠릅니다.")}, 0, 30, w, 24,
            SkinFont(14, true), palette::kInk);
    }};
    return m;
  }();
  return pieces;
}

// Pieces drawn in code win; an id without one, such as 318 or 420, comes from the skin.
wxBitmap LoadBoxBitmap(int id) {
  const wxBitmap own = DrawCached(BoxPieces(), id);
  return own.IsOk() ? own : LoadSkinBitmap(id);
}

// Builds what the two public tables share; they differ in their picture lists alone. A kind's
// number is its index in t.kinds, so new kinds go at the end. Each kind gives its bottom buttons,
// its box size when a picture is shown, the result of its close button, and looks that replace the
// common ones.
CardBoxTable MakeTable(std::vector<int> pictures) {
  CardBoxTable t;
  t.buttons = {
      {IDC_YES, "예", {302, 304, 301, 303}},
      {IDC_NO, "아니오", {306, 308, 305, 307}},
      {IDC_RETRY, "재시도", {325, 327, 324, 326}},
      {IDC_OK, "확인", {321, 323, 320, 322}},
      {IDC_START_OVER, "", {0, 0, 0, 0}},
      {IDC_CLOSE, "닫기", {311, 313, 310, 312}},
      {IDC_GUIDE, "연결방법확인", {328, 328, 328, 328}},
  };
  // The offset counts from the box's width divided by the second number. In a box 417 wide this
  // button starts at 417 / 2 - 43 = 165, which centres its picture of 86 pixels.
  const Bottom ok{IDC_OK, 2, -43};
  const Bottom yes{IDC_YES, 2, -88}, no{IDC_NO, 2, 2};
  const std::vector<Button> small_yes_no = {{IDC_YES, "예", {527, 528, 525, 526}},
                                            {IDC_NO, "아니오", {531, 532, 529, 530}}};
  const std::vector<Button> wide_ok = {{IDC_OK, "확인", {546, 547, 544, 545}}};
  t.kinds = {
      /*0*/ {{ok}, {417, 212}, 0, {}},
      /*1*/ {{yes, no}, {417, 212}, 1, {}},
      /*2*/ {{{IDC_RETRY, 2, -88}, no}, {417, 212}, 1, {}},
      /*3*/ {{{IDC_START_OVER, 3, 19, 143}, {IDC_NO, 3, 166}}, {417, 212}, 0, {}},
      /*4*/ {{}, {417, 212}, 0, {}},
      /*5*/ {{{IDC_START_OVER, 3, 28, 143}, {IDC_NO, 3, 175}}, {417, 212}, 0, {}},
      /*6*/ {{yes, no}, {385, 189}, 1, small_yes_no},
      /*7*/ {{yes, no}, {345, 170}, 1, small_yes_no},
      /*8*/ {{ok}, {385, 205}, 1, wide_ok},
      /*9*/ {{{IDC_OK, 2, -43, 86, 63}}, {513, 229}, 0, wide_ok},
  };
  t.other = {{}, {417, 212}, 0, {}};
  t.pictures = std::move(pictures);
  t.title = 349;
  t.load = &LoadBoxBitmap;
  return t;
}

}  // namespace

// A zero marks a picture number this table has no picture for. Load turns it into a null bitmap,
// and OnPaint then leaves the frame out.
const CardBoxTable& CamwardenBoxTable() {
  static const CardBoxTable table = MakeTable({318, 0, 420, 437, 0, 0, 548, 0});
  return table;
}

const CardBoxTable& StockroomBoxTable() {
  static const CardBoxTable table = MakeTable({318, 319, 420, 437, 524, 534, 548, 1197});
  return table;
}

// A negative or too large kind gets the fallback kind, which has no bottom buttons, so callers can
// use the result without a check.
const Kind& CardBoxTable::KindOf(int kind) const {
  if (kind < 0 || static_cast<size_t>(kind) >= kinds.size()) return other;
  return kinds[static_cast<size_t>(kind)];
}

// Picture numbers start at 1, as 0 means a text box: picture 3 is pictures[2], which is 420 in
// both tables. Numbers outside the list give 0, no bitmap.
int CardBoxTable::PictureBitmap(int picture) const {
  if (picture < 1 || static_cast<size_t>(picture) > pictures.size()) return 0;
  return pictures[static_cast<size_t>(picture) - 1];
}

// The kind's own looks come before the common ones. In kind 6 the yes button gets 527, 528, 525
// and 526, while the close button, not listed there, keeps 311, 313, 310 and 312. An unknown id
// gives four zeros.
std::array<int, 4> CardBoxTable::LooksOf(int id, int kind) const {
  for (const Button& b : KindOf(kind).own_looks)
    if (b.id == id) return b.bitmaps;
  for (const Button& b : buttons)
    if (b.id == id) return b.bitmaps;
  return {};
}

// The close button's answer depends on the kind. The -1 tells OnCommand that the id is no answer,
// so real results must not be negative.
int CardBoxTable::ResultOf(int id, int kind) const {
  switch (id) {
    case IDC_YES:
    case IDC_OK: return kMbResultOk;
    case IDC_NO: return kMbResultNo;
    case IDC_RETRY: return kMbResultRetry;
    case IDC_START_OVER: return 4;
    case IDC_CLOSE: return KindOf(kind).close_result;
    default: return -1;
  }
}

// Length is counted in UTF-16 units and not in pixels, so a Hangul syllable counts as one although
// it takes three bytes in UTF-8. The first line wins a tie. A carriage return before the break
// stays on the line and counts too.
std::string WidestLine(const std::string& text) {
  std::string widest;
  size_t widest_chars = 0;
  bool first = true;
  for (const std::string& line : text::Split(text, '\n')) {
    const size_t chars = text::Utf8ToUtf16(line).size();
    if (first || chars > widest_chars) {
      widest = line;
      widest_chars = chars;
      first = false;
    }
  }
  return widest;
}

// A break at the end opens one more line: "a\nb\n" counts as 3, and an empty text as 1.
int LineCount(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1; }

// A text box grows with its text from the table's minimum size; a picture box takes its kind's
// fixed size and shows no text. Text is measured through line_width, so the caller chooses the
// font and this function needs no window.
MessageBoxLayout LayoutCardBox(const CardBoxTable& t, int kind, int picture, const std::string& text,
                               const LineWidth& line_width) {
  MessageBoxLayout l;
  if (picture < 0 || picture > 8) picture = 0;
  const Kind& k = t.KindOf(kind);
  int W, H;
  if (picture == 0) {
    std::string line = WidestLine(text);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // A line wider than the kit's widest text wraps inside the static.
    const int cx = std::min(line_width(line), kMaxMessageTextWidth);
    const int text_height = std::min(t.line_height * LineCount(text), kMaxMessageTextHeight);
    W = std::max(cx + t.pad_width, t.min_width);
    H = std::max(text_height + t.pad_height, t.min_height);
    // Centres the text: with W = 417 and cx = 200 it starts at 208 - 100 = 108.
    l.text = wxRect(W / 2 - cx / 2, t.text_top, cx, text_height);
    l.text_shown = true;
  } else {
    W = k.picture_size.x;
    H = k.picture_size.y;
    l.text_shown = false;
    l.picture_bitmap = t.PictureBitmap(picture);
    l.picture_pos = t.picture_pos;
  }
  l.box = wxSize(W, H);
  if (picture != 0 && picture == t.guide_picture) l.controls.emplace_back(IDC_GUIDE, t.guide_rect);
  l.controls.emplace_back(IDC_CLOSE, wxRect(wxPoint(W - t.close_right, 0), t.close_size));
  // Bottom buttons are placed from the final size, so they move with a box that its text has
  // widened. For yes and no at W = 417 the left edges are 208 - 88 = 120 and 208 + 2 = 210.
  for (const Bottom& b : k.buttons)
    l.controls.emplace_back(b.id, wxRect(W / b.divisor + b.offset, H - b.from_bottom, b.width, t.bottom_height));
  return l;
}

// ---------------------------------------------------------------------------

CDlgVELORMessageBox::CDlgVELORMessageBox(const CardBoxTable& table, const std::string& text, int kind, int picture,
                                         wxWindow* parent)
    : table_(table),
      text_(text::CutUtf16(text, kMaxTextBytes + 1)),
      kind_(kind),
      picture_(picture < 0 || picture > 8 ? 0 : picture) {
  // Position and size are provisional until the layout is known. SetShape further down needs
  // wxFRAME_SHAPED.
  if (!wxDialog::Create(parent, wxID_ANY, wxString::FromUTF8(table_.title_text), wxPoint(0, 0), wxSize(417, 212),
                        wxBORDER_NONE | wxFRAME_NO_TASKBAR | wxFRAME_SHAPED))
    return;
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetBackgroundColour(*wxWHITE);

  text_ctrl_ = new CStaticEx;
  text_ctrl_->Create(this, IDC_TEXT);
  // The table's buttons are all created, hidden and outside the visible area. The loop over
  // layout_.controls later places and shows the ones this kind uses.
  for (const Button& b : table_.buttons) {
    auto* button = new CButtonEx;
    button->Create(this, b.id, wxRect(-100, -100, 1, 1));
    const std::array<int, 4> looks = table_.LooksOf(b.id, kind_);
    // The order matters: SetBitmaps loads the normal picture at once and so needs the source
    // first, and it drops the cursor, which therefore has to be set after it.
    button->SetBitmapSource(table_.load);
    if (looks[0]) button->SetBitmaps(looks[0], looks[1], looks[2], looks[3]);
    button->SetCursorId(IDC_SKIN_HAND_SMALL);
    button->SetFlat(true, false);
    button->SetPressedFlat(true);
    button->SetToolTipText(std::string(b.tooltip));
    button->Hide();
  }

  // A memory DC needs a bitmap selected before it can measure; one pixel is enough. The font is
  // the one the text control uses, so the measured width fits the drawn text.
  wxBitmap scratch(1, 1);
  wxMemoryDC dc(scratch);
  dc.SetFont(text_ctrl_->NormalFont());
  layout_ = LayoutCardBox(table_, kind_, picture_, text_, [&dc](const std::string& line) {
    return dc.GetTextExtent(wxString::FromUTF8(line)).GetWidth();
  });
  // The size must be set before centring, and the shape below is cut from the same size.
  SetSize(layout_.box);
  if (parent && parent->IsShown())
    CentreOnParent();
  else
    CentreOnScreen();
  for (const auto& [id, rect] : layout_.controls)
    if (wxWindow* w = FindWindow(id)) {
      w->SetSize(rect);
      w->Show();
    }
  // Kinds without bottom buttons still show their message: a box that
  // shows nothing tells the member nothing.
  text_ctrl_->SetSize(layout_.text);
  text_ctrl_->SetTextColor(table_.text_colour);
  text_ctrl_->SetAlign(kAlignCenter);
  text_ctrl_->SetText(text_);
  text_ctrl_->SetBackgroundBitmap(table_.background);
  // With a picture the layout gives no text rectangle, so the control holds the text but stays
  // hidden.
  text_ctrl_->Show(layout_.text_shown);

  SetShape(RoundedRegion(layout_.box, table_.corner));
  const wxPoint at = GetScreenPosition();
  VELOR_LOG(text::Format("message box: kind %d picture %d at %d,%d size %dx%d", kind_, picture_, at.x, at.y,
                         layout_.box.x, layout_.box.y));
  Bind(wxEVT_PAINT, &CDlgVELORMessageBox::OnPaint, this);
  drag_.Attach(this, [this](const wxPoint& p) { return p.y >= 0 && p.y < table_.drag_band && p.x >= 0 && p.x < GetSize().x; });
  Bind(wxEVT_BUTTON, &CDlgVELORMessageBox::OnCommand, this);
  // The key event is not skipped, so Enter and Escape do not reach the dialog's usual handling and
  // cannot answer the box.
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent&) { ++swallowed_keys_; });
  // A close request that can be refused is refused, so the box waits for one of its buttons.
  Bind(wxEVT_CLOSE_WINDOW, [](wxCloseEvent& e) {
    if (e.CanVeto()) e.Veto();
  });
}

CDlgVELORMessageBox::~CDlgVELORMessageBox() {
  // wxWidgets does not allow a window to be destroyed while it still holds the mouse capture.
  if (HasCapture()) ReleaseMouse();
}

wxBitmap CDlgVELORMessageBox::Load(int id) const {
  if (id == 0) return wxNullBitmap;
  return table_.load ? table_.load(id) : LoadSkinBitmap(id);
}

void CDlgVELORMessageBox::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  const wxSize size = GetClientSize();
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
  const wxBitmap background = Load(table_.background);
  const wxBitmap picture = picture_ ? Load(table_.PictureBitmap(picture_)) : wxNullBitmap;
  const wxBitmap title = Load(table_.title);
  std::array<wxBitmap, 8> frame;
  // Everything is loaded and checked before the first piece is drawn, so the box shows either its
  // complete frame or plain white. A picture counts only when one was asked for.
  bool all = background.IsOk() && title.IsOk() && (picture_ == 0 || picture.IsOk());
  for (size_t i = 0; i < frame.size(); ++i) {
    frame[i] = Load(table_.frame[i]);
    all = all && frame[i].IsOk();
  }
  frame_painted_ = all;
  if (!all) return;  // a missing picture: no frame at all
  // Later drawing covers earlier: the background fills the client area, the frame goes over it,
  // and the picture and title lie on top.
  dc.DrawBitmap(ScaleNearest(background, size.x, size.y), 0, 0);
  PaintFramePieces(dc, frame, size, table_.left_edge, table_.right_edge, table_.right_edge);
  if (picture_) dc.DrawBitmap(picture, table_.picture_pos);
  dc.DrawBitmap(title, table_.title_pos);
}

void CDlgVELORMessageBox::OnCommand(wxCommandEvent& e) {
  if (e.GetId() == IDC_GUIDE) {
    // The help page opens in the desktop's browser; the box stays open.
    OpenWebUrlOrReport(MessageBoxWebHost() + table_.guide_page);
    return;
  }
  const int result = table_.ResultOf(e.GetId(), kind_);
  if (result < 0) {
    // Events that are not answers go on to other handlers.
    e.Skip();
    return;
  }
  result_ = result;
  // The modal code is the same for each answer; the real one travels in result_. EndModal is valid
  // only inside a modal loop, and ClickForTesting can get here without one.
  if (IsModal()) EndModal(wxID_OK);
}

void CDlgVELORMessageBox::ClickForTesting(int id) {
  wxCommandEvent e(wxEVT_BUTTON, id);
  e.SetEventObject(FindWindow(id));
  ProcessWindowEvent(e);
}

int CDlgVELORMessageBox::Run() {
  // Both objects last until Run returns and so cover the whole modal loop.
  const ToolTipsHidden under_the_box(this);
  const WaitsHiddenUnderBox waits(this);
  Raise();
  ShowModal();
  // If the loop ended with no button having stored an answer, the box counts as closed with its
  // close button.
  if (result_ < 0) result_ = table_.KindOf(kind_).close_result;
  return result_;
}

int RunCardBox(const CardBoxTable& table, int kind, const std::string& text, int picture, wxWindow* owner) {
  // An owner already being destroyed must not become the parent of a new dialog; without one the
  // box centres on the screen.
  if (owner && owner->IsBeingDeleted()) owner = nullptr;
  CDlgVELORMessageBox box(table, text, kind, picture, owner);
  return box.Run();
}

CCardBoxHost::CCardBoxHost(const CardBoxTable& table)
    : MessageBoxRelay(WxMessageBoxUi([&table](int kind, const std::string& text, int picture, wxWindow* owner) {
        // The lambda holds a reference to the table, so the table must outlive the host. The two
        // tables above are function statics and last until the program ends.
        return RunCardBox(table, kind, text, picture, owner);
      })) {}

}  // namespace velor::ui::cardbox
