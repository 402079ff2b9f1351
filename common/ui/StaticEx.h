// CStaticEx: a static text that paints itself in the embedded face, over an
// optional background bitmap or fill colour, left, centred or right aligned,
// normal or bold, breaking lines at words and ending with an ellipsis when
// the text does not fit.
//
// LayoutText is the layout on its own, with the measuring injected, so that
// alignment, word breaks and the ellipsis can be checked without a window.
#pragma once

#include <wx/bitmap.h>
#include <wx/control.h>

#include <functional>
#include <string>
#include <vector>

#include "common/ui/ResourceFont.h"

namespace velor::ui {

// Alignment codes: 0 left, 1 centre, 3 right; 2 and any other value: left.
enum : int32_t { kAlignLeft = 0, kAlignCenter = 1, kAlignRight = 3 };

struct TextMeasurer {
  std::function<int(const std::string&)> width;  // pixels of a UTF-8 text
  int line_height = 12;
};

struct LaidLine {
  std::string text;
  int x = 0, y = 0;
};

// Lines break at CR LF or LF, then at blanks when a line is wider than the
// area; a single word wider than the area breaks between characters. Lines
// that do not fit below each other are dropped (and never laid out) and the
// last line shown ends with "...". Coordinates are relative to the area's
// top-left corner.
std::vector<LaidLine> LayoutText(const std::string& text, int area_width, int area_height, int32_t align,
                                 const TextMeasurer& measure);
// The number of lines LayoutText breaks the text into at `area_width`,
// counted up to `limit` + 1: a text that needs more is not laid out further.
size_t CountTextLines(const std::string& text, int area_width, size_t limit, const TextMeasurer& measure);

class CStaticEx : public wxControl {
 public:
  CStaticEx();
  bool Create(wxWindow* parent, int id, const wxRect& rect = wxRect());

  void SetText(const std::string& text) { text_ = text; }
  void SetTextColor(const wxColour& c) { text_colour_ = c; }
  void SetBkColor(const wxColour& c) { fill_colour_ = c; fill_ = true; }
  void SetBold(bool bold) { bold_ = bold; }
  void SetAlign(int32_t align) { align_ = align; }
  // Background bitmap (0 = none); the current client rectangle becomes the
  // drawing area.
  void SetBackgroundBitmap(int id);
  void SetBkBitmap(int id) { SetBackgroundBitmap(id); }
  // A program with a skin table of its own (its ids collide with the kit's)
  // names where the background's id is looked up.
  void SetSkinSource(std::function<wxBitmap(int)> source) { skin_source_ = std::move(source); }
  // A program's own two faces.
  void SetFonts(const wxFont& normal, const wxFont& bold) {
    normal_font_ = normal;
    bold_font_ = bold;
  }

  const std::string& GetText() const { return text_; }
  const wxFont& NormalFont() const { return normal_font_; }
  const wxFont& BoldFont() const { return bold_font_; }
  TextMeasurer MeasurerFor(wxDC& dc) const;

 private:
  void OnPaint(wxPaintEvent&);

  std::string text_;
  wxFont normal_font_, bold_font_;
  wxColour fill_colour_, text_colour_{0, 0, 0};
  bool fill_ = false, bold_ = false;
  int32_t align_ = kAlignLeft;
  int background_id_ = 0;
  std::function<wxBitmap(int)> skin_source_;
  wxRect area_;
  bool has_area_ = false;
};

}  // namespace velor::ui
