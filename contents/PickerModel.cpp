#include "contents/PickerModel.h"

#include <algorithm>

namespace velor::stockroom {

using namespace picker_layout;

PickerModel::PickerModel(size_t devices) : devices_(devices) {
  buttons_.resize(std::max<size_t>(devices, 2));
  for (size_t i = 0; i < buttons_.size(); ++i) buttons_[i].id = i % 2 == 0 ? IDC_PICK_TOP : IDC_PICK_BOTTOM;
  // A single device: the second button stands empty and cannot be pressed;
  // without devices neither can.
  if (devices < 2) buttons_[1].enabled = false;
  if (devices < 1) buttons_[0].enabled = false;
  up_enabled_ = false;
  down_enabled_ = devices >= 3;
  PlaceAtRest();
}

void PickerModel::PlaceAtRest() {
  for (Button& b : buttons_) {
    b.shown = false;
    b.cut = 0;
  }
  Button& top = buttons_[first_];
  Button& bottom = buttons_[first_ + 1];
  top = {true, top.enabled, IDC_PICK_TOP, kTopSlot, 0};
  bottom = {true, bottom.enabled, IDC_PICK_BOTTOM, kBottomSlot, 0};
}

bool PickerModel::OnDown() {
  if (slide_) return false;
  if (first_ + 2 >= buttons_.size()) {
    down_enabled_ = false;
    return false;
  }
  slide_ = Slide{true, first_, first_ + 1, first_ + 2};
  ++first_;
  up_enabled_ = true;
  buttons_[slide_->incoming].shown = true;
  Apply(*slide_, 0);
  return true;
}

bool PickerModel::OnUp() {
  if (slide_) return false;
  if (first_ == 0) {
    up_enabled_ = false;
    return false;
  }
  slide_ = Slide{false, first_ + 1, first_, first_ - 1};
  --first_;
  down_enabled_ = true;
  buttons_[slide_->incoming].shown = true;
  Apply(*slide_, 0);
  return true;
}

// The buttons at a distance into the slide. Each moves with the step and
// stops where it belongs, so none overshoots its slot before the snap.
void PickerModel::Apply(const Slide& s, int distance) {
  const int d = std::min(distance, kSlideDistance);
  const int grown = std::min(d, kTopSlot.h);
  Button& out = buttons_[s.outgoing];
  Button& moving = buttons_[s.moving];
  Button& in = buttons_[s.incoming];
  if (s.down) {
    // The old top shrinks from below, its picture moving up with the cut;
    // the old bottom moves up; the new one grows up from the bottom edge.
    out.rect = {kTopSlot.x, kTopSlot.y, kTopSlot.w, kTopSlot.h - grown};
    out.cut = grown;
    moving.rect = {kBottomSlot.x, std::max(kTopSlot.y, kBottomSlot.y - d), kBottomSlot.w, kBottomSlot.h};
    in.rect = {kBottomSlot.x, kBottomSlot.y + kBottomSlot.h - grown, kBottomSlot.w, grown};
    in.cut = 0;
  } else {
    // The mirror: the old bottom sinks out below, the old top moves down,
    // the new one comes down from the upper slot's top edge.
    out.rect = {kBottomSlot.x, kBottomSlot.y + grown, kBottomSlot.w, kBottomSlot.h - grown};
    out.cut = 0;
    moving.rect = {kTopSlot.x, std::min(kBottomSlot.y, kTopSlot.y + d), kTopSlot.w, kTopSlot.h};
    in.rect = {kTopSlot.x, kTopSlot.y, kTopSlot.w, grown};
    in.cut = kTopSlot.h - grown;
  }
  out.shown = out.rect.h > 0;
}

bool PickerModel::OnSlideStep() {
  if (!slide_) return false;
  ++slide_->steps;
  const int distance = slide_->steps * kStep;
  if (distance < kSlideDistance) {
    Apply(*slide_, distance);
    return true;
  }
  // Snap: the two devices of `first` in their slots, renumbered 1003/1004.
  const bool down = slide_->down;
  slide_.reset();
  PlaceAtRest();
  if (down && first_ + 2 >= buttons_.size()) down_enabled_ = false;
  if (!down && first_ == 0) up_enabled_ = false;
  return false;
}

std::optional<size_t> PickerModel::OnDeviceButton(size_t button) const {
  if (button >= devices_ || button >= buttons_.size()) return std::nullopt;
  const Button& b = buttons_[button];
  if (!b.shown || !b.enabled) return std::nullopt;
  return button;
}

size_t PickerModel::AddListItem(const std::string& name, const std::string& second, size_t device) {
  ListItem item{name + "\r\n" + second, device};
  // A sorted list: after every item that does not sort after the new one.
  const auto at = std::upper_bound(list_.begin(), list_.end(), item,
                                   [](const ListItem& a, const ListItem& b) { return a.text < b.text; });
  const size_t position = static_cast<size_t>(at - list_.begin());
  list_.insert(at, std::move(item));
  return position;
}

std::optional<size_t> PickerModel::OnListSelect(size_t position) const {
  if (position >= list_.size()) return std::nullopt;
  const size_t device = list_[position].device;
  if (device >= devices_) return std::nullopt;
  return device;
}

}  // namespace velor::stockroom
