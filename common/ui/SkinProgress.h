// CSkinProgress: the skinned progress bar of the download and upgrade pages.
//
// The bar is a painter, not a window: it covers the rectangle of an anchor
// window (usually a hidden static of the dialog) and its owner paints it in
// its own paint handler, in z-order, so that two bars in one rectangle stack:
// the lower bar shows through every pixel of the upper one that has the
// bar's key colour RGB(212, 212, 212). CSkinProgressCtrl is a thin window
// around one painter, for a bar that stands alone.
//
// The skin is one bitmap of nine pieces side by side (left end, cap before
// the bar, first bar piece, middle mark, bar body, last bar piece, cap after
// the bar, empty track, right end); RGB(0, 255, 255) inside a piece is
// transparent. The pieces are stretched to the bar's thickness.
//
// Threads: SetPos and SetRange may be called from any thread; they change
// the values under the bar's lock and ask the UI thread for a refresh. Only
// the UI thread composes and paints. A drawing error is logged, never shown.
//
// The layout, the tile lists, the time text and the shortening of the
// message are plain functions below, so that they are checked without a
// window.
#pragma once

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/event.h>
#include <wx/timer.h>
#include <wx/window.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velor::ui {

// Colour of the composed bar that the owner's background shows through.
inline const wxColour kProgressKeyColour(212, 212, 212);
// Colour of a skin piece that is not drawn.
inline const wxColour kProgressMaskColour(0, 255, 255);

// ---- layout (pixels along the bar's axis) ----

// The fill covers [bar_start, bar_end) of the client's length, exactly the
// done fraction of it (truncated to whole pixels): nothing at the lower
// bound, half the track at 50 %, so that the bar never runs ahead of the
// percentage written beside it.
struct BarLayout {
  int length = 0;      // L: client length along the axis
  int piece = 0;       // P: piece size along the axis
  int track_end = 0;   // L - P
  int bar_start = 0;
  int bar_end = 0;
  bool operator==(const BarLayout&) const = default;
};

struct BarValues {
  int32_t lower = 0, upper = 100;
  int32_t start = 0;  // where the bar begins
  int32_t pos = 0;
  bool reverse = false;
};

// The bar's layout; `valid` false when the client is not longer than two
// pieces (nothing is drawn then). An empty range lays the bar out as 0 %.
struct BarLayoutResult {
  BarLayout layout;
  bool valid = false;
};
BarLayoutResult ComputeBarLayout(int length, int piece, const BarValues& v);

// One piece of the skin drawn at an offset along the axis. A fill tile is
// drawn only where it lies inside the fill.
struct BarTile {
  int piece = 0;  // 0..8
  int at = 0;
  bool fill = false;
  bool operator==(const BarTile&) const = default;
};
// Every tile of a full composition, in drawing order: the empty track with
// its two ends, then the fill's body with its first and last piece.
std::vector<BarTile> ComposeTiles(const BarLayout& l);
// The spans along the axis that differ between two layouts of one length
// and piece size (half-open [first, second)), merged and sorted.
std::vector<std::pair<int, int>> ChangedSpans(const BarLayout& before, const BarLayout& after);

// The percentage text (" 25%", or " (25%)" for a positive mode); an empty
// range reads 0 %.
std::string PercentText(int mode, const BarValues& v);

// The time estimate: start, elapsed, done and left in percent, remaining
// time, estimated end; dates only where they are not today's. `now` comes
// from the caller, so that tests inject it.
std::string GetTimeText(int mode, std::chrono::system_clock::time_point start,
                        std::chrono::system_clock::time_point now, const BarValues& v);

// Shortens `text` to fit `width` pixels with `room` pixels left for the other
// text: a trailing "..." is removed first; 0 when it fits as it is; minus the
// text's length (in characters) when not even two characters and "..." fit
// (the text is left unchanged); otherwise the number of characters removed,
// the text ending with "...".
int CompactText(std::string& text, int width, int room, const std::function<int(const std::string&)>& measure);

// ---- the painter ----

class CSkinProgress : public wxEvtHandler {
 public:
  static constexpr int kTimerMs = 500;

  // anchor: the window whose rectangle the bar covers (in its parent's client
  // coordinates); its parent is the owner that paints the bar. skin_id: a
  // skin bitmap id (0: the built-in skin). text_window: receives message and
  // progress text (null: none). text_mode: 0 none, 1 percentage, 2 time
  // estimate, 3 time or percentage; positive puts the text in parentheses.
  CSkinProgress(wxWindow* anchor, int32_t size, int skin_id = 0, bool reverse = false,
                wxWindow* text_window = nullptr, const std::string& message = "", int text_mode = 0);
  // Restores the text window's text and stops the timer. UI thread.
  ~CSkinProgress() override;
  CSkinProgress(const CSkinProgress&) = delete;
  CSkinProgress& operator=(const CSkinProgress&) = delete;

  // Any thread.
  int SetRange(int32_t lower, int32_t upper, int32_t step = 1, bool rescale = false, bool redraw = true);
  int32_t SetPos(int32_t pos, bool redraw = true);  // returns the old position
  int32_t GetPos() const;
  BarValues Values() const;

  // UI thread.
  void SetBitmap(int skin_id, bool redraw = true);
  void SetBitmap(const wxBitmap& skin, bool redraw = true);  // wxNullBitmap: built-in skin
  // Composes the bar (mode 1: fully) and asks the owner to repaint its
  // rectangle; the next paints copy with the key colour transparent.
  void Draw(int mode);
  // Rebuilds the skin and redraws (always fully when force is 1).
  void PrepareSkin(int force);
  // True when the layout differs from the one drawn last.
  bool UpdateLayout();
  // Follows the anchor, writes the texts and redraws what moved; 0 when the
  // bar has no owner.
  int Refresh();
  // Paints the bar into the owner's paint context at its rectangle.
  void Paint(wxDC& dc);
  // The composed image (the cached bar, client part), for tests.
  wxBitmap Composed();
  void SetClockForTesting(std::function<std::chrono::system_clock::time_point()> now) { now_ = std::move(now); }
  void ResetStart();
  // The bar fills the anchor's own client area and the anchor paints it (a
  // bar that stands alone).
  void PaintInsideAnchor();

  wxRect Rect() const { return rect_; }  // in the owner's client coordinates
  wxWindow* Owner() const { return owner_; }
  bool Vertical() const { return vertical_; }
  const std::string& LastText() const { return last_text_; }

 private:
  void Build();
  void ComposeFull();
  void ComposeSpans(const std::vector<std::pair<int, int>>& spans);
  void DrawTile(wxDC& dc, const BarTile& t, const BarLayout& l);
  void WriteTexts();
  void RequestRefresh();
  wxRect TargetRect() const;
  wxSize ClientSize() const;
  int Length() const;
  int Piece() const;
  void OnTimer(wxTimerEvent&);

  wxWindow* anchor_ = nullptr;
  wxWindow* owner_ = nullptr;
  wxWindow* text_window_ = nullptr;
  wxString saved_text_;
  std::string message_, last_text_;
  int text_mode_ = 0;
  bool vertical_ = false;
  bool transparent_ = false;
  wxRect rect_;

  mutable std::mutex mu_;  // the values below; workers write them
  BarValues values_;
  int32_t step_ = 1;
  int32_t prev_pos_ = 0;

  wxBitmap skin_source_;
  std::vector<wxBitmap> pieces_;  // nine pieces at the bar's thickness, masked
  wxBitmap cache_;
  BarLayout drawn_;
  bool has_drawn_ = false;
  std::chrono::system_clock::time_point start_time_;
  std::function<std::chrono::system_clock::time_point()> now_;
  wxTimer timer_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// A window that shows one bar alone, placed over the anchor.
class CSkinProgressCtrl : public wxWindow {
 public:
  CSkinProgressCtrl(wxWindow* parent, const wxRect& rect, int32_t size = 100, int skin_id = 0,
                    bool reverse = false, wxWindow* text_window = nullptr, const std::string& message = "",
                    int text_mode = 0);
  ~CSkinProgressCtrl() override;
  CSkinProgress& Bar() { return *bar_; }

 private:
  std::unique_ptr<CSkinProgress> bar_;
};

}  // namespace velor::ui
