// CVELORSplitterWnd: the two-by-two grid of panes under the caption, with the
// column divider and the band between the rows, the header rows with their
// filter tabs and tool buttons, the status strips, and the copy and
// photo-editor buttons in the band. The geometry comes from SplitterLayout;
// this window only places, paints and drags.
#pragma once

#include <wx/overlay.h>
#include <wx/window.h>

#include <array>
#include <map>
#include <string>

#include "datamanager/frame/SplitterLayout.h"
#include "datamanager/ui/Interfaces.h"


namespace velor::datadeck {

class CHoverButton;

class CVELORSplitterWnd : public wxWindow {
 public:
  CVELORSplitterWnd(wxWindow* parent, const wxRect& rect, std::array<wxWindow*, 4> panes,
                    IPaneCoordinator* coordinator, const SplitterLimits& limits = {});

  // The same hand-over and starting layout for a new set of panes; the
  // dividers stay at their starting places until the splitter's size changes.
  void ReplacePanes(std::array<wxWindow*, 4> panes);
  // The PC list's report (pane index 2): its new-folder and delete tools.
  void EnablePcFolderTools(int pane_index, bool enable);
  // WM_STATUS_TEXT: side 2 the PC line, 4 or 6 the lower line, others ignored.
  void OnStatusText(int side, const std::string& text);

  const SplitterState& state() const { return state_; }
  bool dragging() const { return drag_column_ || drag_band_; }

 private:
  Rect ClientRect() const;
  // Hands the panes over and lays them out from the starting places.
  void TakePanes(std::array<wxWindow*, 4> panes);
  void Layout(bool start);
  void Place();
  void OnPaint(wxPaintEvent&);
  void OnSize(wxSizeEvent&);
  void OnMouse(wxMouseEvent&);
  void OnKey(wxKeyEvent&);
  void OnCaptureLost(wxMouseCaptureLostEvent&);
  void OnButton(wxCommandEvent&);
  void DrawTracker();
  void EraseTracker();
  void EndDrag(bool apply);
  void PaintStatus(wxDC& dc, int line);

  IPaneCoordinator* coordinator_;
  std::array<wxWindow*, 4> panes_{};
  SplitterState state_;
  std::map<int, CHoverButton*> buttons_;
  std::array<std::string, 2> status_;
  bool drag_column_ = false, drag_band_ = false;
  wxPoint drag_pos_;
  wxSize swapped_at_ = wxDefaultSize;  // the client size at the last swap, until a resize
  wxWindow* focus_before_ = nullptr;
  wxOverlay overlay_;
};

}  // namespace velor::datadeck
