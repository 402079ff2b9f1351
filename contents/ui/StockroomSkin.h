// Stockroom's pictures, looked up by the resource ids its windows use. Its
// ids mean other pictures than the kit's, so the program installs this table
// as the skin source at start (InstallStockroomSkin); ids it does not know
// fall back to the kit's (the label background 333, the message box's
// frame). Drawn by code in the kit's style at the sizes the windows expect.
#pragma once

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/font.h>

#include <cstdint>

#include <vector>

#include "common/ui/Skin.h"

class wxWindow;
namespace velor::ui {
class CButtonEx;
}

namespace velor::stockroom {

enum StockroomBitmap : int {
  IDB_NEXT_HOVER = 130, IDB_NEXT_NORMAL = 131, IDB_NEXT_PRESSED = 132, IDB_NEXT_DISABLED = 133,
  IDB_MAIN_BACKGROUND = 134,
  IDB_BACK_HOVER = 135, IDB_BACK_DISABLED = 136, IDB_BACK_NORMAL = 137, IDB_BACK_PRESSED = 138,
  IDB_OVERLAY_BROWSER = 139, IDB_OVERLAY_DEVICES = 140, IDB_DEVICE_PAGE = 141,
  IDB_LIST_OPEN = 143, IDB_LIST_OPEN_PRESSED = 144, IDB_LIST_OPEN_HOVER = 145,
  IDB_LIST_CLOSE = 146, IDB_LIST_CLOSE_PRESSED = 147, IDB_LIST_CLOSE_HOVER = 148, IDB_LIST_CLOSE_DISABLED = 149,
  IDB_SIDE_PICTURE = 151,
  IDB_QNA_NORMAL = 152, IDB_FAQ_NORMAL = 153, IDB_FAQ_HOVER = 154, IDB_QNA_HOVER = 155,
  IDB_WAIT_FIRMWARE = 156, IDB_WAIT_CONTENTS = 157,
  IDB_UP_DISABLED = 158, IDB_UP_HOVER = 159, IDB_UP_PRESSED = 160, IDB_UP_NORMAL = 161,
  IDB_DOWN_DISABLED = 162, IDB_DOWN_HOVER = 163, IDB_DOWN_PRESSED = 164, IDB_DOWN_NORMAL = 165,
  IDB_CLOSE_PRESSED = 183, IDB_CLOSE_NORMAL = 185, IDB_CLOSE_DISABLED = 187, IDB_CLOSE_HOVER = 188,
  IDB_HELP_PRESSED = 189, IDB_HELP_NORMAL = 190, IDB_HELP_DISABLED = 191, IDB_HELP_HOVER = 192,
  IDB_MIN_PRESSED = 193, IDB_MIN_NORMAL = 194, IDB_MIN_DISABLED = 195, IDB_MIN_HOVER = 196,
  IDB_TICKER = 235,
  IDB_DEVICE_PRESSED = 332, IDB_DEVICE_NORMAL = 334, IDB_DEVICE_HOVER = 336,
};

wxBitmap LoadStockroomBitmap(int id);  // invalid when the id is not Stockroom's
std::vector<int> StockroomBitmapIds();
void InstallStockroomSkin();

// A colour of the windows given as a COLORREF (0xBBGGRR).
using ui::FromColorRef;
// A push button of the windows: its four pictures (normal, hover, pressed,
// disabled), the hand cursor and the caption as its tooltip. It is flat with
// no frame on hover (text colour values 1 and 0) and pressed without the
// sunken frame (text style 1): the pictures are the whole button.
ui::CButtonEx* SkinButton(wxWindow* parent, int id, const wxRect& rect, int normal, int hover, int pressed,
                          int disabled, const char* caption);

// A face of the windows ("돋움", "굴림": NanumGothic here) at a pixel height.
wxFont StockroomFont(const char* face, int px, bool bold);

}  // namespace velor::stockroom
