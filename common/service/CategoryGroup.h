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

}  // namespace velor
