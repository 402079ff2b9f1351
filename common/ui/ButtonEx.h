// CButtonEx: a picture button (close buttons, small icon buttons, the message
// box's image buttons, the rows of a device list), painted from up to four
// bitmaps, flat or with a raised frame, with its own cursor and a tooltip.
// Its window text, when it has one, is drawn right of the picture in two
// parts split at the first line break (a list row's name, then its details).
// Without a normal bitmap it draws nothing at all. A click sends wxEVT_BUTTON
// to the parent. The mouse never changes whether the button is enabled.
#pragma once

#include <wx/bitmap.h>
#include <wx/control.h>
#include <wx/cursor.h>

#include <cstdint>
#include <string>
#include <utility>

#include "common/ui/Skin.h"
#include "common/ui/TopLevel.h"

namespace velor::ui {

class CButtonEx : public wxControl {
 public:
  CButtonEx() = default;
  ~CButtonEx() override;
  bool Create(wxWindow* parent, int id, const wxRect& rect = wxRect());

  // Resource ids normal, hover, pressed, disabled (0 = none). Drops the
  // cursor; sizes the button to the normal bitmap, keeping its position.
  // The other three are drawn when the button first shows them.
  void SetBitmaps(int normal, int hover = 0, int pressed = 0, int disabled = 0);
  // Where SetBitmaps finds its pictures (null: the skin).
  void SetBitmapSource(wxBitmap (*load)(int id)) { source_ = load; }
  // The four pictures from files (an empty path: none); the normal one also
  // sizes the button, keeping its position.
  void SetBitmapFiles(const std::string& normal, const std::string& hover, const std::string& pressed,
                      const std::string& disabled);
  // The four pictures as given (null or an empty bitmap: that state has
  // none); neither the size nor the cursor changes. One picture may serve
  // several states and several buttons: bitmaps share their pixels.
  void SetBitmapHandles(const wxBitmap* normal, const wxBitmap* hover, const wxBitmap* pressed,
                        const wxBitmap* disabled);
  void SetCursorId(int id);
  void SetFlat(bool flat, bool hover_border);
  void SetPressedFlat(bool pressed_flat);
  // The frame of the pressed look (when not pressed flat): one pixel of
  // this colour on all four sides, in place of the sunken frame in the
  // system's colours. wxNullColour: the sunken frame.
  void SetPressedFrameColour(const wxColour& colour);
  // Tooltip; does nothing for an empty or null text.
  void SetToolTipText(const std::string* text, bool activate = true);
  void SetToolTipText(const std::string& text, bool activate = true) { SetToolTipText(&text, activate); }

  // The same operations under the names the other programs use.
  void SetTextColors(bool flat, bool hover_border) { SetFlat(flat, hover_border); }
  void SetTextStyle(bool pressed_flat) { SetPressedFlat(pressed_flat); }
  void SetCaption(const std::string& text, bool activate = true) { SetToolTipText(&text, activate); }

  // A name drawn as one centred line in a pale band across the picture's
  // foot (red and bold while `selected`): a strip whose pictures may all be
  // alike tells its buttons apart by it. Empty: none.
  void SetFootCaption(const std::string& text);
  const std::string& FootCaption() const { return foot_caption_; }

  // Set by the owner, which repaints: the chosen button of a group (its
  // caption turns red) and the owner's own number for the button.
  bool selected = false;
  int32_t item_index = 0;

  // The caption's two parts: the text before the first "\r\n" (empty
  // without one) and the rest with the break itself (so its first row is
  // empty), or the whole text.
  static std::pair<std::string, std::string> SplitCaption(const std::string& text);

  bool IsHovering() const { return hovering_; }
  bool IsPressedLook() const { return pressed_; }
  bool HasCursor() const { return cursor_.IsOk(); }

  // Composes the button's current look (also used by the paint handler).
  void Compose(wxDC& dc, bool disabled, bool pressed) const;

 protected:
  wxSize DoGetBestSize() const override;

 private:
  void OnPaint(wxPaintEvent&);
  void OnMouse(wxMouseEvent& e);
  void DrawCaption(wxDC& dc) const;
  void DrawFootCaption(wxDC& dc) const;
  std::string foot_caption_;

  bool flat_ = false, hover_border_ = false, pressed_flat_ = false;
  wxColour pressed_frame_;
  bool hovering_ = false, pressed_ = false;
  // The left button went down on this button and is not yet up again.
  bool held_ = false;
  wxBitmap (*source_)(int id) = nullptr;
  wxCursor cursor_;
  wxBitmap Picture(int id) const;
  const wxBitmap& Look(const DeferredPicture& look) const {
    return look.Get([this](int id) { return Picture(id); });
  }
  wxBitmap normal_;
  DeferredPicture hover_, pressed_bmp_, disabled_;
  // The pointer taken by another window of the program (a box the click
  // opened) ends the hover look as a leave does; a held button keeps it, as
  // it keeps it through a leave.
  HoverWatch watch_{this, [this] {
    if (held_) return;
    hovering_ = false;
    Refresh(false);
  }};
  void WatchHover() {
    if (hovering_)
      watch_.Start();
    else
      watch_.Stop();
  }
};

}  // namespace velor::ui
