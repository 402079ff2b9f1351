/*
 * Supplies a shared tooltip and the program's variants of the kit's button and text controls,
 * which take their pictures from LoadDatadeckBitmap. The tooltip watches the application's events
 * through a filter: entering a registered window marks it as pending and starts a timer, and
 * OnTimer then shows the tip if the pointer is still there. A second timer hides it again. Buttons
 * create their tooltip on the first non-empty text and own it.
 */
#include "datamanager/ui/Controls.h"

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/eventfilter.h>

#include "datamanager/ui/DatadeckSkin.h"
#include "datamanager/ui/Trace.h"

namespace velor::datadeck {

namespace {

const wxColour kTipBack(255, 255, 225);
const wxColour kTipInk(0, 0, 0);
const wxColour kTipLine(118, 118, 118);

wxFont TipFont() { return DatadeckFont("굴림", -12); }

// The popup that shows one text.
class TipWindow : public wxPopupWindow {
 public:
  explicit TipWindow(wxWindow* parent) : wxPopupWindow(parent, wxBORDER_NONE) {
    // wxAutoBufferedPaintDC requires this style, since the paint handler draws the whole
    // background itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetFont(TipFont());
    Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
      wxAutoBufferedPaintDC dc(this);
      const wxSize s = GetClientSize();
      dc.SetPen(wxPen(kTipLine));
      dc.SetBrush(wxBrush(kTipBack));
      dc.DrawRectangle(0, 0, s.x, s.y);
      dc.SetFont(GetFont());
      dc.SetTextForeground(kTipInk);
      dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
      dc.DrawLabel(text_, wxRect(s), wxALIGN_CENTER);
    });
  }
  void SetText(const wxString& text) {
    text_ = text;
    wxClientDC dc(this);
    dc.SetFont(GetFont());
    const wxSize ts = dc.GetMultiLineTextExtent(text);
    // The width is capped before the margin is added: a text of 120 by 12 gives 130 by 18, and one
    // 450 wide gives a window of 410.
    SetClientSize(std::min(ts.x, 400) + 10, ts.y + 6);
    Refresh(false);
  }

 private:
  wxString text_;
};

}  // namespace

// Sees every event before the windows do, as a subclassed tool would: a
// rest on a tool starts the show timer, leaving or pressing hides the tip.
class CVelorToolTipCtrl::Filter : public wxEventFilter {
 public:
  explicit Filter(CVelorToolTipCtrl* owner) : owner_(owner) { wxEvtHandler::AddFilter(this); }
  ~Filter() override { wxEvtHandler::RemoveFilter(this); }
  // Every path returns Event_Skip, so the filter only observes and the windows still get their
  // events.
  int FilterEvent(wxEvent& e) override {
    const wxEventType t = e.GetEventType();
    if (t != wxEVT_ENTER_WINDOW && t != wxEVT_LEAVE_WINDOW && t != wxEVT_MOTION && t != wxEVT_LEFT_DOWN &&
        t != wxEVT_RIGHT_DOWN && t != wxEVT_DESTROY)
      return Event_Skip;
    auto* w = wxDynamicCast(e.GetEventObject(), wxWindow);
    if (!w || !owner_->tools_.count(w)) return Event_Skip;
    if (t == wxEVT_DESTROY) {
      // The map is keyed by window pointer, so a dying tool has to leave it, and pending_ and
      // shown_ as well. A show timer still running then finds no pending tool.
      owner_->tools_.erase(w);
      if (owner_->pending_ == w) owner_->pending_ = nullptr;
      if (owner_->shown_ == w) owner_->Hide();
    } else if (t == wxEVT_ENTER_WINDOW || t == wxEVT_MOTION) {
      // Further motion over a pending tool does not restart the timer, so the tip comes 500 ms
      // after the first event. Once the tip has timed out, the next motion starts a new wait.
      if (owner_->shown_ != w && owner_->pending_ != w && owner_->active_) {
        owner_->Hide();
        owner_->pending_ = w;
        owner_->show_timer_.StartOnce(kInitialMs);
      }
    } else {
      owner_->pending_ = nullptr;
      owner_->show_timer_.Stop();
      owner_->Hide();
    }
    return Event_Skip;
  }

 private:
  CVelorToolTipCtrl* owner_;
};

CVelorToolTipCtrl::CVelorToolTipCtrl(wxWindow* owner)
    : owner_(owner), filter_(std::make_unique<Filter>(this)), show_timer_(this), pop_timer_(this) {
  Bind(wxEVT_TIMER, &CVelorToolTipCtrl::OnTimer, this);
}

CVelorToolTipCtrl::~CVelorToolTipCtrl() {
  // The filter goes first, so that no event reaches the object while it is being taken apart.
  filter_.reset();
  show_timer_.Stop();
  pop_timer_.Stop();
  // The weak reference is null if the parent window has already destroyed the tip.
  if (tip_) tip_->Destroy();
}

void CVelorToolTipCtrl::AddWindowTool(wxWindow* tool, const std::string& text) {
  if (!tool || text.empty()) return;
  // Registering the same window again replaces its text.
  tools_[tool] = text;
}

void CVelorToolTipCtrl::Activate(bool active) {
  active_ = active;
  if (!active) Hide();
}

void CVelorToolTipCtrl::OnTimer(wxTimerEvent& e) {
  // Both timers report here and are told apart by their ids.
  if (e.GetTimer().GetId() == pop_timer_.GetId()) {
    Hide();
    return;
  }
  wxWindow* tool = pending_;
  // Cleared before showing, so that a later motion can start a new wait if the tip is not shown
  // now.
  pending_ = nullptr;
  // Only while the pointer still rests on the tool.
  if (tool && tool->IsShownOnScreen() && tool->GetScreenRect().Contains(wxGetMousePosition())) Show(tool);
}

wxRect CVelorToolTipCtrl::TipRect() const {
  return tip_ && tip_->IsShown() ? tip_->GetScreenRect() : wxRect();
}

void CVelorToolTipCtrl::Show(wxWindow* tool) {
  auto it = tools_.find(tool);
  if (it == tools_.end() || !active_) return;
  if (!tip_) tip_ = new TipWindow(owner_ ? owner_ : tool);
  // The text sets the window's size, so it has to come before GetSize below.
  static_cast<TipWindow*>(tip_.get())->SetText(wxString::FromUTF8(it->second));
  // Centred under the tool, kept on the screen.
  const wxRect r = tool->GetScreenRect();
  const wxSize ts = tip_->GetSize();
  // A tool at x 100, 80 wide, with a tip 40 wide gives 100 + (80 - 40) / 2 = 120.
  wxPoint at(r.x + (r.width - ts.x) / 2, r.GetBottom() + 4);
  const int d = wxDisplay::GetFromWindow(tool);
  const wxRect screen = wxDisplay(d == wxNOT_FOUND ? 0 : static_cast<unsigned>(d)).GetClientArea();
  // The inner max keeps the upper bound from falling below the lower one, as std::clamp demands; a
  // tip wider than the screen starts at its left edge.
  at.x = std::clamp(at.x, screen.x, std::max(screen.x, screen.GetRight() + 1 - ts.x));
  // A tip that would pass the lower edge goes above the tool instead, so it does not cover it.
  if (at.y + ts.y > screen.GetBottom() + 1) at.y = r.y - ts.y - 4;
  tip_->Move(at);
  tip_->Show();
  tip_->Raise();
  shown_ = tool;
  pop_timer_.StartOnce(kAutoPopMs);
  Trace("tooltip: %s at %d,%d size %dx%d", it->second.c_str(), at.x, at.y, ts.x, ts.y);
}

// Leaves pending_ and the show timer alone; the filter stops those itself when the pointer leaves
// or presses.
void CVelorToolTipCtrl::Hide() {
  pop_timer_.Stop();
  if (tip_ && tip_->IsShown()) tip_->Hide();
  shown_ = nullptr;
}

// ---- CHoverButton

CHoverButton::CHoverButton() { SetSkinSource(&LoadDatadeckBitmap); }
CHoverButton::~CHoverButton() = default;

int CHoverButton::SetBitmaps(int normal, int pressed, int hover, int disabled, int) {
  const int ok = LoadBitmapIds(normal, pressed, hover, disabled);
  const wxBitmap b = LoadDatadeckBitmap(normal);
  // The size follows the normal picture and is zero by zero when that picture cannot be loaded.
  bitmap_size_ = b.IsOk() ? b.GetSize() : wxSize();
  return ok;
}

void CHoverButton::SetEnabled(bool enabled) {
  SetState(enabled ? velor::ui::HoverStateMachine::kNormal : velor::ui::HoverStateMachine::kDisabled);
}

void CHoverButton::SetTooltipText(const std::string& text, bool activate) {
  // An empty text leaves an existing tip and its active state as they were.
  if (text.empty()) return;
  if (!tooltip_) tooltip_ = std::make_unique<CVelorToolTipCtrl>(this);
  tooltip_->AddWindowTool(this, text);
  tooltip_->Activate(activate);
}

// ---- CButtonEx

CButtonEx::CButtonEx() { SetBitmapSource(&LoadDatadeckBitmap); }
CButtonEx::~CButtonEx() = default;

void CButtonEx::SetCursorId(int id) {
  // Any other id leaves the cursor unchanged.
  if (id == 311) SetCursor(wxCursor(wxCURSOR_HAND));
}

void CButtonEx::SetTooltipText(const std::string& text, bool activate) {
  if (text.empty()) return;
  if (!tooltip_) tooltip_ = std::make_unique<CVelorToolTipCtrl>(this);
  tooltip_->AddWindowTool(this, text);
  tooltip_->Activate(activate);
}

// ---- CStaticEx

CStaticEx::CStaticEx() {
  // 9 points of this face: a 12-pixel cell, so that the message box's 12
  // pixels a line hold every line.
  SetFonts(DatadeckFont("굴림", 12), DatadeckFont("굴림", 12, 700));
  SetSkinSource(&LoadDatadeckBitmap);
}

void CStaticEx::SetBackground(int value) { SetBackgroundBitmap(value == 1 ? 303 : 304); }

}  // namespace velor::datadeck
