// Picturist without windows: the command-line options, the region of a
// picture's visible pixels, the version caption.
#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/region.h>

#include "photohost/PicturistDlg.h"
#include "photohost/PicturistOptions.h"
#include "photohost/SkinWidgets.h"

namespace velor::photohost {
namespace {

TEST(PicturistOptions, TextAndIntegerValues) {
  struct Case {
    const char* line;
    const char* key;
    const char* text;
    int32_t number;
  } cases[] = {
      // A value ends where the next " /" begins.
      {"/UploadURL=http://h/u.asp /UploadPath=/x /", "/UploadURL=", "http://h/u.asp", 0},
      // Blanks inside a value stay.
      {"/ThumbPath=C:/My Pictures/thumb /ThumbField=f /", "/ThumbPath=", "C:/My Pictures/thumb", 0},
      // The first occurrence counts.
      {"/ThumbSizeW=120 /ThumbSizeW=64 /", "/ThumbSizeW=", "120", 120},
      // Letter case of the key counts.
      {"/thumbsizew=120 /", "/ThumbSizeW=", "", 0},
      // A missing key: empty, 0.
      {"/ThumbSizeH=90 /", "/ImageQuality=", "", 0},
      // The last value without " /" after it takes the rest of the line.
      {"/ProductList=A|B /ImageQuality=85", "/ImageQuality=", "85", 85},
      {"/ProductList=a b c", "/ProductList=", "a b c", 0},
      // Numbers as _wtoi reads them.
      {"/ThumbSizeW=  -42px /", "/ThumbSizeW=", "  -42px", -42},
      {"/ThumbSizeW=x1 /", "/ThumbSizeW=", "x1", 0},
      // A slash without a blank before it does not end a value.
      {"/UploadPath=/a/b/c /", "/UploadPath=", "/a/b/c", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(GetTextOption(c.line, c.key), c.text);
    EXPECT_EQ(GetIntOption(c.line, c.key), c.number);
  }
}

TEST(PicturistOptions, SettingsInTheirOrder) {
  // Only the sizes: texts empty, quality 0.
  PicturistSettings s = ReadSettings("/ThumbSizeW=120 /ThumbSizeH=90 /");
  EXPECT_EQ(s.thumb_width, 120);
  EXPECT_EQ(s.thumb_height, 90);
  EXPECT_EQ(s.image_quality, 0);
  for (const std::string& t : s.texts) EXPECT_EQ(t, "");

  s = ReadSettings(JoinCommandLine({"/ProductList=P1|P2", "/UploadURL=http://h/up.asp", "/UploadPath=/img",
                                    "/UploadField=file", "/UploadFormat=jpg", "/ThumbPath=/my thumbs",
                                    "/ThumbField=thumb", "/ThumbFormat=png", "/ThumbSizeW=160", "/ThumbSizeH=120",
                                    "/ImageQuality=65621", "/"}));
  EXPECT_EQ(s.texts, (std::array<std::string, 8>{"P1|P2", "http://h/up.asp", "/img", "file", "jpg", "/my thumbs",
                                                 "thumb", "png"}));
  EXPECT_EQ(s.thumb_width, 160);
  EXPECT_EQ(s.thumb_height, 120);
  EXPECT_EQ(s.image_quality, 85);  // 65621 cut to 16 bits
  // An empty line reads nothing.
  s = ReadSettings("");
  EXPECT_EQ(s.thumb_width, 0);
}

TEST(PicturistVersion, CaptionUsesDots) {
  EXPECT_EQ(VersionCaption("1, 0, 0, 8"), "(V.1.0.0.8)");
  EXPECT_EQ(VersionCaption("2.1"), "(V.2.1)");
  EXPECT_EQ(VersionCaption(""), "(V.)");
}

// A picture of w x h in the colour, with the listed pixels keyed.
wxImage Picture(int w, int h, const std::vector<wxPoint>& keyed, bool all_key = false) {
  wxImage img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.SetRGB(x, y, all_key ? 255 : 10, all_key ? 0 : 120, all_key ? 255 : 30);
  for (const wxPoint& p : keyed) img.SetRGB(p.x, p.y, 255, 0, 255);
  return img;
}

wxRegion PerPixel(const wxImage& img, bool opaque, int width) {
  wxRegion r;
  for (int y = 0; y < img.GetHeight(); ++y)
    for (int x = 0; x < width; ++x) {
      const bool key = img.GetRed(x, y) == 255 && img.GetGreen(x, y) == 0 && img.GetBlue(x, y) == 255;
      if (key != opaque) r.Union(x, y, 1, 1);
    }
  return r;
}

TEST(PicturistRegion, VisiblePixels) {
  const wxColour key(255, 0, 255);
  // Checkerboard of 100 x 50: 2500 runs of one pixel, more than one batch.
  std::vector<wxPoint> checker;
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 100; ++x)
      if ((x + y) % 2) checker.emplace_back(x, y);
  struct Case {
    const char* name;
    wxImage img;
    int frames;
    bool opaque;
  } cases[] = {
      {"no key pixel", Picture(30, 20, {}), 1, true},
      {"all key", Picture(30, 20, {}, true), 1, true},
      {"one key pixel splits its row", Picture(30, 20, {{12, 7}}), 1, true},
      {"key pixels, not opaque", Picture(30, 20, {{0, 0}, {29, 19}, {5, 5}}), 1, false},
      {"first of four frames only", Picture(92, 21, {{30, 3}, {3, 3}}), 4, true},
      {"checkerboard past one batch", Picture(100, 50, checker), 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<wxRegion> r = CreateRegionFromBitmap(c.img, key, c.frames, c.opaque);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->IsEqual(PerPixel(c.img, c.opaque, c.img.GetWidth() / c.frames)));
  }
  // The plain cases by their shape, too.
  EXPECT_EQ(CreateRegionFromBitmap(Picture(30, 20, {}), key, 1, true)->GetBox(), wxRect(0, 0, 30, 20));
  EXPECT_TRUE(CreateRegionFromBitmap(Picture(30, 20, {}, true), key, 1, true)->IsEmpty());
  const wxRegion one = *CreateRegionFromBitmap(Picture(30, 20, {{12, 7}}), key, 1, true);
  EXPECT_FALSE(one.Contains(12, 7) == wxInRegion);
  EXPECT_TRUE(one.Contains(11, 7) == wxInRegion && one.Contains(13, 7) == wxInRegion);
  EXPECT_EQ(CreateRegionFromBitmap(Picture(92, 21, {}), key, 4, true)->GetBox(), wxRect(0, 0, 23, 21));
  // No picture: none.
  EXPECT_FALSE(CreateRegionFromBitmap(wxImage(), key, 1, true).has_value());
}

}  // namespace
}  // namespace velor::photohost
