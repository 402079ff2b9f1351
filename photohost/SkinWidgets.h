// Picturist's small skin kit: the region of a picture's visible pixels, a
// bitmap button with four state frames, a shaped splash that fades in and
// out, an off-screen canvas and a reader of a file's version texts. The suite's
// other programs have their own skinned widgets (common/ui); this kit is
// Picturist's alone.
#pragma once

#include <wx/bitmap.h>
#include <wx/control.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/region.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/platform/version_info.h"

namespace velor::photohost {

// Batches of rectangles joined into the region at once.
constexpr size_t kRegionBatch = 2000;

// The region of the first of `frames` equal frames laid side by side: the
// pixels not of the key colour (opaque) or those of it (not opaque). Rows
// are collected as one-pixel-high runs and joined every kRegionBatch runs.
// nullopt for no picture. An empty region when nothing is wanted.
std::optional<wxRegion> CreateRegionFromBitmap(const wxImage& image, const wxColour& key, int frames, bool opaque);
std::optional<wxRegion> CreateRegionFromBitmap(const wxBitmap& bitmap, const wxColour& key, int frames, bool opaque);
// The picture's full rectangle; nullopt for no picture.
std::optional<wxRegion> CreateBitmapRectRegion(const wxBitmap& bitmap);

// An off-screen canvas: a bitmap of at least 1 x 1 selected into a memory
// context, filled with one colour.
class CMemCanvas {
 public:
  ~CMemCanvas() { Release(); }
  // False when the canvas exists already.
  bool Create(int width, int height, const wxColour& fill);
  void Fill();
  void Release();
  bool Exists() const { return dc_ != nullptr; }
  wxMemoryDC& Dc() { return *dc_; }
  // The picture (the context lets go of it while it is copied out).
  wxBitmap Bitmap();
  wxSize Size() const { return size_; }

 private:
  std::unique_ptr<wxMemoryDC> dc_;
  wxBitmap bitmap_;
  wxColour fill_;
  wxSize size_;
};

// A button drawn from a strip of four frames: normal, hover, pressed,
// disabled. Sends wxEVT_BUTTON when released over it.
class CSkinButton : public wxControl {
 public:
  CSkinButton(wxWindow* parent, int id);
  // Key colour nullopt stands for the key 0: no colour is transparent and the
  // button keeps the rectangle of the whole strip. False without a picture.
  bool SetBitmap(const wxBitmap& bitmap, std::optional<wxColour> key);
  bool SetBitmap(int picture_id, std::optional<wxColour> key);

  // The frame drawn now: 2 pressed, 3 disabled, 1 hover, 0 normal.
  int FrameIndex() const;
  const wxRegion& ShapeRegion() const { return region_; }

 private:
  void OnPaint(wxPaintEvent&);
  void OnEnter(wxMouseEvent&);
  void OnLeave(wxMouseEvent&);
  void OnDown(wxMouseEvent&);
  void OnUp(wxMouseEvent&);
  wxSize DoGetBestSize() const override;

  wxBitmap bitmap_;
  std::optional<wxColour> key_;
  wxRegion region_;
  int hover_ = 0;
  int tracking_ = 0;
  bool pressed_ = false;
};

// The splash: a shaped, topmost popup of picture 147 centred on the work
// area, which fades in and out where the window system can make windows
// transparent (elsewhere it shows without fading).
class CFadeDialog : public wxFrame {
 public:
  explicit CFadeDialog(wxWindow* owner);
  // Shows the window, then alphas 127, 132, ..., 255 (26 steps), pumping
  // the message queue 1 ms after each.
  void FadeIn();
  // Alphas 255 down to 127, then hides the window.
  void FadeOut();
  void SetAlpha(int alpha);
  // Handles the thread's events for ms milliseconds (0: returns at once).
  static void WaitPumping(int ms);
  void SetWindowShape(const wxBitmap& picture, const wxColour& key);

  bool CanFade() const { return can_fade_; }
  // Every alpha asked for since creation (0 first).
  const std::vector<int>& AlphaHistory() const { return alphas_; }

 private:
  void OnPaint(wxPaintEvent&);
  CMemCanvas canvas_;
  wxPoint origin_;
  bool can_fade_ = false;
  std::vector<int> alphas_;
};

// A file's version texts (the version note of the suite's binaries).
class CFileVersionInfo {
 public:
  // False when the file has no version.
  bool Read(const std::filesystem::path& path);
  // A text of the file's string table ("ProductVersion"), "" when missing.
  std::string GetString(const std::string& name) const;

 private:
  std::optional<platform::FileVersionInfo> info_;
};

}  // namespace velor::photohost
