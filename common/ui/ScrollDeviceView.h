// The scrolling item list of the map-data choice: CScrollDeviceCtrl (the
// static control on the dialog) hosts a CScrollDeviceView that shows the
// items of one category group as bitmap check boxes, one row each, with the
// row texts drawn beside them. A click on a box tells the dialog the row and
// the group with WM_MAPDATA_ITEM_TOGGLED (a wx event carrying the record by
// value, processed at once by the dialog: "sent").
//
// The same strip shows other programs' device lists: the row height, ids,
// colours and separators are the style's; a program with other rows derives
// from the view and replaces LayoutItems, DrawRows and OnRowCommand (a click
// on a check box or a button of a row id reaches OnRowCommand).
#pragma once

#include <wx/event.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/service/CategoryGroup.h"
#include "common/ui/ResourceFont.h"
#include "common/ui/ScrollWindow.h"
#include "common/ui/VELORCheckBox.h"

namespace velor::ui {

constexpr uint32_t WM_MAPDATA_ITEM_TOGGLED = 0x0400 + 1276;

struct MapDataItemToggle {
  int32_t item = 0;   // the row's command id minus the first id
  int32_t group = 0;  // index of the group in the category groups
  const CCategoryGroup* group_ptr = nullptr;  // the group itself, while the list stands
};

class MapDataItemToggleEvent : public wxEvent {
 public:
  MapDataItemToggleEvent(wxEventType type, int id, const MapDataItemToggle& record)
      : wxEvent(id, type), record_(record) {}
  wxEvent* Clone() const override { return new MapDataItemToggleEvent(*this); }
  const MapDataItemToggle& Record() const { return record_; }
  uint32_t Msg() const { return WM_MAPDATA_ITEM_TOGGLED; }

 private:
  MapDataItemToggle record_;
};
wxDECLARE_EVENT(EVT_MAPDATA_ITEM_TOGGLED, MapDataItemToggleEvent);

struct DeviceStripStyle {
  wxRect view_rect{0, 0, 130, 270};
  int view_id = 1000;
  int content_width = 110;  // scroll area width
  int row_height = 35;
  int first_id = 2300;
  int max_rows = 99;
  wxColour background{245, 245, 245};
  wxColour separator{230, 230, 230};
  int separator_left = 30;
  int separator_right_inset = 45;  // from the client's right edge
  int separator_right = -1;        // >= 0: a fixed right end instead
  bool separator_at_top = true;    // the first line lies at the top edge
  // Map-data rows.
  wxColour text_colour{119, 119, 119};
  CheckBoxPictures pictures;
};

using velor::GroupRows;
using velor::ItemRow;

class CScrollDeviceView : public CScrollWindow {
 public:
  explicit CScrollDeviceView(const DeviceStripStyle& style = DeviceStripStyle()) : style_(style) {}
  ~CScrollDeviceView() override;
  bool Create(wxWindow* parent, const wxRect& rect, int id);

  void SetGroup(const CCategoryGroup* group, int32_t index) {
    group_ = group;
    group_index_ = index;
  }
  const CCategoryGroup* Group() const { return group_; }
  // Removes the boxes first, then lays out the current group's rows.
  virtual void LayoutItems();
  void DeleteItems();
  const std::vector<CVELORCheckBox*>& Items() const { return items_; }
  const DeviceStripStyle& Style() const { return style_; }

  void DrawContent(wxDC& dc) override;

 protected:
  virtual void DrawRows(wxDC& dc);
  virtual void OnRowCommand(int index);
  void DrawSeparators(wxDC& dc, int rows);

 private:
  void OnCommand(wxCommandEvent& e);

  DeviceStripStyle style_;
  const CCategoryGroup* group_ = nullptr;
  int32_t group_index_ = -1;
  std::vector<CVELORCheckBox*> items_;
  CAutoFont row_font_;
  CResourceFont resource_font_;
};

class CScrollDeviceCtrl : public wxWindow {
 public:
  // groups: the application state's category groups (not owned).
  CScrollDeviceCtrl(wxWindow* parent, int id, const wxRect& rect, CategoryGroups* groups,
                    const DeviceStripStyle& style = DeviceStripStyle());
  void ScrollToItem(int32_t group_index);
  CScrollDeviceView& View() { return *view_; }
  int32_t Selected() const { return selected_; }

 private:
  CategoryGroups* groups_;
  CScrollDeviceView* view_ = nullptr;
  int32_t selected_ = -1;
};

}  // namespace velor::ui
