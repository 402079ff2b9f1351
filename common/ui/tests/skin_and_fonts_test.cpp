#include <gtest/gtest.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/image.h>

#include <dlfcn.h>
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "common/ui/ResourceFont.h"
#include "common/ui/Skin.h"
#include "common/ui/TopLevel.h"
#include "common/ui/tests/ui_harness.h"
#include "tests/support/shell.h"
#include "tests/support/x_windows.h"

namespace velor::ui {
namespace {

// A skinned window's stretched edges and backgrounds show the pixels the
// image scaling chose before, taken straight from the bitmap now.
TEST(Skin, ScaleNearestTakesThePixelsImageScalingTakes) {
  wxImage picture(23, 17);
  for (int y = 0; y < picture.GetHeight(); ++y)
    for (int x = 0; x < picture.GetWidth(); ++x)
      picture.SetRGB(x, y, static_cast<unsigned char>(x * 11), static_cast<unsigned char>(y * 15),
                     static_cast<unsigned char>((x * 7) ^ (y * 5)));
  const wxBitmap source(picture, 24);
  const wxSize sizes[] = {{23, 17}, {1, 1}, {5, 3}, {22, 16}, {24, 18}, {46, 34}, {500, 17}, {7, 600}, {333, 251}};
  for (const wxSize& size : sizes) {
    const wxImage want = source.ConvertToImage().Scale(size.x, size.y);
    const wxImage got = ScaleNearest(source, size.x, size.y).ConvertToImage();
    ASSERT_EQ(got.GetSize(), size);
    EXPECT_EQ(0, std::memcmp(got.GetData(), want.GetData(), static_cast<size_t>(size.x) * size.y * 3))
        << size.x << "x" << size.y;
  }
  EXPECT_FALSE(ScaleNearest(source, 0, 5).IsOk());
}

TEST(Skin, EveryPictureHasItsSizeAndTheKeyColourIsExact) {
  const std::map<int, wxSize> sizes = {
      {135, {80, 30}},   {136, {80, 30}},   {137, {80, 30}},   {139, {276, 35}},  {140, {276, 35}},
      {141, {276, 35}},  {151, {14, 14}},   {154, {14, 14}},   {205, {14, 14}},   {318, {276, 121}},
      {319, {355, 159}}, {333, {17, 39}},   {341, {4, 4}},     {348, {4, 4}},     {349, {56, 18}},
      {420, {244, 165}}, {437, {314, 185}}, {440, {97, 30}},   {443, {97, 30}},   {444, {137, 30}},
      {447, {137, 30}},  {450, {147, 30}},  {452, {147, 30}},
  };
  for (const auto& [id, size] : sizes) {
    const wxBitmap bmp = LoadSkinBitmap(id);
    ASSERT_TRUE(bmp.IsOk()) << id;
    EXPECT_EQ(bmp.GetSize(), size) << id;
  }
  EXPECT_FALSE(LoadSkinBitmap(999).IsOk());

  // The wait popups: key colour exactly in the corners, none inside.
  for (int id : {IDB_SPLASH, IDB_WAIT_POPUP}) {
    const wxImage img = LoadSkinBitmap(id).ConvertToImage();
    const int w = img.GetWidth(), h = img.GetHeight();
    for (const wxPoint p : {wxPoint(0, 0), wxPoint(w - 1, 0), wxPoint(0, h - 1), wxPoint(w - 1, h - 1)})
      EXPECT_EQ(wxColour(img.GetRed(p.x, p.y), img.GetGreen(p.x, p.y), img.GetBlue(p.x, p.y)), kKeyColour) << id;
    int keyed_inside = 0;
    for (int y = 12; y < h - 12; ++y)
      for (int x = 12; x < w - 12; ++x)
        keyed_inside += img.GetRed(x, y) == 255 && img.GetGreen(x, y) == 0 && img.GetBlue(x, y) == 255;
    EXPECT_EQ(keyed_inside, 0) << id;
  }
  // Kept for a person to look at.
  EXPECT_TRUE(SaveSkinPngs(testing::ScreenshotFolder() + "/skin"));
}

// Pictures from folders that others fill are read bounded: whatever lies
// there (a FIFO, a link to a device, a huge or broken file) is no picture,
// at once; real pictures load.
// The windows give their colours as COLORREFs, red in the low byte: read
// the other way round, a pale cream turns pale blue and orange turns blue.
TEST(Skin, ColorRefsKeepRedInTheLowByte) {
  const struct {
    uint32_t colorref;
    wxColour rgb;
  } cases[] = {
      {0xE0F6FE, wxColour(0xFE, 0xF6, 0xE0)},
      {0x025CDD, wxColour(0xDD, 0x5C, 0x02)},
      {0x2237A0, wxColour(0xA0, 0x37, 0x22)},
      {0xFF000000, wxColour(0, 0, 0)},  // the high byte is no colour
  };
  for (const auto& c : cases) EXPECT_EQ(FromColorRef(c.colorref), c.rgb) << std::hex << c.colorref;
}

// A program's window hands the window manager its icon in the desktop's
// sizes: the suite's icon (blue, a white "V", clear corners) where the
// program's skin draws no picture of that id.
TEST(Skin, AProgramWindowGivesTheWindowManagerItsIconInEverySize) {
  const wxIconBundle icons = ProgramIcons(128);
  const wxImage big = wxBitmap(icons.GetIcon(64)).ConvertToImage();
  ASSERT_TRUE(big.IsOk());
  ASSERT_EQ(big.GetWidth(), 64);
  ASSERT_TRUE(big.HasAlpha());
  EXPECT_EQ(big.GetAlpha(0, 0), 0) << "a clear corner";
  EXPECT_EQ(big.GetAlpha(32, 10), 255);
  EXPECT_EQ(wxColour(big.GetRed(32, 10), big.GetGreen(32, 10), big.GetBlue(32, 10)), wxColour(0x1E, 0x6B, 0xB8));
  EXPECT_EQ(wxColour(big.GetRed(32, 45), big.GetGreen(32, 45), big.GetBlue(32, 45)), *wxWHITE) << "the V";

  auto* frame = new wxFrame(nullptr, wxID_ANY, "program-icon-window", wxPoint(30, 30), wxSize(200, 100));
  SetProgramIcon(frame, 128);
  frame->Show();
  std::optional<velor::testing::XWindow> window;
  ASSERT_TRUE(testing::PumpUntil([&] { return (window = velor::testing::MappedWindowNamed("program-icon-window")).has_value(); }))
      << "the window was not mapped";
  const auto property = velor::testing::ShellOutput("xprop -id " + window->id + " _NET_WM_ICON");
  frame->Destroy();
  ASSERT_TRUE(property.has_value());
  for (const char* size : {"16 x 16", "32 x 32", "48 x 48", "64 x 64"})
    EXPECT_NE(property->find(size), std::string::npos) << size << "\n" << property->substr(0, 300);
}

TEST(Skin, PictureFilesAreReadBounded) {
  char tmpl[] = "/tmp/velor-pictures-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = tmpl;
  const wxImage logo = LoadSkinBitmap(IDB_LOGO).ConvertToImage();
  ASSERT_TRUE(logo.SaveFile((dir / "logo.png").string(), wxBITMAP_TYPE_PNG));
  ASSERT_TRUE(logo.SaveFile((dir / "logo.bmp").string(), wxBITMAP_TYPE_BMP));
  ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero.bmp");
  std::filesystem::create_directories(dir / "folder.png");
  std::filesystem::copy_file(dir / "logo.png", dir / "huge.png");
  std::filesystem::resize_file(dir / "huge.png", 1ull << 30);  // sparse
  { std::ofstream(dir / "broken.png") << "\x89PNG not really"; }
  const struct {
    const char* name;
    wxBitmapType type;
    bool loads;
  } cases[] = {
      {"logo.png", wxBITMAP_TYPE_ANY, true}, {"logo.bmp", wxBITMAP_TYPE_BMP, true},
      {"fifo.png", wxBITMAP_TYPE_ANY, false}, {"zero.bmp", wxBITMAP_TYPE_BMP, false},
      {"folder.png", wxBITMAP_TYPE_ANY, false}, {"huge.png", wxBITMAP_TYPE_ANY, false},
      {"broken.png", wxBITMAP_TYPE_ANY, false}, {"missing.png", wxBITMAP_TYPE_ANY, false},
  };
  for (const auto& c : cases) {
    const wxImage image = LoadPictureFile(dir / c.name, c.type);
    EXPECT_EQ(image.IsOk(), c.loads) << c.name;
    if (c.loads) {
      EXPECT_EQ(image.GetSize(), logo.GetSize()) << c.name;
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(ResourceFont, EmbeddedFaceAndAutoFont) {
  CAutoFont font;
  EXPECT_EQ(font.ToString(), "-12,0,0,0,400,0,0,0,0,0,0,2,18,나눔고딕 Regular,0");
  EXPECT_TRUE(font.IsOk());

  CResourceFont resource;
  SetUpSkinnedFont(resource, font);
  EXPECT_TRUE(resource.IsLoaded());
  EXPECT_EQ(resource.GetFamilyName(), "NanumGothic");
  EXPECT_EQ(font.lf.lfFaceName, "NanumGothic");
  EXPECT_EQ(font.GetFaceName(), "NanumGothic");
  EXPECT_EQ(font.SetWeight(700), 400);
  EXPECT_EQ(font.GetNumericWeight(), 700);

  font.SetFaceName("가나다라마바사아자차카타파하가나다라마바사아자차카타파하가나다라마바사");
  EXPECT_EQ(font.lf.lfFaceName, "가나다라마바사아자차카타파하가나다라마바사아자차카타파하가나다");  // 31 units

  for (const char* face : {"나눔고딕", "돋움", "굴림", "나눔고딕 Regular"})
    EXPECT_EQ(MapFaceName(face), "NanumGothic") << face;

  // A font file that is missing or no font file leaves the holder empty; the
  // set-up then names no face (and a pipe in its place does not hold it up).
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("velor-font-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "folder.ttf");
  std::ofstream(dir / "empty.ttf").close();
  ASSERT_EQ(mkfifo((dir / "pipe.ttf").c_str(), 0600), 0);
  for (const std::filesystem::path& path :
       {std::filesystem::path("/nonexistent/font.ttf"), dir / "folder.ttf", dir / "empty.ttf", dir / "pipe.ttf"}) {
    SetEmbeddedFontPathForTesting(path);
    CResourceFont missing;
    CAutoFont fallback;
    SetUpSkinnedFont(missing, fallback);
    EXPECT_FALSE(missing.IsLoaded()) << path;
    EXPECT_EQ(missing.GetFamilyName(), "") << path;
    EXPECT_TRUE(fallback.IsOk()) << path;
  }
  SetEmbeddedFontPathForTesting("");
  std::filesystem::remove_all(dir);
}

// The embedded face joins fontconfig's own configuration, the one pango reads
// anyway: a second configuration read the whole of /etc/fonts again before
// the first paint. A text measured first (pango's font map made and its
// fonts cached) still finds the face afterwards.
TEST(ResourceFont, TheEmbeddedFaceJoinsTheProcessFontConfiguration) {
  wxBitmap scratch(4, 4);
  wxMemoryDC dc(scratch);
  dc.SetFont(*wxNORMAL_FONT);
  EXPECT_GT(dc.GetTextExtent(wxString::FromUTF8("가")).GetWidth(), 0);

  CResourceFont resource;
  CAutoFont font;
  SetUpSkinnedFont(resource, font);
  ASSERT_TRUE(resource.IsLoaded());

  FcConfig* current = FcConfigGetCurrent();
  bool in_application_set = false;
  if (FcFontSet* set = FcConfigGetFonts(current, FcSetApplication))
    for (int i = 0; i < set->nfont; ++i) {
      FcChar8* file = nullptr;
      if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch &&
          EmbeddedFontPath() == reinterpret_cast<const char*>(file))
        in_application_set = true;
    }
  EXPECT_TRUE(in_application_set);
  using GetDefault = void* (*)();
  using GetConfig = FcConfig* (*)(void*);
  const auto get_default = reinterpret_cast<GetDefault>(dlsym(RTLD_DEFAULT, "pango_cairo_font_map_get_default"));
  const auto get_config = reinterpret_cast<GetConfig>(dlsym(RTLD_DEFAULT, "pango_fc_font_map_get_config"));
  ASSERT_TRUE(get_default && get_config);
  FcConfig* used = get_config(get_default());
  EXPECT_TRUE(used == nullptr || used == current) << "pango reads a configuration of its own";

  dc.SetFont(MakeFont(font.lf));
  EXPECT_EQ(dc.GetFont().GetFaceName(), "NanumGothic");
  EXPECT_GT(dc.GetTextExtent(wxString::FromUTF8("나눔")).GetWidth(), 0);
}

TEST(ResourceFont, PositiveHeightIsTheCellHeight) {
  LogFont lf;
  lf.lfFaceName = "나눔고딕";
  lf.lfHeight = 12;
  wxBitmap scratch(4, 4);
  wxMemoryDC dc(scratch);
  dc.SetFont(MakeFont(lf));
  EXPECT_NEAR(dc.GetCharHeight(), 12, 1);
  lf.lfHeight = -12;  // character height: the line is taller
  dc.SetFont(MakeFont(lf));
  EXPECT_GT(dc.GetCharHeight(), 12);
}

}  // namespace
}  // namespace velor::ui
