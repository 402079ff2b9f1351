// The decisions of the device choice page (CSelectNaviDlg), without a
// window: which data sets and memory sizes it lists and what it enables, how
// the data-set item follows a chosen size, what each WM_DATASET_CHECK means,
// when Next may go on, when the memory optimisation is offered, which files
// the page reads by the product's name, and the install scope line.
//
// The choices come from the map-data code (DataSetChoices: one record per
// data-set text); the page lists them in descending text order. A memory
// size item carries its record's key (the capacity class), by which the page
// finds the record again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/device/DataSetChoice.h"
#include "common/device/StateFiles.h"
#include "common/service/ParserRecords.h"

namespace velor::upgrader {

// ---- lists ----

// Data-set item texts, in descending order.
std::vector<std::string> DataSetItems(const std::map<std::string, SelectionRecord>& choices);
// The records under a data-set text, in map order (at most one per text in
// the map-data code's map; the page takes any number).
std::vector<const SelectionRecord*> EntriesOf(const std::map<std::string, SelectionRecord>& choices,
                                              const std::string& text);
// The key a memory-size item carries for its record.
int32_t KeyOf(const SelectionRecord& record);

struct SizeItem {
  std::string text;
  int32_t key = 0;
};

// What filling the memory-size and application lists gives.
struct SizeLists {
  bool filled = false;               // false: the data-set list has no selection
  std::vector<SizeItem> sizes;       // in list order (each inserted at 0)
  int selected = 0;                  // item 0
  // Changes of the enabled states; unset: left as they are.
  std::optional<bool> sizes_enabled;
  std::optional<bool> next_enabled;
  std::string application;           // the application list's one item
};
SizeLists FillSizeLists(const std::vector<const SelectionRecord*>& entries, bool has_data_set_selection);

// The record under text whose key is key; null when there is none.
const SelectionRecord* FindEntry(const std::map<std::string, SelectionRecord>& choices, const std::string& text,
                                 int32_t key);

// The data-set item to select after a size was chosen: the last item whose
// text contains the record's map-data version; -1 when none does.
int FollowSize(const std::vector<std::string>& data_set_items, const SelectionRecord& record);

// ---- the member's device for the card ----

inline constexpr const char* kNoMemberDevice = "선택된 단말이 없습니다\r\n다시 시도해 주세요.";

// The row of the member's device list (product codes in list order) that the
// page shows for the connected cards' product codes (those of the cards found
// through an application folder): the hand-off's row when a card is of its
// product or no card names one, else the first row of a card's product.
// nullopt when the hand-off's index names no row, or when the cards are of
// products none of the member's devices is: such a card must never be
// formatted for another product.
std::optional<size_t> MemberRowForCards(const std::vector<std::string>& member_products, int32_t device_index,
                                        const std::vector<std::string>& card_products);
// The product codes of the connected cards found through an application
// folder.
std::vector<std::string> ConnectedCardProducts();
// The member's device list's product codes, in list order.
std::vector<std::string> MemberProducts();

// ---- WM_DATASET_CHECK ----

struct DataSetCheck {
  bool take_row = false;        // 1: the row on show becomes the upgrade copy
  bool disable_next = false;
  bool disable_sizes = false;
  std::string message;          // shown with kind 0 when not empty
};
DataSetCheck DataSetCheckOf(uint64_t what, int64_t size_mb);

// ---- Next ----

enum class NextRefusal {
  kNone,
  kNotKorean,         // the program ends after the message
  kCapacityUnsupported,
  kNoSizeChosen,
  kNoApplication,
};
struct NextState {
  uint16_t language = 0;
  bool data_set_selected = false;
  int size_count = 0;
  bool size_selected = false;
  bool application_selected = false;
};
// The first refusal before the record is taken (language, lists).
NextRefusal NextRefusalBeforeEntry(const NextState& s);
// The text of a refusal; capacity is the connected card's capacity name.
std::string NextRefusalText(NextRefusal r, const std::string& capacity);

// ---- memory optimisation ----

inline constexpr const char* kOptimisationFaq = "/_menu/datadeck/note/PopUpVELOR.asp?URLCode=FAQ_15";
inline constexpr const char* kFormatterProgram = "Formatter.exe";
// The three models that, on an 8 GB card with the fast-boot layout, get the
// offer instead of the upgrade.
bool OffersOptimisation(const std::string& model_name, const std::string& capacity_name, int fast_boot);

// ---- files named by the product ----

// The picture of the product: <program folder>/ProductImages/<name>_L.bmp;
// nullopt when the name is empty, holds a separator or is "." or "..".
std::optional<std::filesystem::path> ProductPicturePath(const std::filesystem::path& program_folder,
                                                        const std::string& name);
// The upgrade-state file of a product and memory size:
// <download folder>/<name>_<mb>MB.xml; nullopt for a name or size that
// would name a file elsewhere.
std::optional<std::filesystem::path> InstallStatePath(const std::string& download_folder, const std::string& name,
                                                      const std::string& memory_mb);

// ---- install scope ----

// Sent to the device choice page by the step machine: the page shows the
// road the setup information's promise now holds until the choice changes.
inline constexpr uint32_t WM_SHOW_ROAD = platform::WM_USER + 5003;

inline constexpr const char* kScopeAll = "전체설치";
inline constexpr const char* kScopeFirmwareAndData = "펌웨어, 유가정보, 안전운행";
inline constexpr const char* kScopeData = "유가정보, 안전운행";

struct ScopeFacts {
  bool have_entry = false;  // a data set and a size are chosen
  RunRoad road = RunRoad::kFull;  // the road the choice's records give
  std::string product_name;  // Name of the upgrade copy of the row
};
// The scope text of the road: a full install is "전체설치"; a partial update
// names the firmware when a firmware entry of the product asks for it.
// firmware returns the parser's firmware entries, fetched first when it has
// none (called only for a partial update).
std::string InstallScope(const ScopeFacts& facts, const std::function<const RecordList<_FIRMWARESET>&()>& firmware);

}  // namespace velor::upgrader
