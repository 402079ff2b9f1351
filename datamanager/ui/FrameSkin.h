// CSkin and CFrameSkin: the painter of the main window's caption and border.
// The window has no system caption or border; its own client area holds the
// whole picture. The thin outer border (FX, FY) is painted by DrawBorder,
// the rest by DrawFrame, clipped to the client rectangle, from the places
// LayoutFrameSkin gives. The pictures come from Datadeck's own table.
#pragma once

#include <wx/bitmap.h>
#include <wx/cursor.h>
#include <wx/dc.h>
#include <wx/font.h>

#include <map>
#include <string>

#include "datamanager/frame/FrameSkinLayout.h"

namespace velor::datadeck {

class CSkin {
 public:
  virtual ~CSkin() = default;
  // The frame metrics, the same for every skin.
  static const FrameMetrics& Metrics();
  int GetFrameWidth() const { return Metrics().fx; }
  int GetFrameHeight() const { return Metrics().fy; }
  // The owner keeps it equal to the window's client rectangle (window coordinates).
  Rect& GetSkinRect() { return skin_rect_; }
  virtual void DrawFrame(wxDC& dc) = 0;
  virtual bool LoadSkin() = 0;

 protected:
  Rect skin_rect_;
};

class CFrameSkin : public CSkin {
 public:
  // Pictures, cursor and fonts; false when any of them is missing (the
  // window is then not made).
  bool LoadSkin() override;
  // The client picture: window coordinates moved by (-FX, -FY).
  void DrawFrame(wxDC& dc) override;
  // The thin border (window coordinates).
  void DrawBorder(wxDC& dc);

  void SetCaptionText(const std::string& text) { caption_ = text; }
  const std::string& caption_text() const { return caption_; }
  void SetVista(bool vista) { vista_ = vista; }
  bool vista() const { return vista_; }
  void SetWindowRect(const Rect& r) { window_rect_ = r; }

 private:
  PieceSize SizeOf(int id) const;
  void Blit(wxDC& dc, const SkinBlit& b, int dx, int dy) const;

  std::string caption_;
  bool vista_ = true;
  Rect window_rect_;
  wxCursor cursor_;
  std::map<int, wxBitmap> bitmaps_;
  wxFont caption_font_, bold_font_, third_font_;
};

}  // namespace velor::datadeck
