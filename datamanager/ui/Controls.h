// Datadeck's own button, static text and tooltip: the kit's cores with
// Datadeck's policy. The pictures come from Datadeck's table, the buttons
// carry the hand cursor and an engraved caption when disabled (the kit's
// hover button), the static text uses Datadeck's faces and its two
// backgrounds, and the tooltip is one window that several tools share,
// shown centred under the tool the pointer rests on.
#pragma once

#include <wx/popupwin.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <map>
#include <memory>
#include <string>

#include "common/ui/ButtonEx.h"
#include "common/ui/HoverButton.h"
#include "common/ui/StaticEx.h"

namespace velor::datadeck {

// A tooltip window of our own: tools are windows with a text; resting on a
// tool shows the text centred below it, leaving it, pressing a button on it
// or a short while hides it again.
class CVelorToolTipCtrl : public wxEvtHandler {
 public:
  static constexpr int kInitialMs = 500;
  static constexpr int kAutoPopMs = 5000;

  explicit CVelorToolTipCtrl(wxWindow* owner);
  ~CVelorToolTipCtrl() override;
  // Registers (or updates) a tool; an empty text does nothing.
  void AddWindowTool(wxWindow* tool, const std::string& text);
  void Activate(bool active);
  int ToolCount() const { return static_cast<int>(tools_.size()); }
  // The tool whose tip shows (null when none) and the tip's screen place.
  wxWindow* shown_tool() const { return shown_; }
  wxRect TipRect() const;
  // Shows the tip of a tool at once (the pointer's rest does it otherwise).
  void Show(wxWindow* tool);
  void Hide();

 private:
  class Filter;
  void OnTimer(wxTimerEvent&);

  wxWindow* owner_;
  std::unique_ptr<Filter> filter_;
  std::map<wxWindow*, std::string> tools_;
  wxWindow* pending_ = nullptr;
  wxWindow* shown_ = nullptr;
  wxWeakRef<wxPopupWindow> tip_;  // a child of the owner: gone with it
  wxTimer show_timer_, pop_timer_;
  bool active_ = true;
};

// The four-state button of the frame, the splitter, the chooser and the copy
// dialog: bitmaps from Datadeck's table, caption drawn over the picture.
class CHoverButton : public velor::ui::CHoverButton {
 public:
  CHoverButton();
  ~CHoverButton() override;
  // Normal, pressed, hover, disabled; 0 when a picture is missing.
  int SetBitmaps(int normal, int pressed = 0, int hover = 0, int disabled = 0, int also_base = 0);
  // Enabled: the normal look and clicks; disabled: the disabled picture and an engraved caption.
  void SetEnabled(bool enabled);
  int GetBitmapWidth() const { return bitmap_size_.x; }
  int GetBitmapHeight() const { return bitmap_size_.y; }
  void SetTooltipText(const std::string& text, bool activate = true);
  CVelorToolTipCtrl* tooltip() const { return tooltip_.get(); }

 private:
  wxSize bitmap_size_;
  std::unique_ptr<CVelorToolTipCtrl> tooltip_;
};

// The message box's picture buttons (caption in the picture), with the
// program's hand cursor (311) and a tooltip.
class CButtonEx : public velor::ui::CButtonEx {
 public:
  CButtonEx();
  ~CButtonEx() override;
  void SetBorderFlags(bool no_border, bool hover_border) { SetFlat(no_border, hover_border); }
  void SetFlatPressed(bool flat) { SetPressedFlat(flat); }
  // The program's cursors: 311 is the hand.
  void SetCursorId(int id);
  void SetTooltipText(const std::string& text, bool activate = true);

 private:
  std::unique_ptr<CVelorToolTipCtrl> tooltip_;
};

// The static text of the message box: 9 point "굴림", bold 12 pixels, on
// background 303 or 304.
class CStaticEx : public velor::ui::CStaticEx {
 public:
  CStaticEx();
  // 1: background 303, anything else: 304.
  void SetBackground(int value);
};

}  // namespace velor::datadeck
