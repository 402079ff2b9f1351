// CSelectMapDataDlg: the modal dialog in which the member chooses which
// optional map data (guidance voices, direction information, other extra
// data) goes onto the card when the default choice does not fit. One row
// per group (check box, name, detail button), the items of the selected
// group in the scrolling strip, the selected size against the space left,
// and "확인", enabled only while the choice fits. The rules are
// MapDataChoiceModel.h; this file lays out, paints and forwards. UI thread.
#pragma once

#include <wx/dialog.h>

#include <memory>
#include <vector>

#include "common/ui/ResourceFont.h"
#include "common/ui/WindowDrag.h"
#include "upgrader/PageInterfaces.h"
#include "upgrader/dialogs/MapDataChoiceModel.h"

namespace velor::ui {
class CButtonEx;
class CDialogSkin;
class CHoverButton;
class CScrollDeviceCtrl;
class CVELORCheckBox;
class MapDataItemToggleEvent;
}  // namespace velor::ui

namespace velor::upgrader {

enum SelectMapDataControl : int {
  IDC_MAPDATA_OK = 1006,
  IDC_MAPDATA_CLOSE = 2002,
  IDC_MAPDATA_STRIP = 1011,
  IDC_MAPDATA_DETAIL = 2100,  // + row
  IDC_MAPDATA_GROUP = 2200,   // + row
};

enum SelectMapDataBitmap : int {
  IDB_MAPDATA_CLOSE_NORMAL = 171, IDB_MAPDATA_CLOSE_PRESSED = 172, IDB_MAPDATA_CLOSE_HOVER = 173,
  IDB_MAPDATA_OK_NORMAL = 174, IDB_MAPDATA_OK_HOVER = 175, IDB_MAPDATA_OK_PRESSED = 176,
  IDB_MAPDATA_OK_DISABLED = 210,
  IDB_MAPDATA_DETAIL_SELECTED = 177, IDB_MAPDATA_DETAIL_NORMAL = 179, IDB_MAPDATA_DETAIL_HOVER = 180,
};

class CSelectMapDataDlg : public wxDialog {
 public:
  // groups: the list the model enters its groups in (the application state's).
  CSelectMapDataDlg(wxWindow* parent, CategoryGroups& groups);
  ~CSelectMapDataDlg() override;

  CMapDataChoiceModel& model() { return model_; }
  // Builds the rows of the model's groups and runs modally: 1 after "확인",
  // 2 after "닫기".
  int Run();

  // Controls (tests find them).
  ui::CButtonEx* ok_button() const { return ok_; }
  ui::CVELORCheckBox* group_box(size_t row) const { return row < rows_.size() ? rows_[row].box : nullptr; }
  ui::CHoverButton* detail_button(size_t row) const { return row < rows_.size() ? rows_[row].detail : nullptr; }
  ui::CScrollDeviceCtrl* strip() const { return strip_; }
  int selected_row() const { return selected_row_; }
  int RowY(size_t row) const;

 private:
  struct Row {
    ui::CVELORCheckBox* box = nullptr;
    ui::CHoverButton* detail = nullptr;
  };
  void CreateRows();
  void SelectRow(size_t row);
  void OnGroupBox(size_t row);
  void OnItemToggled(ui::MapDataItemToggleEvent& e);
  void UpdateTotals();
  void OnPaint(wxPaintEvent&);

  CMapDataChoiceModel model_;
  CategoryGroups& groups_;
  std::vector<Row> rows_;
  std::unique_ptr<ui::CDialogSkin> skin_;
  ui::CResourceFont resource_font_;
  ui::CAutoFont font_;
  ui::CaptionDrag drag_;
  ui::CButtonEx* ok_ = nullptr;
  ui::CHoverButton* close_ = nullptr;
  ui::CScrollDeviceCtrl* strip_ = nullptr;
  std::string size_text_;
  int selected_row_ = -1;
};

// The step machine's map-data choice over the dialog and the singletons:
// the parser's download items, the card's free space, the required size.
class MapDataChoice : public IMapDataChoice {
 public:
  MapDataChoice();
  ~MapDataChoice() override;
  int Prepare() override;
  int DoModal() override;

 private:
  std::unique_ptr<CSelectMapDataDlg> dialog_;
};

}  // namespace velor::upgrader
