// CSplashScreenEx: a borderless, shaped, topmost popup showing one picture
// with a line of text over it; the dialog manager's wait popup. Every pixel
// of the picture's key colour is cut out of the window. It fades in and out
// where the window system can make windows transparent. It is hidden, not
// destroyed, and can be shown again.
#pragma once

#include <wx/bitmap.h>
#include <wx/frame.h>
#include <wx/region.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <string>
#include <vector>

namespace velor::ui {

// The runs of a picture, one pixel high, left to right in each row: the
// runs of pixels not of the key colour (opaque), or of it. `width` limits the
// scan to the left columns (the first frame of a strip of frames; < 0: the
// whole width).
struct RunScan {
  int width = -1;
  bool opaque = true;
  bool top_down = false;  // rows from the top (else from the bottom row up)
};
std::vector<wxRect> KeyColourRuns(const wxImage& image, const wxColour& key, const RunScan& scan);

// The opaque runs of a picture, scanned from the bottom row up.
std::vector<wxRect> OpaqueRuns(const wxImage& image, const wxColour& key);

class CSplashScreenEx : public wxFrame {
 public:
  // Style flags.
  enum : unsigned {
    CSS_FADEIN = 0x01, CSS_FADEOUT = 0x02, CSS_GOON = 0x04, CSS_CENTERSCREEN = 0x08,
    CSS_CENTERAPP = 0x10, CSS_HIDEONCLICK = 0x20,
  };
  // Text format flags (DrawText's).
  enum : unsigned { DT_CENTER = 0x1, DT_RIGHT = 0x2, DT_VCENTER = 0x4, DT_WORDBREAK = 0x10, DT_SINGLELINE = 0x20 };

  CSplashScreenEx();
  ~CSplashScreenEx() override;

  // Creates the hidden popup over the parent (may be null).
  bool Create(wxWindow* parent, const std::string& text = "업그레이드 매니저", unsigned timeout_ms = 0,
              unsigned style = CSS_FADEIN | CSS_FADEOUT | CSS_GOON | CSS_CENTERSCREEN);
  // Picture (default: the kit's splash) and its key colour; sizes, centres
  // and shapes the window. False when the picture does not load.
  bool SetBitmap(int id = 166, const wxColour& key = wxColour(255, 0, 255));
  void SetTextFont(const std::string& face = "나눔고딕", int tenth_points = 100);
  void SetText(const std::string& text);
  void SetTextColor(const wxColour& c);
  void SetTextRect(const wxRect& r);
  void SetTextFormat(unsigned format) { format_ = format; }
  // Maps the popup at its place (the one SetPlace or CentreOver gave it
  // last, else the one its style gives it).
  void Show();
  void Hide();
  // The popup's top-left on the screen, for this and every later Show: the
  // window is mapped there, not moved there after its map, when the X
  // server would carry the pixels it covered at the old place along.
  void SetPlace(const wxPoint& screen_pos);
  // The top-left on the screen that centres the popup over the window's
  // client area.
  wxPoint CentredOver(const wxWindow* window) const;
  // Centres the shown popup over the window's client area and raises it;
  // from then on, while shown, it follows the moves of the window's frame, so
  // that a window dragged while it waits takes its wait along. A window not
  // on the screen yet is followed once it moves there.
  void CentreOver(wxWindow* window);
  // A box standing over the window that waits would cover the wait's text:
  // the popup keeps off the screen while at least one box holds it, and
  // shows again when the last one lets it go (if its owner has not hidden
  // it meanwhile).
  void HoldForBox();
  void ReleaseFromBox();

  bool CanFade() const { return can_fade_; }
  unsigned Style() const { return style_; }
  const std::string& Text() const { return text_; }
  const wxRect& ShapeBounds() const { return shape_bounds_; }

 private:
  void OnPaint(wxPaintEvent&);
  void OnTimer(wxTimerEvent&);
  void OnFade(wxTimerEvent&);
  void OnInput(wxEvent& e);
  void Redraw();

  wxWindow* parent_ = nullptr;
  wxBitmap bitmap_;
  wxPoint pos_;
  wxRect shape_bounds_;
  wxRegion shape_;
  unsigned style_ = 0;
  unsigned timeout_ = 2000;
  std::string text_;
  wxRect text_rect_;
  unsigned format_ = DT_CENTER | DT_VCENTER | DT_WORDBREAK;
  wxColour text_colour_{0, 0, 0};
  wxFont font_;
  wxTimer hide_timer_, fade_timer_;
  int fade_step_ = 0, fade_dir_ = 0;
  bool can_fade_ = false;
  bool wanted_shown_ = false;  // what the owner asked for last
  int box_holds_ = 0;
  wxWeakRef<wxWindow> over_;      // the window the popup is centred over
  wxWeakRef<wxWindow> followed_;  // its frame, whose moves the popup follows
  void OnFollowedMoved(wxMoveEvent& e);
};

}  // namespace velor::ui
