// CVELOR_SetDriverDlg, the target chooser (dialog 210), with its list
// CDriveListCtrl: one row per removable drive ("label(root)") and one for the
// handheld ("ActiveSync"); a round mark shows the chosen row. With the
// auto-close flag the OK button hides and timer 100 closes the chooser after
// 2000 ms with the first row.
#pragma once

#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/timer.h>

#include <optional>
#include <string>
#include <vector>

#include "datamanager/VelorRAPI.h"


namespace velor::datadeck {

class CHoverButton;

class CDriveListCtrl : public wxListCtrl {
 public:
  CDriveListCtrl(wxWindow* parent, const wxRect& rect, int id);
  void AddItem(const std::string& text, const std::string& path);
  void SelectFirst();
  void DeleteAll();
  std::string GetSelectedPath() const { return selected_; }
  // A click on row i (the list's NM_CLICK).
  void ClickItem(long i);

 private:
  void OnLeftDown(wxMouseEvent& e);
  std::vector<std::string> paths_;  // the rows' paths
  std::string selected_;
  wxImageList images_{16, 16, true, 2};
};

class CVELOR_SetDriverDlg : public wxDialog {
 public:
  static constexpr int kTimerAutoClose = 100;
  static constexpr int kAutoCloseMs = 2000;
  static constexpr int kTimerPlace = 101;

  CVELOR_SetDriverDlg(wxWindow* parent, const ChooserRequest& request, const std::string& previous);
  // Shows the chooser modally: the chosen target after OK, the close button or
  // the timer; nullopt when it was closed another way.
  std::optional<std::string> Run();
  CDriveListCtrl* list() const { return list_; }

 private:
  void FillDriveList();
  wxPoint ChooserPlace() const;
  void OnPaint(wxPaintEvent&);
  void OnMouse(wxMouseEvent&);
  void OnTimer(wxTimerEvent&);
  void OnOK();

  ChooserRequest request_;
  std::optional<std::string> chosen_;
  wxBitmap background_;
  CDriveListCtrl* list_ = nullptr;
  CHoverButton* ok_ = nullptr;
  CHoverButton* close_ = nullptr;
  wxTimer timer_;
  wxTimer place_timer_;
  wxPoint drag_from_{-1, -1};
  wxPoint place_;
};

}  // namespace velor::datadeck
