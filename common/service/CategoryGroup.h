// One entry of the application state's category groups: a data group of the
// map-data choice (voice packs, direction information, other optional data)
// with its download items in list order. The list holds pointers to items
// that the parser owns; the group never deletes them.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "common/service/ParserRecords.h"

namespace velor {

// The names that the item list treats specially, compared exactly.
inline constexpr const char* kVoiceGroupName = "기본음성";
inline constexpr const char* kDirectionGroupName = "방면정보";

struct CCategoryGroup {
  int32_t value = 0;
  std::string name;
  std::vector<_MAPDOWNLOADINFO*> items;
  void* owner = nullptr;
};

using CategoryGroups = std::list<CCategoryGroup*>;

// One row of a group as the item list shows it: the voice group's repeated
// names are left out; `index` is the row's item index in the group.
struct ItemRow {
  size_t index = 0;
  std::string text;
  int32_t box_style = 0;  // 0 default pair, 1 first style
  bool checked = false;
};
// The rows of a group, in order, at most max_rows.
std::vector<ItemRow> GroupRows(const CCategoryGroup& group, int max_rows = 99);

}  // namespace velor
