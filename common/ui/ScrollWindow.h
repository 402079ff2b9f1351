// CScrollWindow: a child window that scrolls a drawn content of a given size
// with its own scroll bars and the mouse wheel. A derived view draws in
// DrawContent (the context already moved by the scroll position) and puts
// its child controls on Canvas(), which moves them as it scrolls.
//
// The bars are the kit's own controls at the thickness of the fixed metrics
// table (not the theme's), so that layouts and screenshots are stable. Which
// bars show, how far a code or a wheel notch scrolls: plain functions below.
#pragma once

#include <wx/scrolbar.h>
#include <wx/window.h>

#include <cstdint>

namespace velor::ui {

// The fixed metrics the widgets name.
struct SystemMetrics {
  static constexpr int kVScrollWidth = 17;   // SM_CXVSCROLL
  static constexpr int kHScrollHeight = 17;  // SM_CYHSCROLL
};

// Scroll codes of the bars.
enum ScrollCode : int {
  SB_LINEUP = 0, SB_LINEDOWN = 1, SB_PAGEUP = 2, SB_PAGEDOWN = 3, SB_THUMBPOSITION = 4, SB_THUMBTRACK = 5,
  SB_TOP = 6, SB_BOTTOM = 7, SB_ENDSCROLL = 8, SB_NONE = 0xFF,
};

struct ScrollSizes {
  wxSize total, page, line;
};
// Page 0 becomes a tenth of the total, line 0 a tenth of the page (per axis).
ScrollSizes DefaultScrollSizes(wxSize total, wxSize page, wxSize line);

// Thickness of the bars: the metric, +1 on a marked platform, −1 with a border.
wxSize ScrollBarSizes(bool platform_marked, bool has_border);

struct ScrollBarState {
  bool need_h = false, need_v = false;
  wxSize range;   // scroll limit per axis (0 when the bar is not needed)
  wxPoint target; // position after the update
  wxSize visible; // visible size once the needed bars are taken away
};
// Which bars a content of `total` needs in `visible` (the true client size,
// bars inside the client area), starting from the position `current`.
ScrollBarState ComputeScrollBars(wxSize total, wxSize visible, wxSize bar_sizes, wxPoint current);

// The new position on one axis for a code (SB_NONE or an unknown code: none).
// `track` is the thumb's track position.
bool ScrollPosForCode(int code, int pos, int line, int page, int track, int* out);

// The displacement of one wheel event on an axis with its line and page
// sizes; 0 when Shift or Ctrl is held. lines_per_notch −1 scrolls a page.
int WheelDisplacement(int delta, int lines_per_notch, int line, int page, bool shift, bool ctrl);

class CScrollWindow : public wxWindow {
 public:
  CScrollWindow() = default;
  bool Create(wxWindow* parent, int id, const wxRect& rect, long style = wxVSCROLL | wxHSCROLL);

  // total: the content size; page and line 0: the defaults.
  void SetScrollArea(wxSize total, wxSize page = wxSize(0, 0), wxSize line = wxSize(0, 0));
  void ScrollToOrigin() { ScrollToDevicePosition(wxPoint(0, 0)); }
  // Removes a bar for good (the style bit of the Windows control).
  void RemoveScrollStyle(long style);

  // Per axis a code (SB_NONE leaves the axis); true when something moved.
  virtual bool ScrollByCode(int h_code, int v_code, bool do_scroll = true);
  virtual bool ScrollByOffset(int dx, int dy, bool do_scroll = true);
  // The content's painting; dc is moved by the scroll position.
  virtual void DrawContent(wxDC& dc) = 0;

  void UpdateBars();
  wxPoint ScrollPosition() const { return pos_; }
  wxSize ScrollLimit() const { return limit_; }
  wxWindow* Canvas() const { return canvas_; }
  bool HasHBar() const { return hbar_ && hbar_->IsShown(); }
  bool HasVBar() const { return vbar_ && vbar_->IsShown(); }
  const ScrollSizes& Sizes() const { return sizes_; }
  // Wheel lines per notch (3 unless a test sets −1 or another value).
  static void SetWheelLinesForTesting(int lines);
  // Child windows of the canvas pass their wheel events to this window (and,
  // with TakeFocusOnHover, take the focus for it when the pointer moves).
  void ForwardWheel(wxWindow* child);
  // The window takes the keyboard focus whenever the pointer moves over it,
  // so that the keys and the wheel reach the list under the pointer.
  void TakeFocusOnHover();
  bool TakesFocusOnHover() const { return focus_on_hover_; }
  // What a wheel event does (also reached from the tests).
  bool DoMouseWheel(int delta, bool shift, bool ctrl, int lines_per_notch);

 protected:
  void ScrollToDevicePosition(wxPoint p);

 private:
  void OnSize(wxSizeEvent& e);
  void OnWheel(wxMouseEvent& e);
  void OnBar(wxScrollEvent& e);
  void OnCanvasPaint(wxPaintEvent&);
  void OnHoverMotion(wxMouseEvent& e);
  void Place(const ScrollBarState& st);

  ScrollSizes sizes_;
  long style_ = 0;
  bool updating_ = false;
  bool focus_on_hover_ = false;
  wxPoint pos_;
  wxSize limit_;
  wxWindow* canvas_ = nullptr;
  wxScrollBar* hbar_ = nullptr;
  wxScrollBar* vbar_ = nullptr;
};

}  // namespace velor::ui
