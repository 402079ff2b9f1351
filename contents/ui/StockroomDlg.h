// CStockroomDlg: Stockroom's only main window, a borderless rounded dialog
// of 767 x 600 with its own title-bar buttons, the notice ticker along its
// bottom edge and a stack of pages of which one is shown: the device choice
// page (161) and the browser page (129). Mode 0 opens on the browser page
// with the content page; mode 1 on the device choice, the browser page then
// showing the chosen device's firmware list.
#pragma once

#include <wx/dialog.h>

#include <array>
#include <string>

#include "common/ui/WindowDrag.h"
#include "contents/DeviceChoice.h"
#include "contents/StockroomApp.h"

namespace velor::ui {
class CButtonEx;
}

namespace velor::stockroom {

class CDlgBrowser;
class CDlgSelectNAVI;
class CScrollLink;

enum : int {
  IDC_MAIN_CLOSE = 1003, IDC_MAIN_MINIMIZE = 1004, IDC_MAIN_HELP = 1005, IDC_MAIN_FAQ = 1039,
  IDC_MAIN_QNA = 1040, IDC_MAIN_TICKER = 1041,
};

// Where a page stands: in mode 1, or for the device page, (18,154) 723 x 406;
// the browser page of mode 0 at (13,42) 740 x 526.
struct PageRect {
  int x, y, w, h;
};
PageRect PagePlace(int32_t mode, int page_id);

class CStockroomDlg : public wxDialog {
 public:
  static constexpr size_t kSlots = 26;

  explicit CStockroomDlg(ContentsMember& member);
  ~CStockroomDlg() override;

  void CreatePages();
  // 1 when a page with that id exists and is now shown, else 0.
  int SwitchPage(int page_id);
  wxWindow* FindPage(int page_id) const;
  void SetCurrentPageId(int page_id);
  int current_page_id() const { return current_id_; }

  CDlgBrowser* Browser() const;
  CDlgSelectNAVI* DevicePage() const;
  CScrollLink* Ticker() const { return ticker_; }

 private:
  void OnPaint(wxPaintEvent&);
  void OnCommand(wxCommandEvent& e);
  void OnNext(const NextAction& action);

  struct Slot {
    wxWindow* page = nullptr;
    int id = -1;
  };
  ContentsMember& member_;
  std::array<Slot, kSlots> slots_{};
  int current_ = -1;
  int current_id_ = -1;
  CScrollLink* ticker_ = nullptr;
  ui::CaptionDrag drag_;
  wxFont caption_font_;
};

}  // namespace velor::stockroom
