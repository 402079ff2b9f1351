// CDatadeckFrame: Datadeck's main window. No system caption or border: the
// frame skin paints them, the caption buttons and the menu bar sit in the
// caption area, the splitter fills the rest. Shaped as a round rectangle,
// resized from its corners, dragged by any free part, never smaller than
// 926 x 650. The decisions come from FrameCore; this file moves windows.
#pragma once

#include <wx/frame.h>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "datamanager/frame/FrameCore.h"
#include "datamanager/ui/FrameSkin.h"
#include "datamanager/ui/Interfaces.h"

namespace velor::datadeck {

class CCustomMenuBar;
class CHoverButton;
class CVELORSplitterWnd;
class CVelorToolTipCtrl;

struct DatadeckFrameOptions {
  std::filesystem::path settings;   // StartdeckConfig.ini
  std::string file_version_text;    // "1, 0, 0, 0"
  bool vista = true;
  IPaneProvider* panes = nullptr;   // makes the six panes
  IPaneCoordinator* coordinator = nullptr;
  // WM_REQUEST_PHOTO_EDITOR to the caller window (an endpoint id); tests record it.
  std::function<void()> request_photo_editor;
  // Opens the guide page; tests record it.
  std::function<void()> open_help;
};

class CDatadeckFrame : public wxFrame {
 public:
  explicit CDatadeckFrame(DatadeckFrameOptions options);
  ~CDatadeckFrame() override;
  // False when the skin could not be loaded: the window is not to be shown.
  bool created() const { return created_; }

  // A pane that takes the focus reports its index.
  void SetPaneIndex(int index);
  int pane_index() const { return pane_index_; }
  // The six panes in the order PC tree, card tree, PC list, card list, handheld list, handheld tree.
  const std::array<wxWindow*, 6>& panes() const { return panes_; }
  CVELORSplitterWnd* splitter() const { return splitter_; }
  CCustomMenuBar* menu_bar() const { return menu_bar_; }
  // Brings the window (and a modal box of it) to the front.
  void Activate();
  // What the panes tell the splitter: a status line (side 2, 4 or 6), the
  // PC list's folder tools, and a new lower pair (card or handheld).
  void SetStatusLine(int side, const std::string& text);
  void EnableFolderTools(int pane_index, bool enable);
  void ReplaceLowerPanes(wxWindow* tree, wxWindow* list);

 private:
  bool skin_loaded() const { return menu_bar_ != nullptr; }
  // The client rectangle of the skin in this window (inside the thin border).
  Rect ClientRect() const;
  wxSize SkinClientSize() const;
  wxPoint ToWindow(const wxPoint& client) const;
  wxRect ToWindow(const wxRect& client) const;
  wxRect SplitterPlace() const;
  void LayoutAll();
  void OnPaint(wxPaintEvent&);
  void OnSize(wxSizeEvent&);
  void OnMove(wxMoveEvent&);
  void OnMouse(wxMouseEvent&);
  void OnCaptureLost(wxMouseCaptureLostEvent&);
  void OnCommand(wxCommandEvent&);
  void OnButton(wxCommandEvent&);
  void OnMaximize();
  void OnEditCommand(int command);

  DatadeckFrameOptions options_;
  FrameMetrics metrics_ = CSkin::Metrics();
  CFrameSkin skin_;
  std::unique_ptr<CVelorToolTipCtrl> tooltip_;
  bool created_ = false;
  std::string caption_;
  std::array<wxWindow*, 6> panes_{};
  int pane_index_ = kPaneNone;
  CCustomMenuBar* menu_bar_ = nullptr;
  CVELORSplitterWnd* splitter_ = nullptr;
  std::array<CHoverButton*, 4> caption_buttons_{};  // help, minimise, maximise, close
  bool maximized_ = false;
  wxRect normal_rect_;
  // A corner resize or a window move in progress.
  int drag_hit_ = 0;
  wxPoint drag_start_;
  wxRect drag_rect_;
};

}  // namespace velor::datadeck
