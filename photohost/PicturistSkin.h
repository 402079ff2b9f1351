// Picturist's pictures: a table of its own (its ids overlap the kit's), drawn
// by the suite's skin generator. Outer corners are rounded in the key colour
// RGB(255, 0, 255); the buttons are strips of four 23 x 21 frames.
#pragma once

#include <wx/bitmap.h>

#include <vector>

namespace velor::photohost {

enum PicturistPicture : int {
  IDB_PIC_HELP = 133, IDB_PIC_MINIMIZE = 134, IDB_PIC_CLOSE = 135, IDB_PIC_TITLE = 136,
  IDB_PIC_RIGHT = 138, IDB_PIC_LEFT = 139, IDB_PIC_BOTTOM = 140,
  IDB_PIC_TOP_LEFT = 141, IDB_PIC_TOP_RIGHT = 142, IDB_PIC_BOTTOM_LEFT = 143, IDB_PIC_BOTTOM_RIGHT = 144,
  IDB_PIC_TOP = 145, IDB_PIC_SPLASH = 147,
};

// A copy of the picture; wxNullBitmap for an id not in the table. UI thread.
wxBitmap LoadPicturistBitmap(int id);
std::vector<int> PicturistBitmapIds();

}  // namespace velor::photohost
