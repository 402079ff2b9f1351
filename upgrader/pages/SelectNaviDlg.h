// CSelectNaviDlg: the device choice page (page 130) of the main dialog. It
// shows the member's device that the launcher chose, offers the data sets
// that fit the connected card with their memory sizes, switches the card
// backup option and hands the choice to the step machine with Next. It draws
// the product picture, the device texts and the install scope.
//
// The decisions are in SelectNaviModel.h; this file lays out, paints and
// forwards. UI thread only, but for the version list's and the firmware
// list's fetches, which run on a worker while the wait popup shows (Next
// waits for them); Next's own preparation runs its waits on workers too
// (CDlgManger::Busy).
#pragma once

#include <wx/combobox.h>
#include <wx/panel.h>
#include <wx/timer.h>

#include <memory>
#include <string>
#include <vector>

#include "common/platform/message_target.h"
#include "common/device/StateFiles.h"
#include "common/platform/worker_call.h"
#include "common/service/ParserRecords.h"
#include "common/ui/ResourceFont.h"

namespace velor::ui {
class CButtonEx;
class CCustomComboBox;
class CDialogSkin;
class CVELORCheckBox;
class WxMessageTarget;
}  // namespace velor::ui

namespace velor::upgrader {

inline constexpr uint32_t WM_FILL_SELECTION = platform::WM_USER + 5000;
// The data sets that fit the card have been fetched on the worker (wParam:
// MapDataFitSetsToCard's result).
inline constexpr uint32_t WM_FIT_SETS_DONE = platform::WM_USER + 5001;
// The firmware list for the install scope has been fetched on the worker
// (wParam: CheckFirmware's result).
inline constexpr uint32_t WM_FIRMWARE_DONE = platform::WM_USER + 5002;
// The state files of the choice have been read on the worker (the road of
// the install scope).
inline constexpr uint32_t WM_ROAD_READ = platform::WM_USER + 5004;
// The validation's check of the card has been made on the worker (wParam 1:
// the card is unmatched; lParam: the install type the records give).
inline constexpr uint32_t WM_CARD_CHECKED = platform::WM_USER + 5005;

enum SelectNaviControl : int {
  IDC_NEXT = 1006,
  IDC_DATA_SETS = 1062,
  IDC_MEMORY_SIZES = 1061,
  IDC_APPLICATIONS = 1064,
  IDC_BACKUP_OPTION = 2006,
};

class CSelectNaviDlg : public wxPanel {
 public:
  explicit CSelectNaviDlg(wxWindow* parent);  // created hidden
  ~CSelectNaviDlg() override;

  // The card search and the member's device list have ended well: the list
  // goes to the settings and the page fills itself for the device index.
  void OnMemberListReady(int32_t device_index);

  platform::TargetHandle target() const;

  // What the page shows (tests).
  ui::CCustomComboBox* data_sets() const { return data_sets_; }
  wxComboBox* memory_sizes() const { return sizes_; }
  wxComboBox* applications() const { return applications_; }
  ui::CButtonEx* next_button() const { return next_; }
  const std::string& install_scope() const { return scope_; }
  bool started() const { return started_; }
  bool has_row() const { return has_row_; }
  const _NAVILIST& row() const { return row_; }

 private:
  platform::LRESULT OnMessage(const platform::Message& m);
  void OnFillSelection(int32_t device_index);
  void OnFitSetsDone(int fitted);
  platform::LRESULT OnCheckDataSet(uint64_t what, int64_t size_mb);
  void OnNext();
  void OnDataSetChange();
  void OnMemorySizeChange();
  void OnBackupOption();
  // may_fetch: the firmware list, when the scope needs it and it is empty,
  // is fetched on the worker (the scope is worked out again when it comes).
  void UpdateInstallScope(bool may_fetch = true);
  void OnRoadRead();
  // The road of the records' install type and the card's check, shown.
  void OnCardChecked(int32_t install_type, bool card_unmatched);
  // The scope text of the road; may_fetch as above.
  void ShowScope(bool may_fetch);
  void OnFirmwareDone();
  bool FillSizeAndApplication();
  void MatchConnectedDevice();
  void TakeHeaderTexts(int32_t key);
  void EmptyAndDisableAll();
  void SetNextWanted(bool on);
  void ShowNext();
  void OfferOptimisation();
  void EndProgram();
  void OnStartupCheck();
  std::string SelectedDataSet() const;
  int32_t SelectedSizeKey() const;
  void OnPaint(wxPaintEvent&);

  std::shared_ptr<ui::WxMessageTarget> target_;
  ui::CButtonEx* next_ = nullptr;
  // Whether the page offers Next; it is drawn enabled only while nothing it
  // needs is still being fetched (ShowNext).
  bool next_wanted_ = true;
  ui::CCustomComboBox* data_sets_ = nullptr;
  wxComboBox* sizes_ = nullptr;
  wxComboBox* applications_ = nullptr;
  ui::CVELORCheckBox* backup_ = nullptr;
  std::vector<int32_t> size_keys_;
  std::unique_ptr<ui::CDialogSkin> skin_;
  ui::CResourceFont resource_font_;
  ui::CAutoFont font_;
  _NAVILIST row_;
  bool has_row_ = false;
  wxTimer startup_timer_;
  int startup_checks_ = 0;
  bool started_ = false;
  bool verdict_shown_ = false;  // WM_DATASET_CHECK 2 to 4 came during the fit
  std::string scope_;
  platform::WorkerCall fit_sets_;  // the version list's fetch
  platform::WorkerCall firmware_;  // the firmware list's fetch for the install scope
  platform::WorkerCall road_read_;  // the choice's state files, then the card's check, for the road
  std::shared_ptr<RoadRecords> road_records_;  // what road_read_ fills
  bool road_stale_ = false;  // the choice changed while they were read
  bool have_entry_ = false;  // a data set and a size are chosen
  RoadPromise promise_;  // the road shown and what it rests on
  std::string logged_scope_;  // the scope text the trace said last
};

}  // namespace velor::upgrader
