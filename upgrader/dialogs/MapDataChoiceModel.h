// The rules of the map-data choice without a window: the optional items of
// the install sorted into groups ("방면정보", "기본음성", and one group per
// other name), the running total of the selected size against the space the
// card has left, and what a click on a group's or an item's box does.
//
// The items are the parser's download items (ParserRecords.h): their
// selected flag (Default) is the selection, so the install that follows
// uses it directly. The model owns the groups it builds and lists them in
// the category-group list it was given (the application state's), which it
// empties again when it goes. UI thread.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/service/CategoryGroup.h"
#include "common/service/ParserRecords.h"

namespace velor::upgrader {

inline constexpr int64_t kMiB = 1048576;
inline constexpr int64_t kGiB = 1073741824;
// More than this left free on the card: the spare-space flag.
inline constexpr int64_t kSpareSpaceBytes = 60 * kMiB;

// The free space of the card and what the required items take.
struct MapDataSpace {
  int64_t free_bytes = 0;
  int64_t required_bytes = 0;
};

class CMapDataChoiceModel {
 public:
  // groups: the list the groups are entered in (not owned; must outlive the model).
  explicit CMapDataChoiceModel(CategoryGroups& groups) : list_(groups) {}
  ~CMapDataChoiceModel();
  CMapDataChoiceModel(const CMapDataChoiceModel&) = delete;
  CMapDataChoiceModel& operator=(const CMapDataChoiceModel&) = delete;

  // Groups the optional items of the list (null: no list, 0); the totals
  // start from zero each time. 1 when the list was read.
  int BuildGroups(std::list<_MAPDOWNLOADINFO>* items);
  // BuildGroups, then 1 when the selection fits, -1 when it does not, -2
  // without an optional group (0 without a list).
  int Prepare(std::list<_MAPDOWNLOADINFO>* items, const MapDataSpace& space);

  void SetSpace(const MapDataSpace& space) { space_ = space; }
  int64_t Remaining() const { return space_.free_bytes - space_.required_bytes; }
  bool Fits() const { return selected_size_ <= Remaining(); }
  // More than 60 MiB stay free with the selection.
  bool SpareSpace() const { return space_.free_bytes - (selected_size_ + space_.required_bytes) > kSpareSpaceBytes; }
  // "선택 : %0.1fGB / 잔여량 : %0.1fGB"
  std::string SizeText() const;
  int64_t selected_size() const { return selected_size_; }
  int32_t selected_count() const { return selected_count_; }

  size_t group_count() const { return groups_.size(); }
  const CCategoryGroup& group(size_t row) const { return *groups_[row]; }
  // The group's row check box is shown (not for the voice and direction groups).
  bool HasGroupBox(size_t row) const;

  // One item selected (true) or not; nothing changes when it already is.
  void ApplyItem(_MAPDOWNLOADINFO& item, bool checked);
  // The group's check box of row r was set to checked.
  void ApplyGroup(size_t row, bool checked);

  // A box of the strip showing group `row` was clicked. boxes: the strip's
  // box states in row order, the clicked one already toggled; they are set
  // to what the rules leave. The answer, when the rules change it, is the
  // new state of the group's own check box.
  std::optional<bool> OnItemToggled(size_t row, size_t box, std::vector<bool>& boxes);

 private:
  void Clear();
  _MAPDOWNLOADINFO* ItemAt(const CCategoryGroup& g, size_t index) const;

  CategoryGroups& list_;
  std::vector<std::unique_ptr<CCategoryGroup>> groups_;
  MapDataSpace space_;
  int64_t selected_size_ = 0;
  int32_t selected_count_ = 0;
  int32_t last_choice_ = -1;  // the last set chosen in a one-of-three group
};

// The size of an item on the card: its decimal text, 0 when it is none.
int64_t ItemSize(const _MAPDOWNLOADINFO& item);

}  // namespace velor::upgrader
