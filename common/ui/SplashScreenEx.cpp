/*
 * Turns a picture into a shaped popup window, shows and hides it through timers, and keeps it
 * centred over another window. Create must come first because the other steps act on the window it
 * makes; SetBitmap then sets size, place, shape and text area, so a custom text area is set after
 * it. Show and Hide record the owner's wish in wanted_shown_, which the deferred show check and
 * the move handler consult, since during a fade-out the window is still on the screen. The place
 * is kept in pos_, and the full shape in shape_ while a box reduces the visible one.
 */
#include "common/ui/SplashScreenEx.h"

#include <wx/dcbuffer.h>
#include <wx/display.h>
#include <wx/region.h>

#include <algorithm>

#include "common/ui/ResourceFont.h"
#include "common/ui/Skin.h"
#include "common/ui/StaticEx.h"

namespace velor::ui {

namespace {
// Both timers send their events to the popup itself, so these ids are what routes each to its own
// handler.
constexpr int kHideTimer = 0;
constexpr int kFadeTimer = 1;
constexpr int kFadeTickMs = 25;
}  // namespace

// Each row is scanned by alternately skipping unwanted pixels and measuring wanted ones, so runs
// in a row never touch. With opaque set, a row of key, red, red, key gives one run at x = 1 of
// width 2. An image that is not valid gives no runs.
std::vector<wxRect> KeyColourRuns(const wxImage& img, const wxColour& key, const RunScan& scan) {
  std::vector<wxRect> runs;
  if (!img.IsOk()) return runs;
  const int w = scan.width < 0 ? img.GetWidth() : std::min(scan.width, img.GetWidth()), h = img.GetHeight();
  const unsigned char* rgb = img.GetData();
  // The stride comes from the full image width even when the scan is narrower; otherwise rows
  // after the first would be read from the wrong place.
  const int stride = img.GetWidth() * 3;
  auto wanted = [&](int x, int y) {
    const unsigned char* p = rgb + y * stride + x * 3;
    const bool is_key = p[0] == key.Red() && p[1] == key.Green() && p[2] == key.Blue();
    // One comparison serves both modes: opaque true selects pixels that differ from the key, false
    // those equal to it.
    return is_key != scan.opaque;
  };
  for (int i = 0; i < h; ++i) {
    const int y = scan.top_down ? i : h - 1 - i;
    int x = 0;
    while (x < w) {
      while (x < w && !wanted(x, y)) ++x;
      if (x == w) break;
      const int start = x;
      while (x < w && wanted(x, y)) ++x;
      runs.emplace_back(start, y, x - start, 1);
    }
  }
  return runs;
}

std::vector<wxRect> OpaqueRuns(const wxImage& img, const wxColour& key) { return KeyColourRuns(img, key, {}); }

CSplashScreenEx::CSplashScreenEx() : hide_timer_(this, kHideTimer), fade_timer_(this, kFadeTimer) {
  LogFont lf;
  lf.lfHeight = 0;
  font_ = MakeFont(lf);
}

CSplashScreenEx::~CSplashScreenEx() {
  hide_timer_.Stop();
  fade_timer_.Stop();
  // The weak reference is null if the frame was destroyed first; a frame still alive must drop the
  // handler, or its next move would call into a dead popup.
  if (wxWindow* top = followed_.get()) top->Unbind(wxEVT_MOVE, &CSplashScreenEx::OnFollowedMoved, this);
}

void CSplashScreenEx::CentreOver(wxWindow* window) {
  if (!window) return;
  // The window is followed from now on, also one not on the screen yet (a
  // wait shown while the window is still being made, as the automatic
  // login's is): its moves once shown take the popup along.
  over_ = window;
  wxWindow* top = wxGetTopLevelParent(window);
  // Rebinding happens only when the frame changes. OnFollowedMoved calls this method on each move,
  // and binding again each time would pile up handlers.
  if (top != followed_.get()) {
    if (wxWindow* before = followed_.get()) before->Unbind(wxEVT_MOVE, &CSplashScreenEx::OnFollowedMoved, this);
    followed_ = top;
    if (top) top->Bind(wxEVT_MOVE, &CSplashScreenEx::OnFollowedMoved, this);
  }
  // Placed only over a window on the screen: one that is not has no place
  // to be centred over yet.
  if (!window->IsShownOnScreen() || !IsShown()) return;
  pos_ = CentredOver(window);
  Move(pos_);
  Raise();
}

wxPoint CSplashScreenEx::CentredOver(const wxWindow* window) const {
  const wxRect r(window->GetScreenPosition(), window->GetClientSize());
  const wxSize s = GetSize();
  // A 300-pixel client area at x = 100 and a 200-pixel popup give x = 150. A popup larger than the
  // area gets a negative offset and overhangs both sides.
  return wxPoint(r.x + (r.width - s.x) / 2, r.y + (r.height - s.y) / 2);
}

void CSplashScreenEx::SetPlace(const wxPoint& screen_pos) {
  pos_ = screen_pos;
  if (IsShown()) Move(pos_);
}

void CSplashScreenEx::HoldForBox() {
  // Shaped down to its middle pixel, which the box centred over it covers
  // (a shape of nothing is taken as no shape at all), rather than hidden: the
  // window stays mapped where it is, so that no window manager places it
  // anew when it comes back.
  if (box_holds_++ == 0) SetShape(wxRegion(GetSize().x / 2, GetSize().y / 2, 1, 1));
}

void CSplashScreenEx::ReleaseFromBox() {
  // A release without a hold is ignored, and with nested holds only the last release restores the
  // shape.
  if (box_holds_ == 0 || --box_holds_ > 0) return;
  SetShape(shape_);
  Refresh();
}

void CSplashScreenEx::OnFollowedMoved(wxMoveEvent& e) {
  // Skipping lets the frame's other move handlers run as well.
  e.Skip();
  if (wanted_shown_ && over_) CentreOver(over_.get());
}

bool CSplashScreenEx::Create(wxWindow* parent, const std::string& text, unsigned timeout_ms, unsigned style) {
  parent_ = parent;
  text_ = text;
  timeout_ = timeout_ms;
  style_ = style;
  if (!wxFrame::Create(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(1, 1),
                       wxFRAME_SHAPED | wxBORDER_NONE | wxSTAY_ON_TOP | wxFRAME_TOOL_WINDOW | wxFRAME_NO_TASKBAR |
                           (parent ? wxFRAME_FLOAT_ON_PARENT : 0)))
    return false;
  // wxAutoBufferedPaintDC requires this background style.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  can_fade_ = CanSetTransparent();
  Bind(wxEVT_PAINT, &CSplashScreenEx::OnPaint, this);
  Bind(wxEVT_TIMER, &CSplashScreenEx::OnTimer, this, kHideTimer);
  Bind(wxEVT_TIMER, &CSplashScreenEx::OnFade, this, kFadeTimer);
  for (auto type : {wxEVT_LEFT_DOWN, wxEVT_RIGHT_DOWN, wxEVT_MIDDLE_DOWN})
    Bind(type, [this](wxMouseEvent& e) { OnInput(e); });
  // A window hidden before the window system mapped it is reported shown
  // again when the map arrives: it is hidden once more.
  Bind(wxEVT_SHOW, [this](wxShowEvent& e) {
    if (e.IsShown() && !wanted_shown_)
      CallAfter([this] {
        // The wish is tested again because a Show may have come between the event and this
        // deferred call.
        if (!wanted_shown_) wxFrame::Show(false);
      });
    e.Skip();
  });
  for (auto type : {wxEVT_KEY_DOWN, wxEVT_CHAR_HOOK})
    Bind(type, [this](wxKeyEvent& e) { OnInput(e); });
  return true;
}

bool CSplashScreenEx::SetBitmap(int id, const wxColour& key) {
  bitmap_ = LoadSkinBitmap(id);
  if (!bitmap_.IsOk()) return false;
  const wxSize size = bitmap_.GetSize();
  text_rect_ = wxRect(size);
  if (style_ & CSS_CENTERSCREEN) {
    const wxRect area = wxDisplay(0u).GetClientArea();
    pos_ = wxPoint(area.x + (area.width - size.x) / 2, area.y + (area.height - size.y) / 2);
  } else if ((style_ & CSS_CENTERAPP) && parent_) {
    const wxRect r = parent_->GetScreenRect();
    pos_ = wxPoint(r.x + (r.width - size.x) / 2, r.y + (r.height - size.y) / 2);
  }
  SetSize(wxRect(pos_, size));
  wxRegion region;
  shape_bounds_ = wxRect();
  for (const wxRect& run : OpaqueRuns(bitmap_.ConvertToImage(), key)) {
    region.Union(run);
    shape_bounds_ = shape_bounds_.IsEmpty() ? run : shape_bounds_.Union(run);
  }
  shape_ = region;
  // During a hold the new shape is only stored; ReleaseFromBox applies it later.
  if (box_holds_ == 0) SetShape(region);
  Refresh();
  return true;
}

void CSplashScreenEx::SetTextFont(const std::string& face, int tenth_points) {
  LogFont lf;
  lf.lfFaceName = face;
  // The division drops tenths: 105 becomes 10 points.
  lf.lfHeight = PointsToHeight(tenth_points / 10);
  lf.lfWeight = 400;
  font_ = MakeFont(lf);
}

void CSplashScreenEx::Redraw() {
  Refresh();
  // Update paints at once, so new text appears even if the caller then keeps the UI thread busy.
  if (IsShown()) Update();
}

void CSplashScreenEx::SetText(const std::string& text) {
  text_ = text;
  Redraw();
}

void CSplashScreenEx::SetTextColor(const wxColour& c) {
  text_colour_ = c;
  Redraw();
}

void CSplashScreenEx::SetTextRect(const wxRect& r) {
  text_rect_ = r;
  Redraw();
}

void CSplashScreenEx::Show() {
  wanted_shown_ = true;
  SetSize(wxRect(pos_, bitmap_.IsOk() ? bitmap_.GetSize() : GetSize()));
  fade_timer_.Stop();
  if ((style_ & CSS_FADEIN) && can_fade_) {
    // Made fully transparent before it is mapped, so that the picture does not flash at full
    // strength before the first fade tick.
    SetTransparent(0);
    wxFrame::Show(true);
    fade_dir_ = 1;
    fade_step_ = 0;
    fade_timer_.Start(kFadeTickMs);
  } else {
    if (can_fade_) SetTransparent(255);
    wxFrame::Show(true);
  }
  Update();
  // The timeout runs from this call, so it includes the fade-in; another Show starts it afresh.
  if (timeout_ > 0) hide_timer_.StartOnce(static_cast<int>(timeout_));
}

void CSplashScreenEx::Hide() {
  wanted_shown_ = false;
  fade_timer_.Stop();
  // The window stays mapped until the last fade tick hides it. A Show in the meantime stops that
  // timer and so cancels the hiding.
  if ((style_ & CSS_FADEOUT) && can_fade_ && IsShown()) {
    fade_dir_ = -1;
    fade_step_ = 0;
    fade_timer_.Start(kFadeTickMs);
  } else {
    wxFrame::Show(false);
  }
}

void CSplashScreenEx::OnFade(wxTimerEvent&) {
  // 500 ms in, 200 ms out.
  const int steps = fade_dir_ > 0 ? 500 / kFadeTickMs : 200 / kFadeTickMs;
  ++fade_step_;
  // Fading in takes 20 ticks, with alpha 12 at the first and 255 at the last; fading out takes 8,
  // from 224 down to 0.
  const int alpha = fade_dir_ > 0 ? 255 * fade_step_ / steps : 255 - 255 * fade_step_ / steps;
  SetTransparent(static_cast<wxByte>(std::clamp(alpha, 0, 255)));
  if (fade_step_ < steps) return;
  fade_timer_.Stop();
  if (fade_dir_ < 0) {
    wxFrame::Show(false);
    SetTransparent(255);
  }
}

void CSplashScreenEx::OnTimer(wxTimerEvent&) {
  hide_timer_.Stop();
  Hide();
}

// Serves mouse buttons and keys alike. An input that hides the popup is consumed; otherwise it is
// passed on.
void CSplashScreenEx::OnInput(wxEvent& e) {
  if (style_ & CSS_HIDEONCLICK)
    Hide();
  else
    e.Skip();
}

void CSplashScreenEx::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  if (bitmap_.IsOk()) dc.DrawBitmap(bitmap_, 0, 0);
  dc.SetFont(font_);
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  dc.SetTextForeground(text_colour_);
  const wxString text = wxString::FromUTF8(text_);
  int align = 0;
  if (format_ & DT_CENTER) align |= wxALIGN_CENTER_HORIZONTAL;
  if (format_ & DT_RIGHT) align |= wxALIGN_RIGHT;
  // Without the single-line flag the vertical centring does not apply: the
  // lines stand from the top of the rectangle (DrawText's rule).
  if ((format_ & DT_VCENTER) && (format_ & DT_SINGLELINE)) align |= wxALIGN_CENTER_VERTICAL;
  if (format_ & DT_WORDBREAK) {
    TextMeasurer m;
    // Measures with the font selected above, so the font must be set before the layout for the
    // line breaks to match the drawn text.
    m.width = [&dc](const std::string& s) { return dc.GetTextExtent(wxString::FromUTF8(s)).GetWidth(); };
    m.line_height = dc.GetCharHeight();
    const int a = (format_ & DT_CENTER) ? kAlignCenter : (format_ & DT_RIGHT) ? kAlignRight : kAlignLeft;
    // LayoutText returns positions relative to the text area, hence the added offsets. Lines that
    // do not fit its height are dropped and the last one kept ends in "...".
    for (const LaidLine& l : LayoutText(text_, text_rect_.width, text_rect_.height, a, m))
      dc.DrawText(wxString::FromUTF8(l.text), text_rect_.x + l.x, text_rect_.y + l.y);
  } else {
    dc.DrawLabel(text, text_rect_, align);
  }
}

}  // namespace velor::ui
