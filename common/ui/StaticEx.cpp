#include "common/ui/StaticEx.h"

#include <wx/dcbuffer.h>

#include "common/platform/text.h"
#include "common/ui/Skin.h"

namespace velor::ui {
namespace {

std::string RTrim(const std::string& s) { return s.substr(0, s.find_last_not_of(' ') + 1); }

// Byte offsets where the characters of `s` start, and its size at the end.
std::vector<size_t> CharStarts(std::string_view s) {
  std::vector<size_t> at;
  for (size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) at.push_back(i);
  at.push_back(s.size());
  return at;
}

// Whether `s` is no wider than `width`. A text far longer than a line (a
// server's answer may be one word of many thousand characters) is first
// judged by a prefix: a character takes at least a pixel, so a prefix of
// width + 1 characters wider than the area decides it without laying out the
// whole text.
bool Fits(std::string_view s, int width, const TextMeasurer& m) {
  const size_t probe = static_cast<size_t>(std::max(width, 0)) + 1;
  if (s.size() > probe) {
    const std::string prefix = text::FirstChars(s, probe);
    if (prefix.size() < s.size() && m.width(prefix) > width) return false;
  }
  return m.width(std::string(s)) <= width;
}

// Breaks one paragraph into lines no wider than `width`; stops once `lines`
// holds more than `limit`.
void Wrap(const std::string& para, int width, const TextMeasurer& m, size_t limit, std::vector<std::string>& lines) {
  std::string line;
  size_t pos = 0;
  while (pos < para.size()) {
    if (lines.size() > limit) return;
    // The next word with the blanks that follow it.
    size_t end = para.find_first_not_of(' ', para.find(' ', pos));
    if (end == std::string::npos) end = para.size();
    const std::string_view word(para.data() + pos, end - pos);
    pos = end;
    if (Fits(RTrim(line + std::string(word)), width, m)) {
      line += word;
      continue;
    }
    if (!line.empty()) lines.push_back(RTrim(line));
    line.clear();
    const std::string_view bare = word.substr(0, word.find_last_not_of(' ') + 1);
    if (Fits(bare, width, m)) {
      line = word;
      continue;
    }
    // A word wider than the area breaks between characters: each line takes
    // the longest run of characters that fits (at least one), found by
    // measuring runs of doubling, then halving lengths, so that a word of
    // any length costs a few measures per line, not one per character.
    // Blanks never start a line: they stay at the end of the one before.
    const std::vector<size_t> at = CharStarts(word);
    const size_t count = at.size() - 1;
    const auto run = [&](size_t from, size_t to) { return std::string(word.substr(at[from], at[to] - at[from])); };
    size_t from = 0;
    while (from < count) {
      if (lines.size() > limit) return;
      size_t good = from + 1, bad = count + 1;  // `good` fits (or is the one character a line takes)
      for (size_t step = 16; good < count; step *= 2) {
        const size_t probe = std::min(count, from + step);
        if (m.width(run(from, probe)) > width) {
          bad = probe;
          break;
        }
        good = probe;
      }
      while (bad - good > 1) {
        const size_t mid = good + (bad - good) / 2;
        (m.width(run(from, mid)) > width ? bad : good) = mid;
      }
      while (good < count && word[at[good]] == ' ') ++good;
      if (good >= count) {
        line = run(from, count);
        break;
      }
      lines.push_back(run(from, good));
      from = good;
    }
  }
  lines.push_back(RTrim(line));
}

// The text's lines at `width`, at most `limit` + 1 of them: what lies below
// the lines an area can show is never laid out, so that a text of any length
// costs what its visible part does.
std::vector<std::string> WrapText(const std::string& text, int width, size_t limit, const TextMeasurer& m) {
  std::vector<std::string> lines;
  const std::string unified = text::ReplaceAll(text, "\r\n", "\n");
  size_t from = 0;
  while (lines.size() <= limit) {
    const size_t lf = unified.find('\n', from);
    Wrap(unified.substr(from, lf == std::string::npos ? std::string::npos : lf - from), width, m, limit, lines);
    if (lf == std::string::npos) break;
    from = lf + 1;
  }
  if (lines.size() > limit + 1) lines.resize(limit + 1);
  return lines;
}

}  // namespace

size_t CountTextLines(const std::string& text, int area_width, size_t limit, const TextMeasurer& m) {
  return WrapText(text, area_width, limit, m).size();
}

std::vector<LaidLine> LayoutText(const std::string& text, int area_width, int area_height, int32_t align,
                                 const TextMeasurer& m) {
  const int pitch = std::max(1, m.line_height);
  size_t fit = static_cast<size_t>(std::max(1, area_height / pitch));
  std::vector<std::string> lines = WrapText(text, area_width, fit, m);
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
