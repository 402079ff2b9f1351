#include "common/ui/StaticEx.h"

#include <wx/dcbuffer.h>

#include "common/platform/text.h"
#include "common/ui/Skin.h"

namespace velor::ui {
namespace {

std::string RTrim(const std::string& s) { return s.substr(0, s.find_last_not_of(' ') + 1); }

// Breaks one paragraph into lines no wider than `width`.
void Wrap(const std::string& para, int width, const TextMeasurer& m, std::vector<std::string>& lines) {
  std::string line;
  size_t pos = 0;
  while (pos < para.size()) {
    // The next word with the blanks that follow it.
    size_t end = para.find_first_not_of(' ', para.find(' ', pos));
    if (end == std::string::npos) end = para.size();
    const std::string word = para.substr(pos, end - pos);
    pos = end;
    if (m.width(RTrim(line + word)) <= width) {
      line += word;
      continue;
    }
    if (!line.empty()) lines.push_back(RTrim(line));
    line.clear();
    if (m.width(RTrim(word)) <= width) {
      line = word;
      continue;
    }
    // A word wider than the area: break between characters.
    for (const std::string& ch : text::Utf8Chars(word)) {
      if (!line.empty() && ch != " " && m.width(line + ch) > width) {
        lines.push_back(line);
        line.clear();
      }
      line += ch;
    }
  }
  lines.push_back(RTrim(line));
}

}  // namespace

std::vector<LaidLine> LayoutText(const std::string& text, int area_width, int area_height, int32_t align,
                                 const TextMeasurer& m) {
  std::vector<std::string> lines;
  const std::string unified = text::ReplaceAll(text, "\r\n", "\n");
  for (const std::string& para : text::Split(unified, '\n')) Wrap(para, area_width, m, lines);
  const int pitch = std::max(1, m.line_height);
  size_t fit = static_cast<size_t>(std::max(1, area_height / pitch));
  if (lines.size() > fit) {
    lines.resize(fit);
    std::vector<std::string> chars = text::Utf8Chars(lines.back());
    auto joined = [&] {
      std::string s;
      for (const auto& c : chars) s += c;
      return s;
    };
    while (!chars.empty() && m.width(joined() + "...") > area_width) chars.pop_back();
    lines.back() = joined() + "...";
  }
  std::vector<LaidLine> out;
  for (size_t i = 0; i < lines.size(); ++i) {
    LaidLine l{lines[i], 0, static_cast<int>(i) * pitch};
    const int w = m.width(lines[i]);
    if (align == kAlignCenter) l.x = (area_width - w) / 2;
    if (align == kAlignRight) l.x = area_width - w;
    out.push_back(std::move(l));
  }
  return out;
}

CStaticEx::CStaticEx() {
  LogFont lf;
  lf.lfHeight = 12;
  lf.lfCharSet = 1;
  lf.lfQuality = 0;
  lf.lfPitchAndFamily = 0;
  normal_font_ = MakeFont(lf);
  lf.lfWeight = 700;
  bold_font_ = MakeFont(lf);
}

bool CStaticEx::Create(wxWindow* parent, int id, const wxRect& rect) {
  if (!wxControl::Create(parent, id, rect.GetPosition(), rect.GetSize(), wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE))
    return false;
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, &CStaticEx::OnPaint, this);
  return true;
}

void CStaticEx::SetBackgroundBitmap(int id) {
  background_id_ = id;
  area_ = wxRect(GetClientSize());
  has_area_ = true;
}

TextMeasurer CStaticEx::MeasurerFor(wxDC& dc) const {
  TextMeasurer m;
  m.width = [&dc](const std::string& s) { return dc.GetTextExtent(wxString::FromUTF8(s)).GetWidth(); };
  m.line_height = dc.GetCharHeight();
  return m;
}

void CStaticEx::OnPaint(wxPaintEvent&) {
  // Always through a bitmap: drawn straight on the window, the screen's font
  // hinting collapses thin strokes at the 12-pixel cell ("_" vanishes).
  wxBufferedPaintDC dc(this);
  const wxRect area = has_area_ ? area_ : wxRect(GetClientSize());
  dc.SetBackground(wxBrush(GetParent() ? GetParent()->GetBackgroundColour() : palette::kPaper));
  dc.Clear();
  if (background_id_ != 0) {
    wxBitmap bmp = skin_source_ ? skin_source_(background_id_) : LoadSkinBitmap(background_id_);
    if (bmp.IsOk() && area.width > 0 && area.height > 0)
      dc.DrawBitmap(ScaleNearest(bmp, area.width, area.height), area.x, area.y);
  }
  if (fill_) {
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(fill_colour_));
    dc.DrawRectangle(area);
  }
  dc.SetFont(bold_ ? bold_font_ : normal_font_);
  dc.SetTextForeground(text_colour_);
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  for (const LaidLine& l : LayoutText(text_, area.width, area.height, align_, MeasurerFor(dc)))
    dc.DrawText(wxString::FromUTF8(l.text), area.x + l.x, area.y + l.y);
}

}  // namespace velor::ui
