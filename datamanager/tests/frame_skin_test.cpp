// The frame skin's places: where each picture of the caption and the border
// goes for a window size, checked by the pixels they cover.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>

#include "datamanager/frame/FrameSkinLayout.h"

namespace velor::datadeck {
namespace {

// The sizes of the shipped pictures.
PieceSize ShippedSize(int id) {
  static const std::map<int, PieceSize> sizes = {
      {IDB_FRAME_TOPLEFT, {8, 40}},     {IDB_FRAME_TOPRIGHT, {8, 41}},      {IDB_FRAME_TOP, {5, 40}},
      {IDB_FRAME_BOTTOMLEFT, {8, 40}},  {IDB_FRAME_BOTTOMRIGHT, {8, 40}},   {IDB_FRAME_BOTTOM_MIDDLE, {5, 40}},
      {IDB_FRAME_LEFT, {8, 3}},         {IDB_FRAME_RIGHT, {8, 3}},          {IDB_FRAME_BOTTOM, {5, 40}},
      {IDB_FRAME_CAPTION_BAND, {689, 28}}, {IDB_FRAME_LOGO, {618, 28}}};
  auto it = sizes.find(id);
  return it == sizes.end() ? PieceSize{} : it->second;
}

const FrameMetrics kMetrics;  // FX = FY = 3

std::set<int> ColumnsCoveredOnRow(const std::vector<SkinBlit>& blits, int id, int y) {
  std::set<int> xs;
  for (const SkinBlit& b : blits)
    if (b.id == id && y >= b.dst.top && y < b.dst.bottom)
      for (int x = b.dst.left; x < b.dst.right; ++x) xs.insert(x);
  return xs;
}

TEST(DatadeckFrameSkin, LogoAndCaptionAt926) {
  const FrameSkinPicture p = LayoutFrameSkin(926, 650, kMetrics, true, ShippedSize);
  EXPECT_EQ(p.logo.left, 463 - 309);
  EXPECT_EQ(p.caption_text.left, 513);
  EXPECT_EQ(p.caption_text.right, 713);
  // The logo sits in the middle of the 40-pixel top edge.
  EXPECT_EQ(p.logo.top, 20 - 14);
  EXPECT_EQ(p.caption_text.top, p.logo.top + 7);
  EXPECT_EQ(p.caption_text.bottom, p.logo.top + 21);
}

TEST(DatadeckFrameSkin, CaptionBandReachesTheRightEdgeAtEveryWidth) {
  // The band runs from 228 - FX to the right edge picture (W - 8 - FX): no
  // column between them shows the window behind, whatever the width, and
  // before Vista its end piece lies 3 pixels further right.
  for (bool vista : {true, false}) {
    for (int w = 926; w < 946; ++w) {
      const FrameSkinPicture p = LayoutFrameSkin(w, 650, kMetrics, vista, ShippedSize);
      const int y = 40 - kMetrics.fx;
      const std::set<int> band = ColumnsCoveredOnRow(p.blits, IDB_FRAME_CAPTION_BAND, y);
      const int right_edge = w - 8 - kMetrics.fx;
      for (int x = 228 - kMetrics.fx; x < right_edge; ++x)
        ASSERT_TRUE(band.count(x)) << "width " << w << (vista ? " vista" : " xp") << ": column " << x << " bare";
      EXPECT_EQ(ColumnsCoveredOnRow(p.blits, IDB_FRAME_RIGHT, y + 5).count(right_edge), 1u) << w;
    }
  }
  auto end_piece_x = [](bool vista) {
    const FrameSkinPicture p = LayoutFrameSkin(926, 650, kMetrics, vista, ShippedSize);
    for (const SkinBlit& b : p.blits)
      if (b.id == IDB_FRAME_CAPTION_BAND && b.src.left == 689 - 5) return b.dst.left;
    return -1;
  };
  EXPECT_EQ(end_piece_x(true), 926 - 19);
  EXPECT_EQ(end_piece_x(false), 926 - 16);
}

TEST(DatadeckFrameSkin, ClientPictureAndBorderCoverTheWholeRing) {
  // The client picture (shifted by the border) and the border strips
  // together cover every pixel of the frame's outer ring and of the top
  // 40 rows; the border alone stays within its FX / FY strips.
  const int W = 926, H = 650;
  const FrameSkinPicture client = LayoutFrameSkin(W, H, kMetrics, true, ShippedSize);
  const std::vector<SkinBlit> border = LayoutFrameBorder(W, H, kMetrics, ShippedSize);
  std::set<std::pair<int, int>> covered;
  for (const SkinBlit& b : border) {
    for (int y = b.dst.top; y < b.dst.bottom; ++y)
      for (int x = b.dst.left; x < b.dst.right; ++x) {
        const bool in_ring = x < kMetrics.fx || x >= W - kMetrics.fx || y < kMetrics.fy || y >= H - kMetrics.fy;
        ASSERT_TRUE(in_ring) << "border piece " << b.id << " at " << x << "," << y;
        covered.insert({x, y});
      }
    EXPECT_EQ(b.src.Width(), b.dst.Width());
    EXPECT_EQ(b.src.Height(), b.dst.Height());
  }
  const Rect inside = ClientRectInWindow(W, H, kMetrics);
  for (const SkinBlit& b : client.blits)
    for (int y = b.dst.top; y < b.dst.bottom; ++y)
      for (int x = b.dst.left; x < b.dst.right; ++x)
        if (inside.Contains(x + kMetrics.fx, y + kMetrics.fy)) covered.insert({x + kMetrics.fx, y + kMetrics.fy});
  for (int x = 0; x < W; ++x)
    for (int y : {0, 1, 2, 10, 39, H - 3, H - 1}) ASSERT_TRUE(covered.count({x, y})) << x << "," << y;
  for (int y = 0; y < H; ++y)
    for (int x : {0, 2, 3, 7, W - 8, W - 1}) ASSERT_TRUE(covered.count({x, y})) << x << "," << y;
}

TEST(DatadeckFrameSkin, MissingPicturesLeaveTheirPiecesOut) {
  const FrameSkinPicture p =
      LayoutFrameSkin(926, 650, kMetrics, true, [](int id) { return id == IDB_FRAME_LOGO ? PieceSize{} : ShippedSize(id); });
  for (const SkinBlit& b : p.blits) EXPECT_NE(b.id, IDB_FRAME_LOGO);
  EXPECT_FALSE(p.blits.empty());
}

TEST(DatadeckFrameSkin, BorderHitTest) {
  struct Case {
    int x, y, want;
  };
  const Case cases[] = {
      {0, 0, HTTOPLEFT},        {925, 0, HTTOPRIGHT},    {0, 649, HTBOTTOMLEFT}, {925, 649, HTBOTTOMRIGHT},
      {1, 300, HTLEFT},         {924, 300, HTRIGHT},     {400, 2, HTTOP},        {400, 647, HTBOTTOM},
      {3, 3, HTCLIENT},         {922, 646, HTCLIENT},    {400, 300, HTCLIENT},
  };
  for (const Case& c : cases) EXPECT_EQ(BorderHitTest(c.x, c.y, 926, 650, kMetrics), c.want) << c.x << "," << c.y;
  // The client's corner squares resize before the border's own answer; the
  // rest of the client area drags the window.
  const Rect client = ClientRectInWindow(926, 650, kMetrics);
  EXPECT_EQ(FrameHitTest(5, 5, client, BorderHitTest(5, 5, 926, 650, kMetrics)), HTTOPLEFT);
  EXPECT_EQ(FrameHitTest(400, 1, client, BorderHitTest(400, 1, 926, 650, kMetrics)), HTTOP);
  EXPECT_EQ(FrameHitTest(400, 300, client, BorderHitTest(400, 300, 926, 650, kMetrics)), HTCAPTION);
}

}  // namespace
}  // namespace velor::datadeck
