// CHoverButton: the push button of the smaller dialogs and the message box,
// painted from four state bitmaps (normal, pressed, hover, disabled) with its
// caption (the window label) centred over the picture in the embedded face.
// A click sends wxEVT_BUTTON with the button's id to the parent.
//
// The mouse behaviour lives in HoverStateMachine, a plain object that takes
// the mouse events and tells the window what to do; the window only feeds it.
// The mouse never changes whether the button is enabled: a button that the
// program disabled stays disabled.
#pragma once

#include <functional>

#include <wx/bitmap.h>
#include <wx/control.h>
#include <wx/cursor.h>
#include <wx/timer.h>

#include <cstdint>
#include <string>

#include "common/ui/ResourceFont.h"
#include "common/ui/Skin.h"
#include "common/ui/TopLevel.h"

namespace velor::ui {

class HoverStateMachine {
 public:
  enum State : int32_t { kNormal = 0, kHover = 1, kPressed = 2, kDisabled = 3 };
  struct Effect {
    bool capture = false;  // take the mouse capture
    bool release = false;  // release the mouse capture
    bool click = false;    // the click notification
  };

  Effect Move(bool inside, bool has_capture);
  Effect Leave();
  Effect Down(bool inside);
  Effect Up(bool inside, bool has_capture);
  // A paint: the window's enabled state decides the disabled look.
  void Paint(bool enabled);

  State state() const { return state_; }
  bool tracking() const { return tracking_; }
  // A state written by the owner (a selected button shows its pressed picture).
  void Set(State s) {
    state_ = s;
    tracking_ = false;
  }

 private:
  void StartHover();
  State state_ = kNormal;
  bool tracking_ = false;
};

// Draws a state picture at the item's size: at its own size when they match,
// otherwise with the ends kept and the middle stretched, so that a picture
// never reads outside itself.
void DrawStretchedFace(wxDC& dc, const wxBitmap& bmp, const wxRect& rect);

class CHoverButton : public wxControl {
 public:
  CHoverButton() = default;
  ~CHoverButton() override;
  // Creates the visible child with its caption; rect may be empty (placed later).
  bool Create(wxWindow* parent, int id, const std::string& caption, const wxRect& rect = wxRect());

  // Resource ids in the order normal, pressed, hover, disabled; 0 for none
  // (the normal one is required). 0 when the normal bitmap does not load or
  // an id is negative (no such picture), else 1. The button takes the normal
  // picture's size. The other pictures are drawn when the button first shows
  // them; one that does not load then leaves the look without a picture.
  int LoadBitmapIds(int normal, int pressed = 0, int hover = 0, int disabled = 0);
  // A program with a skin table of its own (its ids collide with the kit's)
  // names where the ids are looked up; set before LoadBitmapIds.
  void SetSkinSource(std::function<wxBitmap(int)> source) { skin_source_ = std::move(source); }
  // The same with resource names: a numeric id as text ("135" or "#135");
  // null for none.
  int LoadBitmaps(const char* normal, const char* pressed = nullptr, const char* hover = nullptr,
                  const char* disabled = nullptr);
  // The owner's state: 0 normal, 2 selected (the pressed picture), 3 disabled
  // (the disabled picture; the button also stops taking clicks).
  void SetState(int32_t state);
  void SetToolTipText(const std::string* text);
  void SetToolTipText(const std::string& text) { SetToolTipText(&text); }
  // Tooltip text (the name the other programs use).
  void SetCaption(const std::string& text) { SetToolTipText(&text); }
  // A disabled button shows no tip (the toolkit would show it over the
  // insensitive button); enabled again, its tip is back.
  bool Enable(bool enable = true) override;

  HoverStateMachine::State state() const { return machine_.state(); }
  const HoverStateMachine& machine() const { return machine_; }
  int ToolCount() const { return tool_count_; }

 protected:
  wxSize DoGetBestSize() const override;

 private:
  void OnPaint(wxPaintEvent&);
  void OnMouse(wxMouseEvent& e);
  wxString tip_;  // the tip while it is taken off
  void OnCaptureLost(wxMouseCaptureLostEvent&);
  void Apply(const HoverStateMachine::Effect& effect);
  bool Inside(const wxPoint& p) const { return wxRect(GetClientSize()).Contains(p); }

  wxBitmap Picture(int id) const { return skin_source_ ? skin_source_(id) : LoadSkinBitmap(id); }

  HoverStateMachine machine_;
  wxBitmap normal_;
  DeferredPicture pressed_, hover_, disabled_;
  std::function<wxBitmap(int)> skin_source_;
  wxCursor hand_;
  CAutoFont caption_font_;
  CResourceFont resource_font_;
  int tool_count_ = 0;
  bool size_from_picture_ = false;
  bool owner_state_ = false;
  // The pointer taken by another window of the program (a box the click
  // opened) ends the hover look as a leave does.
  HoverWatch watch_{this, [this] {
    if (!HasCapture()) Apply(machine_.Leave());
  }};
};

}  // namespace velor::ui
