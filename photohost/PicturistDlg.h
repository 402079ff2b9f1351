// CPicturistDlg: Picturist's one window, 820 x 600 at the screen's top left,
// drawn from its pictures onto a canvas whose key-coloured pixels are cut out
// of the window's shape. Help, minimise and close buttons; the control below
// the title band. Dragging the band moves the window; Esc does nothing.
#pragma once

#include <wx/dialog.h>

#include <memory>
#include <string>

#include "common/platform/endpoint.h"
#include "photohost/PicturistActiveX.h"
#include "photohost/SkinWidgets.h"

namespace velor::photohost {

inline constexpr const char* kPicturistTitle = "벨로르 매니저 - 사/진/편/집";
inline constexpr int kWindowWidth = 820, kWindowHeight = 600;
inline constexpr int kCaptionHeight = 43;

enum : int { IDC_HELP_BUTTON = 1003, IDC_MINIMIZE_BUTTON = 1005, IDC_CLOSE_BUTTON = 1006, IDC_CONTROL = 1002 };

// "(V.1.0.0.8)" for "1, 0, 0, 8".
std::string VersionCaption(const std::string& product_version);

class CPicturistDlg : public wxDialog {
 public:
  CPicturistDlg(const PicturistSettings& settings, std::string control_version);
  ~CPicturistDlg() override;

  // Creates the window and the control; false (and *why) when the control
  // cannot be created, and the window must not open.
  bool OnInitDialog(std::string* why);
  void DrawSkin();
  CFadeDialog* Splash() { return splash_; }

 private:
  void PlaceButton(CSkinButton* button, int picture, int x, int y, int w, int h);
  void SetWindowShape(const wxBitmap& picture, const wxColour& key);
  void OpenHelp();
  void OnPaint(wxPaintEvent&);
  void OnCharHook(wxKeyEvent&);
  void OnLeftDown(wxMouseEvent&);
  void OnMotion(wxMouseEvent&);
  void OnLeftUp(wxMouseEvent&);
  void OnClose(wxCloseEvent&);

  PicturistSettings settings_;
  std::string control_version_;
  CMemCanvas canvas_;
  wxRegion shape_;
  wxPoint shape_origin_;
  CSkinButton* help_ = nullptr;
  CSkinButton* minimize_ = nullptr;
  CSkinButton* close_ = nullptr;
  CPicturistActiveX* control_ = nullptr;
  CFadeDialog* splash_ = nullptr;
  bool dragging_ = false;
  wxPoint drag_from_;
};

}  // namespace velor::photohost
