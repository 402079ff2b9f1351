// The tests' screenshots: a PNG file written from the screen holds the
// screen's pixels, as another PNG reader (wx's) and the tests' own read
// them, and the tests' reader refuses a damaged file instead of counting
// colours in garbage.
#include <gtest/gtest.h>
#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/image.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/ui/tests/ui_harness.h"
#include "tests/support/png_file.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_windows.h"

namespace velor::ui {
namespace {

using namespace testing;
namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

TEST(ScreenshotFile, HoldsTheScreensPixels) {
  // Every pixel differs from its neighbours in each channel, so that a row
  // or channel out of place, or a wrong filter, shows.
  auto* frame = new wxFrame(nullptr, wxID_ANY, "shot", wxPoint(100, 80), wxSize(90, 70), wxBORDER_NONE);
  frame->Bind(wxEVT_PAINT, [frame](wxPaintEvent&) {
    wxPaintDC dc(frame);
    const wxSize size = frame->GetClientSize();
    for (int y = 0; y < size.y; ++y)
      for (int x = 0; x < size.x; ++x) {
        dc.SetPen(wxPen(wxColour((x * 3) & 0xFF, (y * 5) & 0xFF, (x * 7 + y * 11) & 0xFF)));
        dc.DrawPoint(x, y);
      }
  });
  frame->Show();
  ASSERT_TRUE(PumpUntilRepainted(frame));
  const wxRect r = frame->GetScreenRect();
  ASSERT_TRUE(PumpUntilScreenSettles(r));
  const auto screen = velor::testing::GrabScreen(r.x, r.y, r.width, r.height);
  ASSERT_TRUE(screen);

  velor::testing::TempDir dir;
  const fs::path path = dir.path() / "shot.png";
  ASSERT_TRUE(velor::testing::SaveScreenPng(path.string(), r.x, r.y, r.width, r.height));
  EXPECT_FALSE(fs::exists(path.string() + ".part" + std::to_string(getpid()))) << "the temporary file stayed";
  const wxImage by_wx(path.string(), wxBITMAP_TYPE_PNG);
  ASSERT_TRUE(by_wx.IsOk());
  ASSERT_EQ(by_wx.GetWidth(), screen->w);
  ASSERT_EQ(by_wx.GetHeight(), screen->h);
  EXPECT_TRUE(std::equal(screen->rgb.begin(), screen->rgb.end(), by_wx.GetData())) << "wx reads other pixels";
  const auto ours = velor::testing::ReadPngFile(path.string());
  ASSERT_TRUE(ours);
  EXPECT_EQ(ours->w, screen->w);
  EXPECT_EQ(ours->rgb, screen->rgb);

  // A rectangle over the screen's corner: only its part on the screen.
  ASSERT_TRUE(velor::testing::SaveScreenPng(path.string(), -10, -20, 30, 30));
  const wxImage corner(path.string(), wxBITMAP_TYPE_PNG);
  EXPECT_EQ(corner.GetSize(), wxSize(20, 10));
  frame->Destroy();
  PumpUntilGone(frame);
}

TEST(ScreenshotFile, ADamagedFileIsRefused) {
  velor::testing::TempDir dir;
  const fs::path good = dir.path() / "good.png";
  const unsigned char pixels[2 * 3 * 3] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  ASSERT_TRUE(velor::testing::WritePngFile(good.string(), 3, 2, pixels));
  const auto read = velor::testing::ReadPngFile(good.string());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->rgb, std::vector<unsigned char>(std::begin(pixels), std::end(pixels)));

  const std::string bytes = ReadBytes(good);
  const size_t idat = bytes.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string flipped = bytes;
  flipped[idat + 6] = static_cast<char>(flipped[idat + 6] ^ 0x40);  // inside the compressed rows
  std::string huge = bytes;
  huge[16] = 0x7F;  // a width of two thousand million, with its checksum left as it was
  const Case cases[] = {
      {"empty", ""},
      {"not a PNG", "GIF89a" + bytes.substr(6)},
      {"cut in the rows", bytes.substr(0, idat + 10)},
      {"without its end", bytes.substr(0, bytes.size() - 12)},
      {"a changed byte", flipped},
      {"a changed size", huge},
  };
  for (const Case& c : cases) {
    const fs::path p = dir.path() / "damaged.png";
    WriteBytes(p, c.bytes);
    EXPECT_FALSE(velor::testing::ReadPngFile(p.string())) << c.name;
  }
  EXPECT_FALSE(velor::testing::ReadPngFile((dir.path() / "missing.png").string()));
  EXPECT_FALSE(velor::testing::WritePngFile((dir.path() / "no/such/folder.png").string(), 3, 2, pixels));
}

// x_shot's looks at a screenshot, as the shell tests ask them: the pixels
// near a colour in a rectangle cut to the picture, only on the lines mostly
// of a ground colour when one is given, and a digest that tells two
// rectangles' pixels apart.
TEST(ScreenshotFile, XShotCountsColoursAndTellsRectanglesApart) {
  velor::testing::TempDir dir;
  const fs::path png = dir.path() / "look.png";
  // 4 x 3: a white line with one red pixel, a line half red, a line all red.
  const std::vector<unsigned char> white = {255, 255, 255}, red = {250, 5, 0};
  std::vector<unsigned char> pixels;
  for (const auto* px : {&white, &white, &red, &white, &red, &red, &white, &white, &red, &red, &red, &red})
    pixels.insert(pixels.end(), px->begin(), px->end());
  ASSERT_TRUE(velor::testing::WritePngFile(png.string(), 4, 3, pixels.data()));
  const auto x_shot = [&](const std::string& args) {
    return velor::testing::ShellOutput(std::string(X_SHOT) + " " + args).value_or("failed");
  };
  const std::string file = png.string() + " ";
  const struct {
    std::string args, want;
  } cases[] = {
      {"count " + file + "0 0 4 3 255 0 0 5", "7"},
      {"count " + file + "0 0 4 3 255 0 0 4", "0"},             // 5 off in two channels
      {"count " + file + "2 1 10 10 255 0 0 5", "2"},           // cut to the picture
      {"count " + file + "-5 -5 2 2 255 0 0 5", "0"},           // wholly outside
      {"count " + file + "0 0 4 3 255 0 0 5 255 255 255", "3"},  // the two lines half white or more
  };
  for (const auto& c : cases) EXPECT_EQ(x_shot(c.args), c.want) << c.args;
  EXPECT_EQ(x_shot("hash " + file + "2 1 2 2"), x_shot("hash " + file + "2 1 5 5")) << "the same pixels once cut";
  EXPECT_NE(x_shot("hash " + file + "0 0 2 2"), x_shot("hash " + file + "1 0 2 2"));
  EXPECT_NE(x_shot("hash " + file + "0 2 4 1"), x_shot("hash " + file + "0 2 3 1")) << "the size counts";
  EXPECT_EQ(x_shot("count " + (dir.path() / "missing.png").string() + " 0 0 1 1 0 0 0 0"), "failed");
  EXPECT_EQ(x_shot("count " + file + "0 0 1"), "failed");
}

}  // namespace
}  // namespace velor::ui
