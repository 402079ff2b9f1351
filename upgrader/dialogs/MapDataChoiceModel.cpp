/*
 * Turns a flat list of downloadable items into named groups and keeps the selected size and count
 * in step with the member's ticks. BuildGroups makes the groups and counts what is already
 * selected; OnItemToggled then applies the choice rule of the clicked group, and its changes pass
 * through ApplyItem. The selection itself lives in the caller's items, in their Default field, so
 * the groups hold plain pointers and the caller's list must outlive them.
 */
#include "upgrader/dialogs/MapDataChoiceModel.h"

#include <algorithm>

#include "common/platform/text.h"
#include "common/service/AttributeFields.h"

namespace velor::upgrader {

namespace {

constexpr size_t kSetSize = 3;

// The match is on part of the display name, the direction group tested first, so a name containing
// both goes there. An item matching neither forms a group under its own name.
std::string GroupNameOf(const _MAPDOWNLOADINFO& item) {
  if (item.DisplayName.find(kDirectionGroupName) != std::string::npos) return kDirectionGroupName;
  if (item.DisplayName.find(kVoiceGroupName) != std::string::npos) return kVoiceGroupName;
  return item.DisplayName;
}

bool Selected(const _MAPDOWNLOADINFO* item) { return item && item->Default != 0; }

}  // namespace

// A negative size counts as 0, so selecting an item can't lower the total.
int64_t ItemSize(const _MAPDOWNLOADINFO& item) { return std::max<int64_t>(0, fields::SizeFromText(item.InstallSize)); }

CMapDataChoiceModel::~CMapDataChoiceModel() { Clear(); }

void CMapDataChoiceModel::Clear() {
  // Only this model's groups leave list_; entries put there by others stay. It has to happen
  // before groups_ is cleared, since the test needs the owned pointers and list_ would otherwise
  // keep dangling ones.
  std::erase_if(list_, [this](CCategoryGroup* g) {
    return std::any_of(groups_.begin(), groups_.end(), [g](const auto& own) { return own.get() == g; });
  });
  groups_.clear();
}

int CMapDataChoiceModel::BuildGroups(std::list<_MAPDOWNLOADINFO>* items) {
  Clear();
  selected_size_ = 0;
  selected_count_ = 0;
  last_choice_ = -1;
  // Null is the only failure; an empty list returns 1 with no groups, which Prepare reports as -2.
  if (!items) return 0;
  for (_MAPDOWNLOADINFO& item : *items) {
    // Such an item joins no group and no total, even when its Default is set.
    if (item.UserCheck == 0) continue;
    const std::string name = GroupNameOf(item);
    auto it = std::find_if(groups_.begin(), groups_.end(),
                           [&name](const auto& g) { return text::EqualsNoCase(g->name, name); });
    CCategoryGroup* group;
    if (it != groups_.end()) {
      group = it->get();
    } else {
      auto made = std::make_unique<CCategoryGroup>();
      // The value is the group's index in groups_, starting at 0 in order of first appearance.
      made->value = static_cast<int32_t>(groups_.size());
      made->name = name;
      made->owner = this;
      group = made.get();
      groups_.push_back(std::move(made));
      list_.push_back(group);
    }
    group->items.push_back(&item);
    if (item.Default != 0) {
      selected_size_ += ItemSize(item);
      ++selected_count_;
    }
  }
  return 1;
}

int CMapDataChoiceModel::Prepare(std::list<_MAPDOWNLOADINFO>* items, const MapDataSpace& space) {
  space_ = space;
  if (!BuildGroups(items)) return 0;
  if (groups_.empty()) return -2;
  // The result is 1 when the preselection fits and -1 when it doesn't; the groups are built in
  // both cases.
  return Fits() ? 1 : -1;
}

std::string CMapDataChoiceModel::SizeText() const {
  return text::Format("선택 : %0.1fGB / 잔여량 : %0.1fGB", static_cast<double>(selected_size_) / kGiB,
                      static_cast<double>(Remaining()) / kGiB);
}

bool CMapDataChoiceModel::HasGroupBox(size_t row) const {
  if (row >= groups_.size()) return false;
  const std::string& n = groups_[row]->name;
  return n != kVoiceGroupName && n != kDirectionGroupName;
}

void CMapDataChoiceModel::ApplyItem(_MAPDOWNLOADINFO& item, bool checked) {
  // The flag and the totals move together: an item is counted once.
  if ((item.Default != 0) == checked) return;
  // The size is read again on deselection, so InstallSize must not change while an item is
  // selected or the total drifts.
  const int64_t size = ItemSize(item);
  if (checked) {
    selected_size_ += size;
    ++selected_count_;
    item.Default = 1;
  } else {
    selected_size_ -= size;
    --selected_count_;
    item.Default = 0;
  }
}

// Items already in the wanted state are passed over by ApplyItem, so a partly selected group is
// not counted twice.
void CMapDataChoiceModel::ApplyGroup(size_t row, bool checked) {
  if (row >= groups_.size()) return;
  for (_MAPDOWNLOADINFO* item : groups_[row]->items)
    if (item) ApplyItem(*item, checked);
}

_MAPDOWNLOADINFO* CMapDataChoiceModel::ItemAt(const CCategoryGroup& g, size_t index) const {
  return index < g.items.size() ? g.items[index] : nullptr;
}

// boxes holds the ticks as they stand after the click and is corrected in place. A value comes
// back only from the voice group: false after an item is switched off, true once its items are all
// selected.
std::optional<bool> CMapDataChoiceModel::OnItemToggled(size_t row, size_t box, std::vector<bool>& boxes) {
  if (row >= groups_.size() || box >= boxes.size()) return std::nullopt;
  CCategoryGroup& g = *groups_[row];
  const std::vector<ItemRow> rows = GroupRows(g, static_cast<int>(boxes.size()));

  if (g.name == kDirectionGroupName) {
    // Exactly one item: the clicked one.
    if (box >= rows.size()) return std::nullopt;
    // Clicking the ticked box has just unticked it; ticking it again keeps the choice from
    // becoming empty.
    boxes[box] = true;
    _MAPDOWNLOADINFO* clicked = ItemAt(g, rows[box].index);
    if (!Selected(clicked) && clicked) ApplyItem(*clicked, true);
    for (size_t k = 0; k < rows.size(); ++k) {
      if (k == box || !boxes[k]) continue;
      boxes[k] = false;
      if (_MAPDOWNLOADINFO* other = ItemAt(g, rows[k].index)) ApplyItem(*other, false);
    }
    return std::nullopt;
  }

  if (g.name == kVoiceGroupName) {
    // Free choice. A row stands for every item of its name (the list shows
    // a name once), so they go together.
    if (box >= rows.size()) return std::nullopt;
    const bool on = boxes[box];
    const _MAPDOWNLOADINFO* clicked = ItemAt(g, rows[box].index);
    if (!clicked) return std::nullopt;
    const std::string name = clicked->DisplayName;
    for (_MAPDOWNLOADINFO* item : g.items)
      if (item && item->DisplayName == name) ApplyItem(*item, on);
    if (!on) return false;
    if (std::all_of(g.items.begin(), g.items.end(), [](const _MAPDOWNLOADINFO* i) { return !i || i->Default != 0; }))
      return true;
    return std::nullopt;
  }

  // One of the group's sets of three: box k stands for set k. A box past
  // the last set stands for nothing; the last set may be short.
  const size_t sets = (g.items.size() + kSetSize - 1) / kSetSize;
  // Seven items make (7 + 2) / 3 = 3 sets: indexes 0-2, 3-5 and 6. Box 3 is therefore unticked and
  // no item changes.
  if (box >= sets) {
    boxes[box] = false;
    return std::nullopt;
  }
  // The first selected item decides the current set: index 4 gives 4 / 3 = set 1.
  auto first_selected = std::find_if(g.items.begin(), g.items.end(), Selected);
  const std::optional<size_t> current =
      first_selected == g.items.end()
          ? std::nullopt
          : std::optional<size_t>(static_cast<size_t>(first_selected - g.items.begin()) / kSetSize);
  auto apply_set = [&](size_t set, bool on) {
    for (size_t i = set * kSetSize; i < std::min(g.items.size(), (set + 1) * kSetSize); ++i)
      if (g.items[i]) ApplyItem(*g.items[i], on);
  };
  boxes[box] = true;
  // A click on the current set leaves its items as they are. With nothing selected, current is
  // empty and differs from every box, so the set is applied.
  if (current != box) apply_set(box, true);
  for (size_t k = 0; k < boxes.size(); ++k) {
    if (k == box || !boxes[k]) continue;
    boxes[k] = false;
    // A ticked box beyond the last set only loses its tick, as there are no items behind it.
    if (k < sets) apply_set(k, false);
  }
  last_choice_ = static_cast<int32_t>(box);
  return std::nullopt;
}

}  // namespace velor::upgrader
