// The device picker (CVELORProductInfoButton) as a model without a window:
// the device buttons, the index of the device in the top slot ("first"), the
// arrows, the slide between two positions, the list mode and its sorted
// items. The window places its children where the model says and forwards
// commands and its slide timer to it.
//
// A slide is 37 timer steps of 6 pixels on the UI thread (every 5 ms);
// arrows that arrive while one runs are ignored. Whatever way a device is
// picked (a device button, the list), the choice is the device's index in
// the member's list: a button stands for its own device, a list item carries
// the device's index as its item data, however the list sorts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velor::stockroom {

// Child ids of the picker.
enum PickerId : int {
  IDC_PICK_UP = 1000, IDC_PICK_DOWN = 1001, IDC_PICK_TOP = 1003, IDC_PICK_BOTTOM = 1004,
  IDC_PICK_OPEN_LIST = 1005, IDC_PICK_CLOSE_LIST = 1006, IDC_PICK_LIST = 1007,
};

struct PickRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const PickRect&) const = default;
};

// Layout of the 132 x 290 client area.
namespace picker_layout {
inline constexpr PickRect kUp{0, 25, 132, 22};
inline constexpr PickRect kDown{0, 268, 132, 22};
inline constexpr PickRect kScroll{0, 47, 132, 221};
inline constexpr PickRect kTopSlot{13, 61, 106, 92};
inline constexpr PickRect kBottomSlot{13, 162, 106, 92};
inline constexpr PickRect kToggle{111, 2, 16, 16};
inline constexpr PickRect kList{2, 25, 128, 261};
inline constexpr int kStep = 6;
inline constexpr int kSlideDistance = 221;  // the scroll area's height
inline constexpr int kStepMs = 5;
}  // namespace picker_layout

enum class PickerView { kButtons = 10, kList = 20 };

class PickerModel {
 public:
  // One device button of the picker and where it stands now.
  struct Button {
    bool shown = false;
    bool enabled = true;
    int id = IDC_PICK_TOP;  // 1003 or 1004 by its index, renumbered by slides
    PickRect rect;
    int cut = 0;  // rows of its picture cut away at the top (a slide)
  };
  struct ListItem {
    std::string text;  // "name\r\nsecond line"
    size_t device;     // item data
  };

  // SetCount: max(n, 2) buttons; the first two shown.
  explicit PickerModel(size_t devices);

  size_t device_count() const { return devices_; }
  const std::vector<Button>& buttons() const { return buttons_; }
  size_t first() const { return first_; }
  bool up_enabled() const { return up_enabled_; }
  bool down_enabled() const { return down_enabled_; }
  bool busy() const { return slide_.has_value(); }
  PickerView view() const { return view_; }

  // Commands 1000 (previous) and 1001 (next): start a slide; false when one
  // runs already or there is nowhere to go (the arrow is then disabled).
  bool OnUp();
  bool OnDown();
  // One slide step (the window's 5 ms timer); false when the slide ended
  // with this step (the buttons stand in their slots again).
  bool OnSlideStep();
  int slide_steps_done() const { return slide_ ? slide_->steps : 0; }

  // A click on device button `button`: the device it stands for, when it is
  // a device of the list.
  std::optional<size_t> OnDeviceButton(size_t button) const;

  // SetItemTexts' list half: the item "name\r\nsecond" with the device's
  // index as item data, in sorted position. Returns its position.
  size_t AddListItem(const std::string& name, const std::string& second, size_t device);
  const std::vector<ListItem>& list() const { return list_; }
  // Selecting the item at a list position: WM_DEVICE_CHOSEN's index (the
  // item's device), nullopt for no item there.
  std::optional<size_t> OnListSelect(size_t position) const;

  void OpenList() { view_ = PickerView::kList; }
  void CloseList() { view_ = PickerView::kButtons; }

 private:
  struct Slide {
    bool down;
    size_t outgoing;   // leaves the view
    size_t moving;     // changes slot
    size_t incoming;   // enters the view
    int steps = 0;
  };
  void PlaceAtRest();
  void Apply(const Slide& s, int distance);

  size_t devices_;
  std::vector<Button> buttons_;
  size_t first_ = 0;
  bool up_enabled_ = false;
  bool down_enabled_ = false;
  std::optional<Slide> slide_;
  PickerView view_ = PickerView::kButtons;
  std::vector<ListItem> list_;
};

}  // namespace velor::stockroom
