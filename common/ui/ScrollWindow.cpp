/*
 * Scrolls a content larger than its window: an inner canvas beside two scroll bars carries the
 * painting and the child windows, and pos_ is the content point at the canvas's top left. A change
 * of size, area or style goes through UpdateBars, which works out bars and ranges with
 * ComputeScrollBars and applies them in Place. Bar and wheel events become an offset for
 * ScrollByOffset, which clamps it, moves children and thumbs and asks for a repaint. Create has to
 * run first, since the scrolling methods use the canvas and bars unchecked.
 */
#include "common/ui/ScrollWindow.h"

#include <wx/dcbuffer.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>

#include "common/service/SystemInformation.h"

namespace velor::ui {
namespace {

std::atomic<int> g_wheel_lines_override{0};  // 0: from the event

// Windows' MulDiv: a × b / c rounded half away from zero.
int MulDiv(int a, int b, int c) {
  // The product is formed in 64 bits and rounded on absolute values, with the sign put back last:
  // -20 × 3 / 120 is a half, rounded to 1, so the result is -1. A zero divisor also gives -1.
  if (c == 0) return -1;
  const int64_t n = static_cast<int64_t>(a) * b;
  const int64_t q = (std::llabs(n) + std::llabs(static_cast<int64_t>(c)) / 2) / std::llabs(static_cast<int64_t>(c));
  return static_cast<int>(((n < 0) != (c < 0)) ? -q : q);
}

// Both bars send the same event types, so "up" also means left on the horizontal bar.
int CodeOf(wxEventType t) {
  if (t == wxEVT_SCROLL_LINEUP) return SB_LINEUP;
  if (t == wxEVT_SCROLL_LINEDOWN) return SB_LINEDOWN;
  if (t == wxEVT_SCROLL_PAGEUP) return SB_PAGEUP;
  if (t == wxEVT_SCROLL_PAGEDOWN) return SB_PAGEDOWN;
  if (t == wxEVT_SCROLL_THUMBTRACK) return SB_THUMBTRACK;
  if (t == wxEVT_SCROLL_TOP) return SB_TOP;
  if (t == wxEVT_SCROLL_BOTTOM) return SB_BOTTOM;
  if (t == wxEVT_SCROLL_CHANGED) return SB_ENDSCROLL;
  return SB_NONE;
}

}  // namespace

ScrollSizes DefaultScrollSizes(wxSize total, wxSize page, wxSize line) {
  ScrollSizes s{total, page, line};
  // The page must be settled before the line, which is a tenth of it: a total of 350 gives a page
  // of 35 and a line of 3. A total under 100 leaves the line at 0, so line steps do not move.
  if (s.page.x == 0) s.page.x = s.total.x / 10;
  if (s.page.y == 0) s.page.y = s.total.y / 10;
  if (s.line.x == 0) s.line.x = s.page.x / 10;
  if (s.line.y == 0) s.line.y = s.page.y / 10;
  return s;
}

wxSize ScrollBarSizes(bool platform_marked, bool has_border) {
  // A marked platform adds a pixel and a border takes one, so both together cancel out. This is
  // the room set aside; Place sizes the bars themselves by the plain metrics.
  const int adjust = (platform_marked ? 1 : 0) - (has_border ? 1 : 0);
  return wxSize(SystemMetrics::kVScrollWidth + adjust, SystemMetrics::kHScrollHeight + adjust);
}

ScrollBarState ComputeScrollBars(wxSize total, wxSize visible, wxSize bars, wxPoint current) {
  ScrollBarState st;
  // Each bar takes room from the other axis and can make the second one necessary. Total 120 × 350
  // in 130 × 270 with bars of 17: x fits (-10), y overflows by 80; the vertical bar turns x into
  // 7, so the horizontal bar comes too and y becomes 97. That leaves 113 × 253 visible, and a
  // target y of 200 is pulled back to 97.
  st.range = wxSize(total.x - visible.x, total.y - visible.y);
  st.target = current;
  st.need_h = st.range.x > 0;
  if (st.need_h)
    st.range.y += bars.y;
  else
    st.target.x = 0;
  st.need_v = st.range.y > 0;
  if (st.need_v) {
    st.range.x += bars.x;
    if (!st.need_h && st.range.x > 0) {
      st.need_h = true;
      st.range.y += bars.y;
    }
  } else {
    st.target.y = 0;
  }
  if (st.range.x > 0 && st.target.x > st.range.x) st.target.x = st.range.x;
  if (st.range.y > 0 && st.target.y > st.range.y) st.target.y = st.range.y;
  st.visible = visible;
  if (st.need_v) st.visible.x -= bars.x;
  if (st.need_h) st.visible.y -= bars.y;
  // An axis without a bar gets range 0, which as the limit keeps ScrollByOffset from moving it.
  if (!st.need_h) st.range.x = 0;
  if (!st.need_v) st.range.y = 0;
  st.range.x = std::max(0, st.range.x);
  st.range.y = std::max(0, st.range.y);
  return st;
}

// Gives the raw target, which may be below 0 or INT_MAX; ScrollByCode clamps it. Any code not
// listed returns false and leaves *out as it was.
bool ScrollPosForCode(int code, int pos, int line, int page, int track, int* out) {
  switch (code) {
    case SB_LINEUP: *out = pos - line; return true;
    case SB_LINEDOWN: *out = pos + line; return true;
    case SB_PAGEUP: *out = pos - page; return true;
    case SB_PAGEDOWN: *out = pos + page; return true;
    case SB_THUMBTRACK: *out = track; return true;
    case SB_TOP: *out = 0; return true;
    case SB_BOTTOM: *out = INT_MAX; return true;
    default: return false;
  }
}

int WheelDisplacement(int delta, int lines_per_notch, int line, int page, bool shift, bool ctrl) {
  if (shift || ctrl || delta == 0) return 0;
  // One screen per notch.
  if (lines_per_notch == -1) return delta > 0 ? -page : page;
  // A positive delta scrolls up: 120 at 3 lines of 3 pixels gives -9. No remainder is kept between
  // events, so at 3 lines a delta of 10 gives nothing and 20 already a whole line.
  const int n = MulDiv(-delta, lines_per_notch, 120);
  const int64_t d = static_cast<int64_t>(n) * line;
  // At most one page per event: 20 lines of 3 pixels with a page of 35 move 35, not 60. The page
  // must not be negative, or the bounds of the clamp would cross.
  return static_cast<int>(std::clamp<int64_t>(d, -page, page));
}

// ---------------------------------------------------------------------------

bool CScrollWindow::Create(wxWindow* parent, int id, const wxRect& rect, long style) {
  if (!wxWindow::Create(parent, id, rect.GetPosition(), rect.GetSize(), wxBORDER_NONE | wxCLIP_CHILDREN))
    return false;
  // The scroll bits are kept here and not handed to wxWindow::Create, which would add native bars
  // of its own.
  style_ = style & (wxVSCROLL | wxHSCROLL);
  canvas_ = new wxWindow(this, wxID_ANY, wxPoint(0, 0), rect.GetSize(), wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE);
  // With this style wx does not erase the canvas, so DrawContent has to cover the whole visible
  // part.
  canvas_->SetBackgroundStyle(wxBG_STYLE_PAINT);
  canvas_->Bind(wxEVT_PAINT, &CScrollWindow::OnCanvasPaint, this);
  ForwardWheel(canvas_);
  hbar_ = new wxScrollBar(this, wxID_ANY, wxDefaultPosition, wxSize(50, SystemMetrics::kHScrollHeight), wxSB_HORIZONTAL);
  vbar_ = new wxScrollBar(this, wxID_ANY, wxDefaultPosition, wxSize(SystemMetrics::kVScrollWidth, 50), wxSB_VERTICAL);
  hbar_->Hide();
  vbar_->Hide();
  for (wxScrollBar* bar : {hbar_, vbar_}) {
    bar->Bind(wxEVT_SCROLL_LINEUP, &CScrollWindow::OnBar, this);
    bar->Bind(wxEVT_SCROLL_LINEDOWN, &CScrollWindow::OnBar, this);
    bar->Bind(wxEVT_SCROLL_PAGEUP, &CScrollWindow::OnBar, this);
    bar->Bind(wxEVT_SCROLL_PAGEDOWN, &CScrollWindow::OnBar, this);
    bar->Bind(wxEVT_SCROLL_THUMBTRACK, &CScrollWindow::OnBar, this);
    bar->Bind(wxEVT_SCROLL_TOP, &CScrollWindow::OnBar, this);
    bar->Bind(wxEVT_SCROLL_BOTTOM, &CScrollWindow::OnBar, this);
    bar->Bind(wxEVT_SCROLL_CHANGED, &CScrollWindow::OnBar, this);
  }
  // Bound after the bars exist, because a size event ends in Place, which uses both.
  Bind(wxEVT_SIZE, &CScrollWindow::OnSize, this);
  ForwardWheel(this);
  UpdateBars();
  return true;
}

// Call this for each child put on the canvas, so that the wheel over it scrolls too. The hover
// hook is added only if TakeFocusOnHover ran before; that call in turn belongs after Create, or
// the canvas misses its own hook.
void CScrollWindow::ForwardWheel(wxWindow* child) {
  child->Bind(wxEVT_MOUSEWHEEL, &CScrollWindow::OnWheel, this);
  if (focus_on_hover_ && child != this && child != canvas_)
    for (auto type : {wxEVT_MOTION, wxEVT_ENTER_WINDOW}) child->Bind(type, &CScrollWindow::OnHoverMotion, this);
}

void CScrollWindow::TakeFocusOnHover() {
  if (focus_on_hover_) return;
  focus_on_hover_ = true;
  SetCanFocus(true);
  // A pointer that jumps onto the window brings an enter without a move.
  for (auto type : {wxEVT_MOTION, wxEVT_ENTER_WINDOW}) {
    Bind(type, &CScrollWindow::OnHoverMotion, this);
    if (canvas_) canvas_->Bind(type, &CScrollWindow::OnHoverMotion, this);
  }
}

void CScrollWindow::OnHoverMotion(wxMouseEvent& e) {
  // The test spares a focus change on each move. A child that holds the focus loses it to this
  // window here.
  if (FindFocus() != this) SetFocus();
  e.Skip();  // the window under the pointer still sees the move
}

void CScrollWindow::SetWheelLinesForTesting(int lines) { g_wheel_lines_override = lines; }

void CScrollWindow::SetScrollArea(wxSize total, wxSize page, wxSize line) {
  sizes_ = DefaultScrollSizes(total, page, line);
  // An area set before Create is only stored; Create ends with UpdateBars, which applies it.
  if (GetHandle()) UpdateBars();
}

void CScrollWindow::RemoveScrollStyle(long style) {
  style_ &= ~style;
  if (GetHandle()) UpdateBars();
}

void CScrollWindow::OnSize(wxSizeEvent& e) {
  e.Skip();
  UpdateBars();
}

void CScrollWindow::UpdateBars() {
  // Place resizes windows, so the flag keeps a size event that arrives meanwhile from starting a
  // second layout inside the first. It must be cleared again on each way out.
  if (updating_ || canvas_ == nullptr) return;
  updating_ = true;
  const wxSize client = GetClientSize();
  const wxSize bars = ScrollBarSizes(System::CSystemInformation::Get().platform_marked, HasFlag(wxBORDER_SIMPLE));
  // The bars of an axis without its style never show.
  wxSize total = sizes_.total;
  // Capped to the client, the axis has no overflow of its own: 600 in a client of 130 counts as
  // 130. The room taken by the vertical bar can still ask for a horizontal one, hence the test
  // after ComputeScrollBars.
  if (!(style_ & wxHSCROLL)) total.x = std::min(total.x, client.x);
  if (!(style_ & wxVSCROLL)) total.y = std::min(total.y, client.y);
  ScrollBarState st;
  if (client.x < bars.x || client.y < bars.y) {
    // No room for the bars.
    st.visible = client;
    st.target = wxPoint(0, 0);
  } else {
    st = ComputeScrollBars(total, client, bars, pos_);
    if (!(style_ & wxHSCROLL) && st.need_h) {
      // The bar that cannot show does not take room either.
      st.need_h = false;
      st.range.x = 0;
      st.target.x = 0;
      st.visible.y = client.y;
    }
  }
  Place(st);
  updating_ = false;
}

void CScrollWindow::Place(const ScrollBarState& st) {
  // The limit comes first because ScrollToDevicePosition clamps against it, and the bars are
  // filled after the move so that they get the new pos_.
  limit_ = st.range;
  const wxSize visible(std::max(0, st.visible.x), std::max(0, st.visible.y));
  canvas_->SetSize(0, 0, visible.x, visible.y);
  ScrollToDevicePosition(st.target);
  if (st.need_v) {
    vbar_->SetSize(visible.x, 0, SystemMetrics::kVScrollWidth, visible.y);
    // With the visible height as thumb size, the thumb can travel total minus visible: 350 and 270
    // give positions 0 to 80.
    vbar_->SetScrollbar(pos_.y, visible.y, sizes_.total.y, visible.y);
  }
  if (st.need_h) {
    hbar_->SetSize(0, visible.y, visible.x, SystemMetrics::kHScrollHeight);
    hbar_->SetScrollbar(pos_.x, visible.x, sizes_.total.x, visible.x);
  }
  vbar_->Show(st.need_v);
  hbar_->Show(st.need_h);
  canvas_->Refresh(false);
}

void CScrollWindow::ScrollToDevicePosition(wxPoint p) {
  p.x = std::clamp(p.x, 0, std::max(0, limit_.x));
  p.y = std::clamp(p.y, 0, std::max(0, limit_.y));
  ScrollByOffset(p.x - pos_.x, p.y - pos_.y, true);
}

// Returns false if nothing moved, at an end or on an axis without its style bit. With do_scroll
// false only pos_ changes; children, thumbs and picture are then left to the caller.
bool CScrollWindow::ScrollByOffset(int dx, int dy, bool do_scroll) {
  wxPoint now = pos_;
  if (style_ & wxHSCROLL) now.x = static_cast<int>(std::clamp<int64_t>(int64_t(pos_.x) + dx, 0, limit_.x));
  if (style_ & wxVSCROLL) now.y = static_cast<int>(std::clamp<int64_t>(int64_t(pos_.y) + dy, 0, limit_.y));
  if (now == pos_) return false;
  // Children move against the scroll: from position 0 to 35 the shift is -35, so they go up.
  const wxPoint shift = pos_ - now;
  pos_ = now;
  if (do_scroll) {
    // -1 is a real coordinate here, not "keep the old one".
    for (wxWindow* child : canvas_->GetChildren()) {
      const wxRect r = child->GetRect();
      child->SetSize(r.x + shift.x, r.y + shift.y, r.width, r.height, wxSIZE_ALLOW_MINUS_ONE);
    }
    if (vbar_->IsShown()) vbar_->SetThumbPosition(pos_.y);
    if (hbar_->IsShown()) hbar_->SetThumbPosition(pos_.x);
    canvas_->Refresh(false);
  }
  return true;
}

bool CScrollWindow::ScrollByCode(int h_code, int v_code, bool do_scroll) {
  int x = pos_.x, y = pos_.y;
  const bool hx = ScrollPosForCode(h_code, pos_.x, sizes_.line.x, sizes_.page.x, hbar_->GetThumbPosition(), &x);
  const bool vy = ScrollPosForCode(v_code, pos_.y, sizes_.line.y, sizes_.page.y, vbar_->GetThumbPosition(), &y);
  if (!hx && !vy) return false;
  // Clamped before the subtraction, which turns the INT_MAX of SB_BOTTOM into the real end.
  x = static_cast<int>(std::clamp<int64_t>(x, 0, limit_.x));
  y = static_cast<int>(std::clamp<int64_t>(y, 0, limit_.y));
  const bool moved = ScrollByOffset(x - pos_.x, y - pos_.y, do_scroll);
  // Paints at once instead of waiting for the event loop, so the picture keeps up with a dragged
  // thumb.
  if (moved && do_scroll) canvas_->Update();
  return moved;
}

void CScrollWindow::OnBar(wxScrollEvent& e) {
  const int code = CodeOf(e.GetEventType());
  if (code == SB_NONE || code == SB_ENDSCROLL) {
    // The bar moved its thumb itself: follow it.
    if (e.GetEventObject() == vbar_) ScrollByOffset(0, vbar_->GetThumbPosition() - pos_.y, true);
    if (e.GetEventObject() == hbar_) ScrollByOffset(hbar_->GetThumbPosition() - pos_.x, 0, true);
    return;
  }
  if (e.GetEventObject() == vbar_)
    ScrollByCode(SB_NONE, code, true);
  else
    ScrollByCode(code, SB_NONE, true);
}

bool CScrollWindow::DoMouseWheel(int delta, bool shift, bool ctrl, int lines_per_notch) {
  if (shift || ctrl) return false;
  // The vertical axis wins whenever its style is set, even with nothing to scroll; the wheel moves
  // the horizontal axis only once the vertical style is removed and its bar is hidden or disabled.
  const bool vertical = (vbar_->IsShown() && vbar_->IsEnabled()) || (style_ & wxVSCROLL);
  const bool horizontal = (hbar_->IsShown() && hbar_->IsEnabled()) || (style_ & wxHSCROLL);
  if (vertical) {
    const int d = WheelDisplacement(delta, lines_per_notch, sizes_.line.y, sizes_.page.y, false, false);
    const bool moved = ScrollByOffset(0, d, true);
    if (moved) canvas_->Update();
    return moved;
  }
  if (horizontal) {
    const int d = WheelDisplacement(delta, lines_per_notch, sizes_.line.x, sizes_.page.x, false, false);
    const bool moved = ScrollByOffset(d, 0, true);
    if (moved) canvas_->Update();
    return moved;
  }
  return false;
}

void CScrollWindow::OnWheel(wxMouseEvent& e) {
  // A sideways wheel is dropped. No wheel event is skipped here, so wx treats each as handled.
  if (e.GetWheelAxis() != wxMOUSE_WHEEL_VERTICAL) return;
  int lines = e.IsPageScroll() ? -1 : e.GetLinesPerAction();
  if (const int forced = g_wheel_lines_override.load(); forced != 0) lines = forced;
  DoMouseWheel(e.GetWheelRotation(), e.ShiftDown(), e.ControlDown(), lines);
}

void CScrollWindow::OnCanvasPaint(wxPaintEvent&) {
  // Through a bitmap, as the static text: thin strokes of small text stay.
  wxBufferedPaintDC dc(canvas_);
  // At position 35 the content's y 35 lands on the canvas's top edge, so DrawContent need not know
  // the scroll position to place things.
  dc.SetDeviceOrigin(-pos_.x, -pos_.y);  // the content's coordinates
  DrawContent(dc);
}

}  // namespace velor::ui
