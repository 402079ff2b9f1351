/*
 * Turns a category group into rows for the item list, choosing text and box style by the group's
 * name.
 */
#include "common/service/CategoryGroup.h"

#include <algorithm>

namespace velor {

std::vector<ItemRow> GroupRows(const CCategoryGroup& group, int max_rows) {
  std::vector<ItemRow> rows;
  const bool voice = group.name == kVoiceGroupName;
  const bool direction = group.name == kDirectionGroupName;
  std::vector<std::string> shown;  // the voice group's names so far
  for (size_t i = 0; i < group.items.size(); ++i) {
    // The limit counts rows, so null items and repeated voice names do not use it up.
    if (static_cast<int>(rows.size()) >= max_rows) break;
    const _MAPDOWNLOADINFO* item = group.items[i];
    if (item == nullptr) continue;
    ItemRow row;
    // Rows and items drift apart once something is skipped, so the item's own position is kept.
    row.index = i;
    row.checked = item->Default != 0;
    if (voice) {
      // The first item of a name supplies the row and its checked state.
      if (std::find(shown.begin(), shown.end(), item->DisplayName) != shown.end()) continue;
      shown.push_back(item->DisplayName);
      row.box_style = 1;
      const std::string& n = item->DisplayName;
      row.text = n.find("고음") != std::string::npos ? "고음" : n.find("저음") != std::string::npos ? "저음" : "기본";
    } else if (direction) {
      row.box_style = 1;
      row.text = item->DisplayName;
    } else {
      row.text = item->DisplaySubName;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace velor
