/*
 * Draws a progress bar from a skin strip of nine pieces and writes its message with a percent or
 * time text into another window. Free functions turn the values into pixel extents, then into an
 * ordered list of tiles and the spans that differ from the last picture. CSkinProgress composes
 * these into cache_, and Paint copies the cache into the owner window. Values can be set from a
 * worker under mu_, but drawing is handed to the UI thread. A timer calls Refresh, which notices a
 * moved anchor or a changed extent and composes again. CSkinProgressCtrl wraps one such bar as a
 * window of its own.
 */
#include "common/ui/SkinProgress.h"

#include <wx/app.h>
#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/thread.h>

#include <algorithm>
#include <climits>
#include <ctime>

#include "common/platform/text.h"
#include "common/service/LogManager.h"
#include "common/ui/Skin.h"

namespace velor::ui {
namespace {

using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;  // 100 ns
// One day in Ticks: 24 x 3600 s x 10,000,000.
constexpr int64_t kDay = 864000000000LL;

std::string Join(const std::vector<std::string>& parts, size_t n) {
  std::string s;
  for (size_t i = 0; i < n && i < parts.size(); ++i) s += parts[i];
  return s;
}

// localtime_r fills the caller's own struct, so no static buffer is shared between threads.
std::tm Local(std::chrono::system_clock::time_point t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

bool SameDay(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
}

// The fourth number is the weekday, 1 for Sunday to 7 for Saturday. The trailing space parts the
// date from the clock text that follows.
std::string DateText(const std::tm& tm) {
  return text::Format("%04d/%02d/%02d/%02d ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_wday + 1);
}

std::string ClockText(const std::tm& tm) { return text::Format("%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec); }

// A duration of 100 ns units: whole days as "d:", then hh:mm:ss.
std::string DurationText(int64_t ticks) {
  // 90061 seconds give "1:01:01:01"; without a whole day the first field is left out. Negative
  // durations count as zero.
  std::string s;
  if (ticks < 0) ticks = 0;
  if (ticks >= kDay) s += text::Format("%d:", static_cast<int>(ticks / kDay));
  const int64_t secs = (ticks % kDay) / 10000000;
  s += text::Format("%02d:%02d:%02d", static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                    static_cast<int>(secs % 60));
  return s;
}

// The built-in skin: 90 × 16, nine pieces of 10 × 16.
wxBitmap BuiltInSkin() {
  wxImage img(90, 16);
  const wxColour track(0xE8, 0xEB, 0xEE), edge(0xB4, 0xBE, 0xC8), bar(0x1E, 0x6B, 0xB8), mark(0x5A, 0x9A, 0xDA);
  for (int piece = 0; piece < 9; ++piece) {
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 10; ++x) {
        wxColour c = track;
        const bool border = y == 0 || y == 15;
        // Pieces 2 to 5 are fill, the others track. Later assignments win: the edge colour
        // overrides the fill, and the mask colour overrides the edge at the outer corners.
        if (piece >= 2 && piece <= 5) c = piece == 3 && x >= 4 && x <= 5 ? mark : bar;
        if (border) c = edge;
        if ((piece == 0 && x == 0) || (piece == 8 && x == 9)) c = edge;
        // The four outer corner pixels take the mask colour, which Build makes transparent, so the
        // bar's corners look rounded.
        if ((piece == 0 && x == 0 && (y == 0 || y == 15)) || (piece == 8 && x == 9 && (y == 0 || y == 15)))
          c = kProgressMaskColour;
        img.SetRGB(piece * 10 + x, y, c.Red(), c.Green(), c.Blue());
      }
    }
  }
  return wxBitmap(img, 24);
}

}  // namespace

// ---------------------------------------------------------------------------

BarLayoutResult ComputeBarLayout(int length, int piece, const BarValues& v) {
  BarLayoutResult r;
  BarLayout& l = r.layout;
  l.length = length;
  l.piece = piece;
  // The two end caps need at least one pixel of track between them; otherwise the result stays
  // invalid and callers draw nothing.
  if (piece <= 0 || length - 2 * piece <= 0) return r;
  // Widened to 64 bits first, since the distance between two int32 limits can exceed int32.
  const int64_t span = static_cast<int64_t>(v.upper) - v.lower;
  auto scaled = [&](int32_t value) -> int64_t {
    if (span <= 0) return 0;  // an empty range shows 0 %
    const int64_t off = std::clamp<int64_t>(static_cast<int64_t>(value) - v.lower, 0, span);
    return off * length / span;
  };
  l.track_end = length - piece;
  const int64_t start = scaled(v.start);
  // The end never lies before the start, so a position below start gives an empty fill, not a
  // negative one.
  const int64_t end = std::max(start, scaled(v.pos));
  l.bar_start = static_cast<int>(start);
  l.bar_end = static_cast<int>(end);
  // Mirrors the extent. With length 200, range 0 to 100, start 0 and pos 25 the fill is 0 to 50,
  // and reversed it is 150 to 200.
  if (v.reverse) {
    l.bar_start = length - static_cast<int>(end);
    l.bar_end = length - static_cast<int>(start);
  }
  r.valid = true;
  return r;
}

// The order is the painting order, as later tiles cover earlier ones: track body, track caps, fill
// body, fill ends. With length 95 and piece 10 the last track tile covers 80 to 90, and the right
// cap at 85 is painted over its overhang.
std::vector<BarTile> ComposeTiles(const BarLayout& l) {
  std::vector<BarTile> t;
  const int P = l.piece;
  if (P <= 0 || l.length - 2 * P <= 0) return t;
  for (int x = P; x < l.track_end; x += P) t.push_back({7, x});
  t.push_back({0, 0});
  t.push_back({8, l.track_end});
  if (l.bar_end <= l.bar_start) return t;
  // The body's grid starts where the fill starts, so that a growing fill
  // keeps the tiles it already has.
  for (int x = l.bar_start; x < l.bar_end; x += P) t.push_back({4, x, true});
  t.push_back({2, l.bar_start, true});
  // For a fill shorter than one piece this position lies before bar_start, even below zero. That
  // is allowed because DrawTile cuts fill tiles to the fill: a fill of 0 to 4 puts this tile at -6
  // and shows its last 4 pixels.
  t.push_back({5, l.bar_end - P, true});
  return t;
}

// Returns sorted, non-overlapping half-open pixel ranges along the bar, empty when nothing
// changed. Repainting these with the new layout must give the same picture as a full compose, so
// every place where a tile changes has to be covered.
std::vector<std::pair<int, int>> ChangedSpans(const BarLayout& before, const BarLayout& after) {
  std::vector<std::pair<int, int>> spans;
  if (before.length != after.length || before.piece != after.piece) {
    spans.emplace_back(0, after.length);
    return spans;
  }
  if (before == after) return spans;
  const int P = after.piece;
  auto empty = [](const BarLayout& l) { return l.bar_end <= l.bar_start; };
  // The body tiles are laid out from bar_start, so a moved start shifts all of them. A reversed
  // bar that grows takes this path, because its bar_start is what moves.
  if (empty(before) || empty(after) || before.bar_start != after.bar_start) {
    // A fill that appears, goes or moves its start: both fills whole.
    if (!empty(before)) spans.emplace_back(before.bar_start, before.bar_end);
    if (!empty(after)) spans.emplace_back(after.bar_start, after.bar_end);
  } else {
    // The same start: the fill's last piece and what lies between the ends.
    spans.emplace_back(std::min(before.bar_end, after.bar_end) - P, std::max(before.bar_end, after.bar_end));
  }
  // Taking off a piece can reach below zero, so the ranges are cut to the bar before sorting. A
  // fill that grows from 50 to 63 with piece 10 gives 40 to 63: the old end piece at 40 must turn
  // into body.
  for (auto& s : spans) {
    s.first = std::clamp(s.first, 0, after.length);
    s.second = std::clamp(s.second, 0, after.length);
  }
  std::sort(spans.begin(), spans.end());
  std::vector<std::pair<int, int>> merged;
  for (const auto& s : spans) {
    if (s.first >= s.second) continue;
    // Overlapping or touching ranges become one, so no pixel is composed twice: 20 to 50 and 40 to
    // 70 give 20 to 70.
    if (!merged.empty() && s.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, s.second);
    else
      merged.push_back(s);
  }
  return merged;
}

// The sign of mode only decides the brackets. The leading space parts the text from the message it
// is appended to. An empty range gives 0 %.
std::string PercentText(int mode, const BarValues& v) {
  const int64_t span = static_cast<int64_t>(v.upper) - v.lower;
  const int64_t pct = span > 0 ? (static_cast<int64_t>(v.pos) - v.lower) * 100 / span : 0;
  std::string t = text::Format("%d%%", static_cast<int>(pct));
  if (mode > 0) t = "(" + t + ")";
  return " " + t;
}

// Builds start time, elapsed time, percent done / percent left, remaining time and expected end,
// bracketed when mode is positive. A date precedes the start or end only when that day is not
// today.
std::string GetTimeText(int mode, std::chrono::system_clock::time_point start,
                        std::chrono::system_clock::time_point now, const BarValues& v) {
  std::string s = " ";
  if (mode > 0) s += "(";
  const std::tm today = Local(now);
  const std::tm started = Local(start);
  if (!SameDay(started, today)) s += DateText(started);
  s += ClockText(started) + " - ";
  // A clock set back during the run would make this negative, so it is held at zero.
  const int64_t elapsed = std::max<int64_t>(0, std::chrono::duration_cast<Ticks>(now - start).count());
  s += DurationText(elapsed) + " - ";
  const int64_t span = static_cast<int64_t>(v.upper) - v.lower;
  // Progress in 1/256 of a percent, which keeps the estimate finer than whole percents. Range 0 to
  // 200 with start 0 and pos 50 gives 6400, shown as 25 %; after 10 s the total becomes 40 s, with
  // 30 s remaining.
  const int64_t p = span > 0 ? (static_cast<int64_t>(v.pos) - v.start) * 25600 / span : 0;
  s += text::Format("%d%% / ", static_cast<int>(p / 256));
  s += text::Format("%d%% - ", static_cast<int>(100 - p / 256));
  // elapsed × 25600 fits 64 bits for runs shorter than about 40 days;
  // longer ones divide first.
  int64_t total = elapsed;
  if (p > 0)
    total = elapsed <= INT64_MAX / 25600 ? elapsed * 25600 / p : elapsed / p * 25600;
  // Without progress there is nothing to extrapolate from: the remaining time shows zero and the
  // end equals start plus elapsed.
  s += DurationText(p > 0 ? total - elapsed : 0) + " - ";
  const std::tm end = Local(start + std::chrono::duration_cast<std::chrono::system_clock::duration>(Ticks(total)));
  if (!SameDay(end, today)) s += DateText(end);
  s += ClockText(end);
  if (mode > 0) s += ")";
  return s;
}

// Shortens text so that it and room more pixels fit into width. Returns 0 when it fits uncut, the
// number of characters dropped when it was cut, or minus the character count when even two
// characters with dots do not fit.
int CompactText(std::string& text, int width, int room, const std::function<int(const std::string&)>& measure) {
  const std::string original = text;
  std::string t = text;
  // Dots already at the end are taken off first so that they are not doubled. A text that then
  // fits is handed back without them.
  if (t.size() >= 3 && t.compare(t.size() - 3, 3, "...") == 0) t.resize(t.size() - 3);
  text = t;
  if (measure(t) + room <= width) return 0;
  // Cutting goes by whole UTF-8 characters, as a cut at a byte could leave half a character.
  const std::vector<std::string> chars = text::Utf8Chars(t);
  const int dots = measure("...");
  if (measure(Join(chars, 2)) + dots + room > width) {
    // The caller gets its text back unchanged, including dots taken off above.
    text = original;
    return -static_cast<int>(chars.size());
  }
  size_t n = chars.size();
  while (n > 1 && measure(Join(chars, n)) + dots / 2 + room > width) --n;
  text = Join(chars, n) + "...";
  return static_cast<int>(chars.size() - n);
}

// ---------------------------------------------------------------------------

CSkinProgress::CSkinProgress(wxWindow* anchor, int32_t size, int skin_id, bool reverse, wxWindow* text_window,
                             const std::string& message, int text_mode)
    : anchor_(anchor), owner_(anchor ? anchor->GetParent() : nullptr), text_window_(text_window), timer_(this) {
  // The clock must be in place before ResetStart below, which calls it.
  now_ = [] { return std::chrono::system_clock::now(); };
  // Comes before SetBitmap, because Build needs the rectangle and the orientation to size the
  // pieces.
  rect_ = TargetRect();
  vertical_ = rect_.width < rect_.height;
  // Kept so that the destructor can put the label back.
  if (text_window_) saved_text_ = text_window_->GetLabel();
  // Init.
  transparent_ = false;
  last_text_.clear();
  SetBitmap(skin_id, false);
  text_mode_ = text_mode;
  SetRange(0, size, 1, false, false);
  message_ = message;
  {
    std::lock_guard lock(mu_);
    values_.reverse = reverse;
  }
  // Follows SetRange, since the position is set to the lower limit.
  ResetStart();
  Bind(wxEVT_TIMER, &CSkinProgress::OnTimer, this);
  timer_.Start(kTimerMs);
  Refresh();
}

// Gives the bar's area back to the owner and restores the borrowed label. Windows already being
// destroyed are left alone.
CSkinProgress::~CSkinProgress() {
  timer_.Stop();
  if (owner_ && !owner_->IsBeingDeleted()) owner_->RefreshRect(rect_);
  if (text_window_ && !text_window_->IsBeingDeleted()) text_window_->SetLabel(saved_text_);
}

// Switches from drawing in the parent at the anchor's place to drawing in the anchor itself.
// owner_ must change first, as TargetRect chooses its coordinates by it: from then on the
// rectangle starts at the anchor's client origin.
void CSkinProgress::PaintInsideAnchor() {
  owner_ = anchor_;
  rect_ = TargetRect();
  vertical_ = rect_.width < rect_.height;
  Build();
  has_drawn_ = false;
}

wxRect CSkinProgress::TargetRect() const {
  if (anchor_ == nullptr) return wxRect();
  if (owner_ == anchor_) return wxRect(anchor_->GetClientSize());
  return anchor_->GetRect();
}

// The area inside the one-pixel edge that Paint draws on each side. cache_ has this size.
wxSize CSkinProgress::ClientSize() const {
  return wxSize(std::max(0, rect_.width - 2), std::max(0, rect_.height - 2));
}

int CSkinProgress::Length() const { return vertical_ ? ClientSize().y : ClientSize().x; }

// A strip 90 pixels wide gives pieces of 10; a remainder of the division is not used.
int CSkinProgress::Piece() const { return skin_source_.IsOk() ? skin_source_.GetWidth() / 9 : 0; }

int CSkinProgress::SetRange(int32_t lower, int32_t upper, int32_t step, bool rescale, bool redraw) {
  if (anchor_ == nullptr) return 0;
  {
    std::lock_guard lock(mu_);
    // Keeps the proportions: pos 25 in 0 to 100 becomes 100 in 0 to 400. The mapping reads the old
    // limits, so it has to run before they are overwritten.
    if (rescale) {
      const int64_t old_span = static_cast<int64_t>(values_.upper) - values_.lower;
      const int64_t new_span = static_cast<int64_t>(upper) - lower;
      auto map = [&](int32_t v) {
        if (old_span <= 0) return lower;
        return static_cast<int32_t>(lower + (static_cast<int64_t>(v) - values_.lower) * new_span / old_span);
      };
      values_.start = map(values_.start);
      values_.pos = map(values_.pos);
      prev_pos_ = map(prev_pos_);
    }
    values_.lower = lower;
    values_.upper = upper;
    step_ = step;
  }
  // Called after the lock's scope has ended, because on the UI thread a refresh reaches Values(),
  // which takes mu_ again.
  if (redraw) RequestRefresh();
  return 1;
}

int32_t CSkinProgress::SetPos(int32_t pos, bool redraw) {
  if (anchor_ == nullptr) return 0;
  int32_t old;
  {
    std::lock_guard lock(mu_);
    // The limits may come in either order, while std::clamp needs the lower one first. After that
    // the position is also kept from falling below start.
    const int32_t lo = std::min(values_.lower, values_.upper), hi = std::max(values_.lower, values_.upper);
    pos = std::clamp(pos, lo, hi);
    pos = std::max(pos, values_.start);
    old = values_.pos;
    prev_pos_ = old;
    values_.pos = pos;
  }
  if (redraw) RequestRefresh();
  return old;
}

int32_t CSkinProgress::GetPos() const {
  std::lock_guard lock(mu_);
  return values_.pos;
}

// A copy taken under the lock, so that one drawing step works with limits and position that belong
// together.
BarValues CSkinProgress::Values() const {
  std::lock_guard lock(mu_);
  return values_;
}

void CSkinProgress::ResetStart() {
  start_time_ = now_();
  std::lock_guard lock(mu_);
  values_.pos = values_.lower;
}

void CSkinProgress::RequestRefresh() {
  if (wxIsMainThread()) {
    Refresh();
    return;
  }
  // Only the UI thread draws: a worker asks for a refresh there.
  std::weak_ptr<int> alive = alive_;
  if (wxTheApp)
    wxTheApp->CallAfter([this, alive] {
      if (alive.lock()) Refresh();
    });
}

void CSkinProgress::SetBitmap(int skin_id, bool redraw) {
  // Id 0, or an id whose bitmap does not load, ends in the built-in skin.
  SetBitmap(skin_id ? LoadSkinBitmap(skin_id) : wxNullBitmap, redraw);
}

void CSkinProgress::SetBitmap(const wxBitmap& skin, bool redraw) {
  // Below 9 pixels of width a piece would be 0 pixels wide.
  if (skin.IsOk() && skin.GetWidth() >= 9 && skin.GetHeight() > 0)
    skin_source_ = wxBitmap(skin.ConvertToImage(), 24);
  else
    skin_source_ = BuiltInSkin();
  Build();
  has_drawn_ = false;
  if (redraw) Refresh();
}

// The nine pieces at the bar's thickness; vertical bars get them turned.
void CSkinProgress::Build() {
  // Needed again whenever the skin, thickness or orientation changes. The cache goes as well,
  // since it was composed from the old pieces. With no room inside the edge the list stays empty,
  // and ComposeFull then yields no picture.
  pieces_.clear();
  cache_ = wxNullBitmap;
  const int P = Piece();
  const wxSize client = ClientSize();
  const int thickness = vertical_ ? client.x : client.y;
  if (P <= 0 || thickness <= 0) return;
  wxImage skin = skin_source_.ConvertToImage();
  // Only the thickness is scaled; the width stays, so each piece is still a ninth of the strip.
  skin.Rescale(skin.GetWidth(), thickness, wxIMAGE_QUALITY_NORMAL);
  for (int i = 0; i < 9; ++i) {
    wxImage piece = skin.GetSubImage(wxRect(i * P, 0, P, thickness));
    if (vertical_) {
      // Swaps x and y, which puts a piece's left end at the top. A vertical bar therefore fills
      // downwards from the top unless reversed.
      wxImage turned(thickness, P);
      for (int y = 0; y < P; ++y)
        for (int x = 0; x < thickness; ++x)
          turned.SetRGB(x, y, piece.GetRed(y, x), piece.GetGreen(y, x), piece.GetBlue(y, x));
      piece = turned;
    }
    wxBitmap bmp(piece, 24);
    bmp.SetMask(new wxMask(bmp, kProgressMaskColour));
    pieces_.push_back(bmp);
  }
}

// Only tells whether a redraw is needed and stores nothing. It compares pixels, not values: at
// length 200 and range 0 to 1000, moving from 500 to 504 stays at pixel 100 and draws nothing.
bool CSkinProgress::UpdateLayout() {
  const BarLayoutResult r = ComputeBarLayout(Length(), Piece(), Values());
  if (!r.valid) return false;
  return !has_drawn_ || r.layout.track_end != drawn_.track_end || r.layout.bar_end != drawn_.bar_end ||
         r.layout.bar_start != drawn_.bar_start;
}

void CSkinProgress::DrawTile(wxDC& dc, const BarTile& t, const BarLayout& l) {
  if (t.piece < 0 || t.piece >= static_cast<int>(pieces_.size()) || !pieces_[t.piece].IsOk()) {
    // Logged, never shown: this runs inside paint handlers.
    VELOR_LOG(text::Format("progress bar: piece %d missing at %d", t.piece, t.at));
    return;
  }
  const wxBitmap& piece = pieces_[t.piece];
  const int P = vertical_ ? piece.GetHeight() : piece.GetWidth();
  // A fill tile shows only its part inside the fill.
  const int from = t.fill ? std::max(t.at, l.bar_start) : t.at;
  const int to = t.fill ? std::min(t.at + P, l.bar_end) : t.at + P;
  if (to <= from) return;
  if (from == t.at && to == t.at + P) {
    dc.DrawBitmap(piece, vertical_ ? wxPoint(0, t.at) : wxPoint(t.at, 0), true);
    return;
  }
  const wxRect part = vertical_ ? wxRect(0, from - t.at, piece.GetWidth(), to - from)
                                : wxRect(from - t.at, 0, to - from, piece.GetHeight());
  dc.DrawBitmap(piece.GetSubBitmap(part), vertical_ ? wxPoint(0, from) : wxPoint(from, 0), true);
}

void CSkinProgress::ComposeFull() {
  const wxSize client = ClientSize();
  const BarLayoutResult r = ComputeBarLayout(Length(), Piece(), Values());
  // Cleared first, so that a failed compose leaves the bar marked as not drawn and the next call
  // tries again.
  has_drawn_ = false;
  if (!r.valid || pieces_.size() != 9 || client.x <= 0 || client.y <= 0) {
    cache_ = wxNullBitmap;
    return;
  }
  if (!cache_.IsOk() || cache_.GetSize() != client) cache_ = wxBitmap(client.x, client.y, 24);
  {
    // The inner scope ends the memory DC, which releases the bitmap before others use it.
    wxMemoryDC dc(cache_);
    // Pixels that no tile covers, and those masked out of the tiles, keep the key colour; Paint
    // later lets the owner's background show there.
    dc.SetBackground(wxBrush(kProgressKeyColour));
    dc.Clear();
    for (const BarTile& t : ComposeTiles(r.layout)) DrawTile(dc, t, r.layout);
  }
  drawn_ = r.layout;
  has_drawn_ = true;
}

// Updates cache_ in place, so the caller must have a composed cache of the current size. Each span
// is reset to the key colour, then every tile touching it is drawn in list order, which keeps the
// same layering as a full compose.
void CSkinProgress::ComposeSpans(const std::vector<std::pair<int, int>>& spans) {
  const BarLayoutResult r = ComputeBarLayout(Length(), Piece(), Values());
  if (!r.valid) return;
  const std::vector<BarTile> tiles = ComposeTiles(r.layout);
  const int P = r.layout.piece;
  {
    wxMemoryDC dc(cache_);
    const wxSize client = ClientSize();
    for (const auto& [from, to] : spans) {
      const wxRect clip = vertical_ ? wxRect(0, from, client.x, to - from) : wxRect(from, 0, to - from, client.y);
      dc.SetClippingRegion(clip);
      dc.SetPen(*wxTRANSPARENT_PEN);
      dc.SetBrush(wxBrush(kProgressKeyColour));
      dc.DrawRectangle(clip);
      for (const BarTile& t : tiles)
        if (t.at < to && t.at + P > from) DrawTile(dc, t, r.layout);
      // Clipping regions intersect in wxWidgets, so without this the next span would be cut by the
      // previous one.
      dc.DestroyClippingRegion();
    }
  }
  drawn_ = r.layout;
}

// Brings cache_ up to date and asks the owner to repaint; the screen changes only when the paint
// handler calls Paint. Mode 1 forces a full compose, other modes redraw just the changed spans
// when the cache is usable.
void CSkinProgress::Draw(int mode) {
  if (!wxIsMainThread()) {
    // Workers never draw; the UI thread composes on its next turn.
    RequestRefresh();
    return;
  }
  const wxSize client = ClientSize();
  const bool full = mode == 1 || !has_drawn_ || !cache_.IsOk() || cache_.GetSize() != client;
  if (full) {
    ComposeFull();
  } else {
    const BarLayoutResult r = ComputeBarLayout(Length(), Piece(), Values());
    if (r.valid) ComposeSpans(ChangedSpans(drawn_, r.layout));
  }
  transparent_ = true;
  if (owner_) owner_->RefreshRect(rect_, false);
}

void CSkinProgress::PrepareSkin(int force) {
  if (!wxIsMainThread()) {
    RequestRefresh();
    return;
  }
  Build();
  // Makes the following Draw compose everything, whatever force is.
  has_drawn_ = false;
  Draw(force == 1 ? 1 : 0);
}

// Lets a paint that comes before the first Draw still find a picture. The result is invalid when
// the bar is too small for its pieces.
wxBitmap CSkinProgress::Composed() {
  if (!has_drawn_ || !cache_.IsOk() || cache_.GetSize() != ClientSize()) ComposeFull();
  return cache_;
}

// The DC must be in the owner's coordinates, since rect_ is. A rectangle of 2 pixels or less has
// nothing inside its edge.
void CSkinProgress::Paint(wxDC& dc) {
  if (rect_.width <= 2 || rect_.height <= 2) return;
  const wxBitmap composed = Composed();
  if (!composed.IsOk()) return;
  // The static edge: shadow above and left, light below and right.
  dc.SetPen(wxPen(GetSysColour(COLOR_BTNSHADOW)));
  dc.DrawLine(rect_.x, rect_.y, rect_.GetRight(), rect_.y);
  dc.DrawLine(rect_.x, rect_.y, rect_.x, rect_.GetBottom());
  dc.SetPen(wxPen(GetSysColour(COLOR_BTNHIGHLIGHT)));
  // DrawLine leaves out its end point, hence the + 1 to reach the corner pixel.
  dc.DrawLine(rect_.x, rect_.GetBottom(), rect_.GetRight() + 1, rect_.GetBottom());
  dc.DrawLine(rect_.GetRight(), rect_.y, rect_.GetRight(), rect_.GetBottom());
  if (transparent_) {
    // The mask goes on a separate bitmap, so that cache_ stays plain for later span updates.
    wxBitmap keyed = composed.GetSubBitmap(wxRect(composed.GetSize()));
    keyed.SetMask(new wxMask(keyed, kProgressKeyColour));
    dc.DrawBitmap(keyed, rect_.x + 1, rect_.y + 1, true);
  } else {
    dc.DrawBitmap(composed, rect_.x + 1, rect_.y + 1, false);
  }
}

void CSkinProgress::WriteTexts() {
  if (text_window_ == nullptr) return;
  // Mode 1 appends the percent, 2 the time text, 3 the time text only if the whole message fits
  // beside it; with others the message stands alone. The message is what gets shortened, never the
  // appended text.
  const int mode = std::abs(text_mode_);
  const BarValues v = Values();
  std::string chosen;
  std::string message = message_;
  wxClientDC dc(text_window_);
  dc.SetFont(text_window_->GetFont());
  auto measure = [&dc](const std::string& s) { return dc.GetTextExtent(wxString::FromUTF8(s)).GetWidth(); };
  const int width = text_window_->GetClientSize().x;
  const std::string percent = PercentText(text_mode_, v);
  if (mode == 1) {
    chosen = percent;
    CompactText(message, width, measure(chosen), measure);
  } else if (mode == 2 || mode == 3) {
    const std::string time = GetTimeText(text_mode_, start_time_, now_(), v);
    // Tried on a copy, so that the message is still whole if the shorter percent text is chosen.
    std::string trial = message;
    if (mode == 2 || CompactText(trial, width, measure(time), measure) == 0) {
      chosen = time;
      CompactText(message, width, measure(chosen), measure);
    } else {
      chosen = percent;
      CompactText(message, width, measure(chosen), measure);
    }
  }
  const std::string full = message + chosen;
  // The timer comes here on every tick; setting the label only on a change spares the window
  // needless repaints.
  if (full != last_text_) {
    last_text_ = full;
    text_window_->SetLabel(wxString::FromUTF8(full));
  }
}

// Returns 0 without a window to draw in, else 1. Texts are written even while the owner is hidden;
// composing waits until it is shown.
int CSkinProgress::Refresh() {
  if (anchor_ == nullptr || owner_ == nullptr) return 0;
  const wxRect target = TargetRect();
  WriteTexts();
  if (!owner_->IsShown()) return 1;
  // A moved or resized anchor is found by comparing rectangles, so no size event is needed. The
  // old area is repainted first, as the bar will no longer cover it.
  if (target != rect_ && target.width > 2 && target.height > 2) {
    owner_->RefreshRect(rect_, false);
    const bool was_empty = rect_.width <= 2 || rect_.height <= 2;
    rect_ = target;
    // The orientation is chosen again only when the bar had no usable size before; otherwise a
    // resize keeps it.
    if (was_empty) vertical_ = rect_.width < rect_.height;
    Build();
    has_drawn_ = false;
    Draw(1);
  } else if (UpdateLayout()) {
    Draw(0);
  }
  return 1;
}

void CSkinProgress::OnTimer(wxTimerEvent&) { Refresh(); }

// ---------------------------------------------------------------------------

CSkinProgressCtrl::CSkinProgressCtrl(wxWindow* parent, const wxRect& rect, int32_t size, int skin_id, bool reverse,
                                     wxWindow* text_window, const std::string& message, int text_mode)
    : wxWindow(parent, wxID_ANY, rect.GetPosition(), rect.GetSize(), wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE) {
  // wxAutoBufferedPaintDC requires this style, and the paint handler then has to fill the whole
  // background itself.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  bar_ = std::make_unique<CSkinProgress>(this, size, skin_id, reverse, text_window, message, text_mode);
  // The bar first takes this window's parent as its owner; this call makes it draw in this window
  // instead.
  bar_->PaintInsideAnchor();
  Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    // The parent's colour is what shows through the bar's key-coloured pixels.
    dc.SetBackground(wxBrush(GetParent() ? GetParent()->GetBackgroundColour() : palette::kPaper));
    dc.Clear();
    bar_->Paint(dc);
  });
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    // Adapts the bar at once instead of at the next timer tick.
    bar_->Refresh();
    e.Skip();
  });
}

CSkinProgressCtrl::~CSkinProgressCtrl() = default;

}  // namespace velor::ui
