/*
 * Paints a button from its state pictures and turns mouse events into clicks. OnMouse passes each
 * event, with the pointer position and capture state, to HoverStateMachine and gives the returned
 * Effect to Apply, which updates cursor, capture, picture and hover watch before it sends
 * wxEVT_BUTTON. A press inside takes the mouse capture, and a release counts as a click only
 * inside and with the capture still held. OnPaint first brings the machine in line with the
 * window's enabled state, then chooses picture and caption colours from it.
 */
#include "common/ui/HoverButton.h"

#include <wx/dcbuffer.h>

#include "common/ui/Skin.h"

namespace velor::ui {

using Effect = HoverStateMachine::Effect;

void HoverStateMachine::StartHover() {
  tracking_ = true;
  state_ = kHover;
}

// The first motion over a normal button starts the hover without looking at the position. With the
// capture held, a drag turns the pressed look into hover inside and normal outside; coming back in
// starts the hover again, so a release there still clicks. A pressed state without capture, as the
// owner sets it, is left alone.
Effect HoverStateMachine::Move(bool inside, bool has_capture) {
  if (!tracking_ && state_ == kNormal) {
    StartHover();
    return {};
  }
  if (has_capture) StartHover();
  if (state_ == kHover && !inside) {
    tracking_ = false;
    state_ = kNormal;
  }
  return {};
}

Effect HoverStateMachine::Leave() {
  // A button the owner shows as selected keeps its pressed picture when the pointer goes away.
  if (state_ == kPressed) return {};
  state_ = kNormal;
  tracking_ = false;
  return {};
}

Effect HoverStateMachine::Down(bool inside) {
  state_ = kPressed;
  Effect e;
  e.capture = inside;
  return e;
}

Effect HoverStateMachine::Up(bool inside, bool has_capture) {
  Effect e;
  e.click = inside && has_capture;
  e.release = has_capture;
  // Released outside: the pointer is not over the button any more.
  if (inside) {
    state_ = kHover;
  } else {
    state_ = kNormal;
    tracking_ = false;
  }
  return e;
}

// Only the disabled look follows the window here: an enabled button leaves it for normal, while
// hover and pressed stay as they are.
void HoverStateMachine::Paint(bool enabled) {
  if (!enabled)
    state_ = kDisabled;
  else if (state_ == kDisabled)
    state_ = kNormal;
}

void DrawStretchedFace(wxDC& dc, const wxBitmap& bmp, const wxRect& rect) {
  const int bw = bmp.GetWidth(), bh = bmp.GetHeight();
  if (bw == rect.width && bh == rect.height) {
    dc.DrawBitmap(bmp, rect.x, rect.y);
    return;
  }
  wxImage img = bmp.ConvertToImage();
  // The ends keep up to 6 pixels of width, less when picture or target is narrow. An 80-pixel
  // picture on a 120-pixel button keeps 6 at each end and stretches the middle from 68 to 108.
  const int cap = std::min({6, bw / 2, rect.width / 2});
  auto part = [&](int sx, int sw, int dx, int dw) {
    // A part can have no width: a picture 8 wide has ends of 4 and no middle, and an image cannot
    // be cut or scaled to nothing.
    if (sw <= 0 || dw <= 0) return;
    wxImage piece = img.GetSubImage(wxRect(sx, 0, sw, bh)).Scale(dw, rect.height, wxIMAGE_QUALITY_BILINEAR);
    dc.DrawBitmap(wxBitmap(piece), rect.x + dx, rect.y);
  };
  part(0, cap, 0, cap);
  part(cap, bw - 2 * cap, cap, rect.width - 2 * cap);
  part(bw - cap, cap, rect.width - cap, cap);
}

CHoverButton::~CHoverButton() {
  // wxWidgets does not allow a window to be destroyed while it holds the mouse capture.
  if (HasCapture()) ReleaseMouse();
}

bool CHoverButton::Create(wxWindow* parent, int id, const std::string& caption, const wxRect& rect) {
  if (!wxControl::Create(parent, id, rect.GetPosition(), rect.GetSize(), wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE))
    return false;
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetLabel(wxString::FromUTF8(caption));
  // Pictures loaded before Create could not size the window yet, so it happens here. An empty rect
  // gets the same treatment, with 80 by 30 when there is no picture.
  if (size_from_picture_ || rect.IsEmpty()) SetSize(rect.x, rect.y, DoGetBestSize().x, DoGetBestSize().y);
  hand_ = wxCursor(wxCURSOR_HAND);
  SetCursor(hand_);
  SetUpSkinnedFont(resource_font_, caption_font_);
  Bind(wxEVT_PAINT, &CHoverButton::OnPaint, this);
  Bind(wxEVT_MOTION, &CHoverButton::OnMouse, this);
  Bind(wxEVT_ENTER_WINDOW, &CHoverButton::OnMouse, this);
  Bind(wxEVT_LEAVE_WINDOW, &CHoverButton::OnMouse, this);
  Bind(wxEVT_LEFT_DOWN, &CHoverButton::OnMouse, this);
  // The second press of a quick pair arrives as a double click instead of a button down; unbound,
  // that press would be lost.
  Bind(wxEVT_LEFT_DCLICK, &CHoverButton::OnMouse, this);
  Bind(wxEVT_LEFT_UP, &CHoverButton::OnMouse, this);
  Bind(wxEVT_MOUSE_CAPTURE_LOST, &CHoverButton::OnCaptureLost, this);
  return true;
}

int CHoverButton::LoadBitmapIds(int normal, int pressed, int hover, int disabled) {
  normal_ = Picture(normal);
  pressed_.Defer(pressed);
  hover_.Defer(hover);
  disabled_.Defer(disabled);
  if (!normal_.IsOk()) return 0;
  // The button takes its picture's size (also before it has a window).
  if (GetHandle())
    SetSize(normal_.GetSize());
  else
    size_from_picture_ = true;
  Refresh();
  // A negative id gives 0 although the normal picture is already in use, so 0 does not mean that
  // nothing was loaded.
  return pressed >= 0 && hover >= 0 && disabled >= 0 ? 1 : 0;
}

namespace {
// "135" or "#135" -> 135; null -> 0; anything else -> -1 (no such picture).
int ResourceNameToId(const char* name) {
  if (name == nullptr) return 0;
  const char* p = name[0] == '#' ? name + 1 : name;
  if (*p == '\0') return -1;
  int id = 0;
  for (; *p; ++p) {
    // The limit is tested before the next digit is added, so id stays below 655360 and a long run
    // of digits cannot overflow it.
    if (*p < '0' || *p > '9' || id > 65535) return -1;
    id = id * 10 + (*p - '0');
  }
  // The text "0" gives -1, not 0: only a null name stands for no picture.
  return id > 0 && id <= 65535 ? id : -1;
}
}  // namespace

int CHoverButton::LoadBitmaps(const char* normal, const char* pressed, const char* hover, const char* disabled) {
  const int ids[] = {ResourceNameToId(normal), ResourceNameToId(pressed), ResourceNameToId(hover),
                     ResourceNameToId(disabled)};
  if (normal == nullptr) return 0;
  return LoadBitmapIds(ids[0], ids[1], ids[2], ids[3]);
}

void CHoverButton::SetState(int32_t state) {
  switch (state) {
    case HoverStateMachine::kPressed: machine_.Set(HoverStateMachine::kPressed); break;
    case HoverStateMachine::kDisabled: machine_.Set(HoverStateMachine::kDisabled); break;
    // Hover cannot be set from outside; a 1 passed in shows the normal picture.
    default: machine_.Set(HoverStateMachine::kNormal); break;
  }
  owner_state_ = state == HoverStateMachine::kDisabled;
  if (GetHandle()) {
    Enable(!owner_state_);
    Refresh(false);
  }
}

void CHoverButton::SetToolTipText(const std::string* text) {
  if (text == nullptr) return;
  if (tool_count_ == 0) tool_count_ = 1;
  // The text for a disabled button waits in tip_ until Enable puts it up.
  if (IsThisEnabled())
    SetToolTip(wxString::FromUTF8(*text));
  else
    tip_ = wxString::FromUTF8(*text);
}

bool CHoverButton::Enable(bool enable) {
  // Without a tip on the window there is nothing to save, so disabling twice does not overwrite
  // the saved text with an empty one.
  if (!enable && GetToolTip()) {
    tip_ = GetToolTipText();
    UnsetToolTip();
  } else if (enable && !tip_.empty()) {
    SetToolTip(tip_);
    tip_.clear();
  }
  return wxControl::Enable(enable);
}

wxSize CHoverButton::DoGetBestSize() const {
  return normal_.IsOk() ? normal_.GetSize() : wxSize(80, 30);
}

void CHoverButton::Apply(const Effect& effect) {
  // The hand shows over a normal or hovered button only.
  const auto st = machine_.state();
  SetCursor(st == HoverStateMachine::kNormal || st == HoverStateMachine::kHover ? hand_ : wxNullCursor);
  if (effect.capture && !HasCapture()) CaptureMouse();
  // The capture goes back before the click is sent, so that a box opened by the handler gets the
  // mouse.
  if (effect.release && HasCapture()) ReleaseMouse();
  Refresh(false);
  if (st == HoverStateMachine::kHover)
    watch_.Start();
  else
    watch_.Stop();
  if (effect.click) {
    wxCommandEvent click(wxEVT_BUTTON, GetId());
    click.SetEventObject(this);
    ProcessWindowEvent(click);  // may end the dialog: nothing after it
  }
}

void CHoverButton::OnMouse(wxMouseEvent& e) {
  const bool inside = Inside(e.GetPosition());
  if (!IsEnabled()) return;
  const wxEventType type = e.GetEventType();
  if (type == wxEVT_MOTION || type == wxEVT_ENTER_WINDOW) {
    Apply(machine_.Move(inside, HasCapture()));
  } else if (type == wxEVT_LEAVE_WINDOW) {
    // During a drag with the capture held, Move handles the crossing of the edge, so the leave
    // event is not needed.
    if (!HasCapture()) Apply(machine_.Leave());
  } else if (type == wxEVT_LEFT_DOWN || type == wxEVT_LEFT_DCLICK) {
    if (inside) Apply(machine_.Down(inside));
  } else if (type == wxEVT_LEFT_UP) {
    Apply(machine_.Up(inside, HasCapture()));
  }
}

void CHoverButton::OnCaptureLost(wxMouseCaptureLostEvent&) {
  // wxWidgets expects a window that captures the mouse to handle the loss of the capture.
  Apply(machine_.Leave());
}

void CHoverButton::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  machine_.Paint(IsEnabled());
  const wxRect rect(GetClientSize());
  dc.SetBackground(wxBrush(GetParent() ? GetParent()->GetBackgroundColour() : palette::kPaper));
  dc.Clear();
  const auto picture = [this](int id) { return Picture(id); };
  const wxBitmap* bmp = &normal_;
  switch (machine_.state()) {
    case HoverStateMachine::kHover: bmp = &hover_.Get(picture); break;
    case HoverStateMachine::kPressed: bmp = &pressed_.Get(picture); break;
    case HoverStateMachine::kDisabled: bmp = &disabled_.Get(picture); break;
    default: break;
  }
  if (bmp->IsOk()) DrawStretchedFace(dc, *bmp, rect);
  // Caption at 9 points.
  caption_font_.lf.lfHeight = PointsToHeight(9);
  caption_font_.CreateFont();
  dc.SetFont(caption_font_);
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  const wxString label = GetLabel();
  // The disabled caption is drawn twice, light and one pixel down and right, then dark on top,
  // which makes it look engraved.
  if (machine_.state() == HoverStateMachine::kDisabled) {
    dc.SetTextForeground(GetSysColour(COLOR_BTNHIGHLIGHT));
    dc.DrawLabel(label, wxRect(rect.x + 1, rect.y + 1, rect.width, rect.height), wxALIGN_CENTER);
    dc.SetTextForeground(GetSysColour(COLOR_BTNSHADOW));
  } else {
    dc.SetTextForeground(GetSysColour(COLOR_WINDOWFRAME));
  }
  dc.DrawLabel(label, rect, wxALIGN_CENTER);
}

}  // namespace velor::ui
