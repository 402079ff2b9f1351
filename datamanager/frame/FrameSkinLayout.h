// Where the main window's frame pictures go, without a window: the frame
// painter asks this for every piece and copies it, tests check the places.
//
// Two coordinate systems: the client area (what the window's own painting
// covers) and the whole window, whose thin outer border (FX wide at the
// sides, FY high at top and bottom) lies around the client area. The client
// picture is laid out in window coordinates moved by (-FX, -FY), so that it
// lines up with the border picture.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "datamanager/frame/FrameCore.h"

namespace velor::datadeck {

// The frame's picture ids.
enum FrameSkinBitmap : int {
  IDB_FRAME_TOPLEFT = 157, IDB_FRAME_TOPRIGHT = 160, IDB_FRAME_TOP = 159, IDB_FRAME_BOTTOMLEFT = 152,
  IDB_FRAME_BOTTOMRIGHT = 154, IDB_FRAME_BOTTOM_MIDDLE = 215, IDB_FRAME_LEFT = 155, IDB_FRAME_RIGHT = 156,
  IDB_FRAME_BOTTOM = 153, IDB_FRAME_CAPTION_BAND = 216, IDB_FRAME_LOGO = 254,
};
// Loading order of the skin (the top edge twice: middle piece and edge).
const std::vector<int>& FrameSkinLoadOrder();

struct PieceSize {
  int w = 0, h = 0;
};
// The size of a picture by id; {0, 0} when it is not there.
using PieceSizeOf = std::function<PieceSize(int id)>;

// One copy: the part `src` of picture `id` to `dst` (same size).
struct SkinBlit {
  int id;
  Rect src;
  Rect dst;
  bool operator==(const SkinBlit&) const = default;
};

struct FrameSkinPicture {
  std::vector<SkinBlit> blits;  // in painting order
  Rect caption_text;            // the caption's one centred line
  Rect logo;
};

// The client picture of a window W x H (client coordinates). vista: the
// caption band's right end 3 pixels further left.
FrameSkinPicture LayoutFrameSkin(int window_width, int window_height, const FrameMetrics& m, bool vista,
                                 const PieceSizeOf& size_of);
// The outer border (window coordinates): the outer strips of the same pictures.
std::vector<SkinBlit> LayoutFrameBorder(int window_width, int window_height, const FrameMetrics& m,
                                        const PieceSizeOf& size_of);

// The window's client rectangle inside the window (what the frame's children
// and the corner hit test use).
inline Rect ClientRectInWindow(int window_width, int window_height, const FrameMetrics& m) {
  return {m.fx, m.fy, window_width - m.fx, window_height - m.fy};
}
// The thin border's own answer to a hit test (window coordinates): the edges
// and corners size the window, inside it is the client area.
int BorderHitTest(int x, int y, int window_width, int window_height, const FrameMetrics& m);

}  // namespace velor::datadeck
