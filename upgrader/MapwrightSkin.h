// The upgrade manager's own pictures, added to the kit's skin under the
// resource ids its windows use.
#pragma once

namespace velor::upgrader {

enum MapwrightBitmap : int {
  IDB_MAIN_BACKGROUND = 146,
  IDB_PAGE_BACKGROUND = 147,
  IDB_SERVICE_ENDED = 148,
  IDB_NO_PICTURE = 208,
  IDB_DASHCAM_CHOICE = 166,  // the dashcam choice dialog's background
  IDB_MINIMISE_NORMAL = 155,
  IDB_MINIMISE_PRESSED = 157,
  IDB_MINIMISE_HOVER = 158,
  IDB_NEXT_NORMAL = 159,
  IDB_NEXT_HOVER = 160,
  IDB_NEXT_PRESSED = 161,
  IDB_NEXT_DISABLED = 209,
  IDB_STOP_HOVER = 215,
  IDB_STOP_PRESSED = 216,
  IDB_STOP_NORMAL = 217,
  IDB_STOP_DISABLED = 218,
};

// Adds the pictures (once; UI thread, before the windows load them).
void AddMapwrightSkin();

}  // namespace velor::upgrader
