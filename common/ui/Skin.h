// The skin: every bitmap and cursor of the kit, looked up by the resource id
// the windows use. The pictures are drawn by code on first use (our own
// style: light paper, a thin grey frame, one blue accent, NanumGothic texts)
// at the sizes the windows expect; key colours are exact, so that shaped
// windows cut them away. SaveSkinPngs writes them all for a person to look at.
//
// Also the fixed table of the system colours the widgets name, so that every
// run (and every screenshot) looks the same.
#pragma once

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/cursor.h>
#include <wx/font.h>
#include <wx/image.h>

class wxGraphicsContext;

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

namespace velor::ui {

// Bitmap resource ids of the kit.
enum SkinId : int {
  IDB_HOVER_NORMAL = 135, IDB_HOVER_PRESSED = 136, IDB_HOVER_HOVER = 137,
  IDB_GUIDE_NORMAL = 139, IDB_GUIDE_HOVER = 140, IDB_GUIDE_PRESSED = 141,
  IDB_CLOSE_NORMAL = 151, IDB_CLOSE_HOVER = 154, IDB_CLOSE_PRESSED = 205,
  IDB_CHECK_ON = 162, IDB_CHECK_OFF = 163,
  // A bar drawn alone or under another takes 165; the bar drawn over it takes
  // 164, whose empty part is the key colour the lower bar shows through.
  IDB_PROGRESS_LOWER = 165, IDB_PROGRESS_UPPER = 164,
  IDB_SPLASH = 166,
  IDB_CHECK_ROUND_OFF = 181, IDB_CHECK_ROUND_ON = 183,
  IDB_CHECK_FILLED_ON = 206, IDB_CHECK_FILLED_OFF = 207,
  IDB_PIC_NOT_CONNECTED = 318, IDB_PIC_FORMAT = 319,
  IDB_BACKGROUND = 333,
  IDB_FRAME_TL = 341, IDB_FRAME_TR = 342, IDB_FRAME_BL = 343, IDB_FRAME_BR = 344,
  IDB_FRAME_TOP = 345, IDB_FRAME_BOTTOM = 346, IDB_FRAME_LEFT = 347, IDB_FRAME_RIGHT = 348,
  IDB_LOGO = 349,
  IDB_PIC_BACKUP_CAUTION = 420,
  IDB_WAIT_POPUP = 435,
  IDB_PIC_CLOSE_PROGRAMS = 437,
  IDB_INSTALL_HOVER = 440, IDB_INSTALL_PRESSED = 441, IDB_INSTALL_NORMAL = 442, IDB_INSTALL_DISABLED = 443,
  IDB_RENEW_HOVER = 444, IDB_RENEW_PRESSED = 445, IDB_RENEW_NORMAL = 446, IDB_RENEW_DISABLED = 447,
  IDB_RENEW_ALL_NORMAL = 450, IDB_RENEW_ALL_HOVER = 451, IDB_RENEW_ALL_PRESSED = 452,
};

// Cursor resource ids: both are the hand.
enum : int { IDC_SKIN_HAND = 162, IDC_SKIN_HAND_SMALL = 137 };

// The key colour of shaped pictures: RGB(255, 0, 255).
inline const wxColour kKeyColour(255, 0, 255);

// A copy of the bitmap (invalid when the id is not in the skin). UI thread.
wxBitmap LoadSkinBitmap(int id);
// The picture stretched to w x h with the pixels wxImage::Scale's nearest
// choice takes (a skin's edges and backgrounds drawn at a window's size).
wxBitmap ScaleNearest(const wxBitmap& bmp, int w, int h);

// A picture file from a folder that others fill (pictures a server sent, the
// user's own files): read whole through the bounded reader (a regular file
// of at most 64 MiB, never a blocking open: a FIFO or a link to a device is
// no picture), then decoded. An invalid image when it cannot be; no log
// dialog. Any thread.
wxImage LoadPictureFile(const std::filesystem::path& path, wxBitmapType type = wxBITMAP_TYPE_ANY);

// A program's own pictures join the skin under its resource ids (before the
// first LoadSkinBitmap of that id; UI thread). keyed: outside a rounded
// rectangle of key_radius is the key colour.
using SkinPainter = std::function<void(wxGraphicsContext& gc, int w, int h)>;
void AddSkinPicture(int id, int w, int h, SkinPainter paint, bool keyed = false, int key_radius = 0);
// The four looks of a push button that carries its caption in the picture
// (disabled 0: none), in the kit's style.
void AddCaptionButtonPictures(int normal, int hover, int pressed, int disabled, int w, int h, const char* caption,
                              int px);
// The skin's face at a pixel height.
wxFont SkinFont(int px, bool bold = false);
// A program's own pictures: asked first for every id (an invalid bitmap
// falls back to the kit's). Programs whose ids mean other pictures than the
// kit's (the launcher) install theirs at start. UI thread; null removes.
using SkinSource = wxBitmap (*)(int id);
void SetSkinSource(SkinSource source);
wxCursor LoadSkinCursor(int id);  // wxNullCursor when unknown

// A picture of a button's look drawn the first time the button shows that
// look: most starts never show a button hovered, pressed or disabled, and
// drawing all four looks of every button was a good part of the time
// before a window's first paint. UI thread.
class DeferredPicture {
 public:
  // The picture of the id, drawn when first asked for (0: none).
  void Defer(int id) {
    id_ = id;
    bitmap_ = wxNullBitmap;
  }
  // A picture already at hand (invalid: none).
  void Set(const wxBitmap& bitmap) {
    id_ = 0;
    bitmap_ = bitmap;
  }
  // The picture, drawn now by load(id) when it was deferred; invalid when
  // there is none or it does not load (it is not tried again).
  template <class Load>
  const wxBitmap& Get(const Load& load) const {
    if (id_ != 0) {
      bitmap_ = load(id_);
      id_ = 0;
    }
    return bitmap_;
  }

 private:
  mutable int id_ = 0;
  mutable wxBitmap bitmap_;
};
std::vector<int> SkinBitmapIds();
// Writes <id>.png for every bitmap; false when a file cannot be written.
bool SaveSkinPngs(const std::filesystem::path& folder);

// The fixed system colour table.
enum SysColour { COLOR_WINDOW, COLOR_WINDOWFRAME, COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW,
                 COLOR_HIGHLIGHT, COLOR_HIGHLIGHTTEXT, COLOR_WINDOWTEXT, COLOR_BTNFACE };
wxColour GetSysColour(SysColour which);

// A colour as the Windows programs give it, a COLORREF: 0x00BBGGRR, red in
// the low byte. Every such literal of the windows goes through here.
inline wxColour FromColorRef(uint32_t colorref) {
  return wxColour(colorref & 0xFF, (colorref >> 8) & 0xFF, (colorref >> 16) & 0xFF);
}

// Colours of the skin that code draws with as well.
namespace palette {
inline const wxColour kPaper(0xFB, 0xFC, 0xFD);
inline const wxColour kLine(0xB4, 0xBE, 0xC8);
inline const wxColour kAccent(0x1E, 0x6B, 0xB8);
inline const wxColour kAccentDark(0x16, 0x52, 0x8E);
inline const wxColour kInk(0x33, 0x33, 0x33);
}  // namespace palette

}  // namespace velor::ui
