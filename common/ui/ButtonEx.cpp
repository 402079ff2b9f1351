/*
 * Keeps the looks and mouse state of a picture button and paints from them. The picture and style
 * setters store their values and ask for a repaint; OnPaint then runs Compose, DrawCaption and
 * DrawFootCaption in that order, so text lies on top of the picture. OnMouse keeps hovering_ and
 * pressed_, which choose the look, and held_, which remembers a press until its release and
 * decides whether that release is a click. Create comes first, since it makes the window and binds
 * both handlers.
 */
#include "common/ui/ButtonEx.h"

#include <wx/dcbuffer.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/tooltip.h>

#include "common/platform/text.h"
#include "common/service/LogManager.h"
#include "common/ui/ResourceFont.h"
#include "common/ui/Skin.h"

namespace velor::ui {

namespace {
// One-pixel lines as filled rectangles: exact pixels, no smoothing.
void Frame3d(wxDC& dc, const wxRect& r, const wxColour& top_left, const wxColour& bottom_right) {
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(top_left));
  dc.DrawRectangle(r.x, r.y, r.width, 1);
  dc.DrawRectangle(r.x, r.y, 1, r.height);
  // The second colour goes on last, so it owns the top right and bottom left corner pixels.
  dc.SetBrush(wxBrush(bottom_right));
  dc.DrawRectangle(r.x + r.width - 1, r.y, 1, r.height);
  dc.DrawRectangle(r.x, r.y + r.height - 1, r.width, 1);
}
}  // namespace

CButtonEx::~CButtonEx() = default;

bool CButtonEx::Create(wxWindow* parent, int id, const wxRect& rect) {
  if (!wxControl::Create(parent, id, rect.GetPosition(), rect.GetSize(), wxBORDER_NONE)) return false;
  // wxAutoBufferedPaintDC needs this style. The system then erases nothing, so OnPaint has to fill
  // the whole client area itself.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, &CButtonEx::OnPaint, this);
  // The second of two quick presses arrives as a double click event in place of a button down;
  // unbound, that click would be lost.
  for (auto type : {wxEVT_MOTION, wxEVT_ENTER_WINDOW, wxEVT_LEAVE_WINDOW, wxEVT_LEFT_DOWN, wxEVT_LEFT_DCLICK,
                    wxEVT_LEFT_UP})
    Bind(type, &CButtonEx::OnMouse, this);
  return true;
}

// Deferred looks also come through here when they are first drawn, so they use the source_ set at
// that moment.
wxBitmap CButtonEx::Picture(int id) const { return source_ ? source_(id) : LoadSkinBitmap(id); }

void CButtonEx::SetBitmaps(int normal, int hover, int pressed, int disabled) {
  // The old picture goes first, so a zero or failed normal id leaves the button blank at its
  // present size. A caller that wants a cursor must set it after this call.
  normal_ = wxNullBitmap;
  cursor_ = wxNullCursor;
  SetCursor(wxNullCursor);
  if (normal) {
    normal_ = Picture(normal);
    if (normal_.IsOk()) SetSize(normal_.GetSize());
  }
  hover_.Defer(hover);
  pressed_bmp_.Defer(pressed);
  disabled_.Defer(disabled);
  Refresh(false);
}

void CButtonEx::SetBitmapFiles(const std::string& normal, const std::string& hover, const std::string& pressed,
                               const std::string& disabled) {
  // An empty path or an unreadable file gives an invalid bitmap, and Compose then shows the normal
  // picture for that state.
  const auto load = [](const std::string& path) {
    wxBitmap b;
    if (path.empty()) return b;
    if (const wxImage image = LoadPictureFile(path); image.IsOk()) b = wxBitmap(image);
    return b;
  };
  normal_ = load(normal);
  if (normal_.IsOk()) SetSize(normal_.GetSize());
  hover_.Set(load(hover));
  pressed_bmp_.Set(load(pressed));
  disabled_.Set(load(disabled));
  Refresh(false);
}

void CButtonEx::SetBitmapHandles(const wxBitmap* normal, const wxBitmap* hover, const wxBitmap* pressed,
                                 const wxBitmap* disabled) {
  const auto take = [](const wxBitmap* b) { return b && b->IsOk() ? *b : wxNullBitmap; };
  normal_ = take(normal);
  hover_.Set(take(hover));
  pressed_bmp_.Set(take(pressed));
  disabled_.Set(take(disabled));
  Refresh(false);
}

void CButtonEx::SetCursorId(int id) {
  cursor_ = LoadSkinCursor(id);
  SetCursor(cursor_.IsOk() ? cursor_ : wxNullCursor);
}

void CButtonEx::SetFlat(bool flat, bool hover_border) {
  flat_ = flat;
  hover_border_ = hover_border;
  Refresh(false);
}

void CButtonEx::SetPressedFlat(bool pressed_flat) {
  pressed_flat_ = pressed_flat;
  Refresh(false);
}

void CButtonEx::SetPressedFrameColour(const wxColour& colour) {
  pressed_frame_ = colour;
  Refresh(false);
}

void CButtonEx::SetToolTipText(const std::string* text, bool activate) {
  if (text == nullptr || text->empty()) return;
  SetToolTip(wxString::FromUTF8(*text));
  if (!activate) UnsetToolTip();
}

wxSize CButtonEx::DoGetBestSize() const { return normal_.IsOk() ? normal_.GetSize() : wxSize(1, 1); }

void CButtonEx::Compose(wxDC& dc, bool disabled, bool pressed) const {
  const wxRect item(GetClientSize());
  const auto pick = [this](const DeferredPicture& look) -> const wxBitmap& {
    const wxBitmap& b = Look(look);
    return b.IsOk() ? b : normal_;
  };
  // Disabled wins over pressed and pressed over hover: a held button shows its pressed look
  // although hovering_ is true as well.
  if (disabled) {
    dc.DrawBitmap(pick(disabled_), 0, 0);
  } else if (pressed) {
    if (pressed_flat_) {
      dc.DrawBitmap(pick(pressed_bmp_), 0, 0);
    } else {
      // The picture shifts one pixel right and down, and the frame has its shadow at the top left,
      // the reverse of the raised look below. The frame is drawn after the picture because both
      // cover the edge pixels.
      dc.DrawBitmap(pick(pressed_bmp_), 1, 1);
      if (pressed_frame_.IsOk())
        Frame3d(dc, item, pressed_frame_, pressed_frame_);
      else
        Frame3d(dc, item, GetSysColour(COLOR_BTNSHADOW), GetSysColour(COLOR_BTNHIGHLIGHT));
    }
  } else if (hovering_) {
    dc.DrawBitmap(pick(hover_), 0, 0);
    if (flat_ && hover_border_) Frame3d(dc, item, GetSysColour(COLOR_BTNHIGHLIGHT), GetSysColour(COLOR_BTNSHADOW));
  } else {
    dc.DrawBitmap(normal_, 0, 0);
    if (!flat_) Frame3d(dc, item, GetSysColour(COLOR_BTNHIGHLIGHT), GetSysColour(COLOR_BTNSHADOW));
  }
}

void CButtonEx::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  dc.SetBackground(wxBrush(GetParent() ? GetParent()->GetBackgroundColour() : palette::kPaper));
  dc.Clear();
  // The clear comes before this return, so a button without a picture shows the parent's colour
  // and neither caption.
  if (!normal_.IsOk()) return;
  Compose(dc, !IsEnabled(), pressed_);
  DrawCaption(dc);
  DrawFootCaption(dc);
}

void CButtonEx::SetFootCaption(const std::string& text) {
  foot_caption_ = text;
  Refresh(false);
}

void CButtonEx::DrawFootCaption(wxDC& dc) const {
  if (foot_caption_.empty()) return;
  constexpr int kBand = 18;
  const wxSize size = GetClientSize();
  // In a button of 100 by 80 the band covers rows 62 to 79, and the name gets at most 94 pixels,
  // which leaves three free on either side.
  const wxRect band(0, size.y - kBand, size.x, kBand);
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(wxColour(255, 255, 255)));
  dc.DrawRectangle(band);
  LogFont lf;
  lf.lfHeight = PointsToHeight(9);
  lf.lfWeight = selected ? 700 : 400;
  lf.lfFaceName = "나눔고딕";
  // The font must be in the DC before Ellipsize, which measures the text with it.
  dc.SetFont(MakeFont(lf));
  dc.SetTextForeground(selected ? wxColour(223, 70, 70) : wxColour(80, 80, 80));
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  // A name wider than the picture ends with an ellipsis.
  const wxString shown = wxControl::Ellipsize(wxString::FromUTF8(foot_caption_), dc, wxELLIPSIZE_END, band.width - 6);
  dc.DrawLabel(shown, band, wxALIGN_CENTER);
}

std::pair<std::string, std::string> CButtonEx::SplitCaption(const std::string& text) {
  const size_t at = text.find("\r\n");
  if (at == std::string::npos) return {std::string(), text};
  return {text.substr(0, at), text.substr(at)};
}

void CButtonEx::DrawCaption(wxDC& dc) const {
  const std::string text = GetLabel().utf8_string();
  if (text.empty()) return;
  // Hovering turns the caption red just where there is a hover picture; asking for it here may
  // load it.
  const bool marked = selected || (hovering_ && Look(hover_).IsOk());
  dc.SetTextForeground(marked ? wxColour(223, 70, 70) : wxColour(123, 123, 123));
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  const auto [first, second] = SplitCaption(text);
  // Rows top-down from the part's corner, an empty row where two breaks meet.
  const auto draw = [&dc](const std::string& part, int x, int y, int points) {
    LogFont lf;
    lf.lfHeight = PointsToHeight(points);
    lf.lfWeight = 600;
    lf.lfFaceName = "나눔고딕";
    dc.SetFont(MakeFont(lf));
    const int row = dc.GetCharHeight();
    size_t from = 0;
    // For a caption "A\r\nB" the second part is "\r\nB". The first pass finds the break at 0,
    // draws nothing and moves y from 40 down by one row; the second pass draws B there.
    while (from <= part.size()) {
      size_t end = part.find("\r\n", from);
      if (end == std::string::npos) end = part.size();
      if (end > from) dc.DrawText(wxString::FromUTF8(part.substr(from, end - from)), x, y);
      y += row;
      if (end == part.size()) break;
      from = end + 2;
    }
  };
  if (!first.empty()) draw(first, 135, 20, 9);
  draw(second, 135, 40, 8);
}

// No grab of our own while the button is held: the pointer's own grab from
// the press (X's implicit grab, which GDK keeps for the window pressed)
// brings the release here wherever it happens, and it ends at the release
// itself. An explicit grab lasted until this thread had handled the release,
// and a press meant for another window that came in the meantime (the
// member quick, or this thread busy) was reported to the grab and never
// reached its window: the main window's close pressed just after 다음 was
// lost, with no line and no box.
void CButtonEx::OnMouse(wxMouseEvent& e) {
  const wxEventType type = e.GetEventType();
  if (!IsEnabled()) {
    // A button disabled while held must still note the release. Otherwise held_ would stay true,
    // and once enabled again the button would look pressed as soon as the pointer moved over it.
    if (type == wxEVT_LEFT_UP) held_ = false;
    return;
  }
  const bool inside = wxRect(GetClientSize()).Contains(e.GetPosition());
  if (type == wxEVT_MOTION || type == wxEVT_ENTER_WINDOW) {
    hovering_ = inside;
    // Dragging off a held button lifts the pressed look, and dragging back restores it.
    pressed_ = held_ && inside;
  } else if (type == wxEVT_LEAVE_WINDOW) {
    if (!held_) hovering_ = false;
  } else if (type == wxEVT_LEFT_DOWN || type == wxEVT_LEFT_DCLICK) {
    VELOR_LOG(text::Format("button %d: pressed", GetId()));
    held_ = true;
    pressed_ = true;
  } else if (type == wxEVT_LEFT_UP) {
    // A click needs the press and the release both on this button. A press elsewhere leaves held_
    // false, and a release outside leaves inside false.
    const bool click = held_ && inside;
    held_ = false;
    pressed_ = false;
    hovering_ = inside;
    // State, repaint and hover watch are settled before the event goes out, because its handler
    // may destroy this button. The return below likewise keeps the shared lines at the end from
    // touching it.
    Refresh(false);
    WatchHover();
    if (click) {
      wxCommandEvent ev(wxEVT_BUTTON, GetId());
      ev.SetEventObject(this);
      ProcessWindowEvent(ev);  // may end the dialog: nothing after it
    }
    return;
  }
  WatchHover();
  Refresh(false);
}

}  // namespace velor::ui
