/*
 * Turns the data set records, device lists and state flags into the lists, texts and verdicts that
 * the device choice page shows and acts on. The functions hold no state and touch no window:
 * ConnectedCardProducts and MemberProducts read the application state, the others work from their
 * arguments. The page first picks the member's row, then lists the data sets, fills the sizes of
 * the selected one, and finds the record again by data set text and size key when the choice
 * changes or Next is pressed.
 */
#include "upgrader/pages/SelectNaviModel.h"

#include <algorithm>

#include "common/device/AppState.h"
#include "common/platform/module_names.h"
#include "common/platform/sysinfo.h"
#include "common/platform/text.h"
#include "common/service/VelorParser.h"

namespace velor::upgrader {

using text::Format;

// Walks the map backwards, so the greatest key comes first and is the one the page preselects.
// Keys compare as text: "2024" comes before "2023", but "9" also before "10".
std::vector<std::string> DataSetItems(const std::map<std::string, SelectionRecord>& choices) {
  std::vector<std::string> items;
  for (auto it = choices.rbegin(); it != choices.rend(); ++it) items.push_back(it->first);
  return items;
}

// Map keys are unique, so the result holds one record or none. The pointers lead into the map and
// last only as long as its entries.
std::vector<const SelectionRecord*> EntriesOf(const std::map<std::string, SelectionRecord>& choices,
                                              const std::string& text) {
  std::vector<const SelectionRecord*> out;
  auto it = choices.find(text);
  if (it != choices.end()) out.push_back(&it->second);
  return out;
}

int32_t KeyOf(const SelectionRecord& record) { return record.capacity_class; }

SizeLists FillSizeLists(const std::vector<const SelectionRecord*>& entries, bool has_data_set_selection) {
  SizeLists out;
  // An unfilled result makes the page stop its filling there, before the timer and the scope.
  if (!has_data_set_selection) return out;
  out.filled = true;
  bool any_available = false;
  for (const SelectionRecord* r : entries) {
    // Inserting at the front reverses the order of the entries.
    out.sizes.insert(out.sizes.begin(), SizeItem{r->capacity_text, KeyOf(*r)});
    if (r->fit_result == 0) any_available = true;
  }
  // One record with fit_result 0 is enough to enable both controls. Otherwise the last record
  // decides: -2 disables the sizes alone, -1 disables Next too, and any other value leaves both
  // optionals unset, so the controls stay as they were.
  if (any_available) {
    out.sizes_enabled = true;
    out.next_enabled = true;
  } else if (!entries.empty()) {
    const int32_t last = entries.back()->fit_result;
    if (last == -2) out.sizes_enabled = false;
    if (last == -1) {
      out.sizes_enabled = false;
      out.next_enabled = false;
    }
  }
  if (!entries.empty()) out.application = entries.front()->build_text;
  return out;
}

const SelectionRecord* FindEntry(const std::map<std::string, SelectionRecord>& choices, const std::string& text,
                                 int32_t key) {
  for (const SelectionRecord* r : EntriesOf(choices, text))
    if (KeyOf(*r) == key) return r;
  return nullptr;
}

// With members A, B, C, index 0 and cards C and B, the result is 1: the first member row on a card
// wins, not the first card. Without card products the chosen row stands.
std::optional<size_t> MemberRowForCards(const std::vector<std::string>& member_products, int32_t device_index,
                                        const std::vector<std::string>& card_products) {
  if (device_index < 0 || static_cast<size_t>(device_index) >= member_products.size()) return std::nullopt;
  const size_t chosen = static_cast<size_t>(device_index);
  auto on_card = [&](const std::string& product) {
    return std::find(card_products.begin(), card_products.end(), product) != card_products.end();
  };
  if (card_products.empty() || on_card(member_products[chosen])) return chosen;
  for (size_t i = 0; i < member_products.size(); ++i)
    if (on_card(member_products[i])) return i;
  return std::nullopt;
}

std::vector<std::string> ConnectedCardProducts() {
  std::vector<std::string> out;
  CAppState* state = CAppState::GetInstance();
  if (!state) return out;
  // Devices without a product code are left out, since even one empty entry would make the card
  // list non-empty and stop MemberRowForCards from keeping the chosen row.
  for (const _CONNECTED_DEVICE_INFO& d : state->connected_devices)
    if (d.nSource == 10 && !d.strIdentity[3].empty()) out.push_back(d.strIdentity[3]);
  return out;
}

std::vector<std::string> MemberProducts() {
  std::vector<std::string> out;
  CAppState* state = CAppState::GetInstance();
  if (!state || !state->parser) return out;
  // One entry per row in list order, because the page uses the index as a position in NaviList.
  for (const _NAVILIST& r : state->parser->NaviList) out.push_back(r.ProductCode);
  return out;
}

// The last item containing the version wins, and -1 means none does. The match is by substring, so
// "1.2" also finds "11.2".
int FollowSize(const std::vector<std::string>& data_set_items, const SelectionRecord& record) {
  int chosen = -1;
  const std::string& version = record.entry.MapVer;
  for (size_t i = 0; i < data_set_items.size(); ++i)
    if (data_set_items[i].find(version) != std::string::npos) chosen = static_cast<int>(i);
  return chosen;
}

DataSetCheck DataSetCheckOf(uint64_t what, int64_t size_mb) {
  DataSetCheck c;
  switch (what) {
    case 1:
      c.take_row = true;
      break;
    case 2:
      c.disable_next = true;
      c.message = "데이터셋이 잘못되었습니다.\r\n\r\n관리자에게 문의하세요.";
      break;
    case 3:
      c.disable_next = true;
      c.disable_sizes = true;
      break;
    case 4: {
      c.disable_next = true;
      c.disable_sizes = true;
      // Clamped before narrowing: -5 becomes 0 and 5000000000 becomes 4294967295 instead of
      // wrapping.
      const uint32_t mb = size_mb < 0 ? 0u : static_cast<uint32_t>(std::min<int64_t>(size_mb, UINT32_MAX));
      c.message = Format(
          "연결된 SD카드의 전체 용량이 제공되는 지도 데이터(%sB)보다 적습니다.\r\n업그레이드 하실 단말과 지도데이터 "
          "용량을 다시 확인하신 후\r\n'업그레이드 시작' 버튼을 클릭해주세요.",
          CapacityNameOfMB(mb).c_str());
      break;
    }
    default:
      break;
  }
  return c;
}

NextRefusal NextRefusalBeforeEntry(const NextState& s) {
  if (s.language != platform::kLangKorean) return NextRefusal::kNotKorean;
  // Tested before the size selection, because an empty size list has no selection either and would
  // otherwise ask for a choice that cannot be made.
  if (!s.data_set_selected || s.size_count == 0) return NextRefusal::kCapacityUnsupported;
  if (!s.size_selected) return NextRefusal::kNoSizeChosen;
  return NextRefusal::kNone;
}

std::string NextRefusalText(NextRefusal r, const std::string& capacity) {
  switch (r) {
    case NextRefusal::kNotKorean:
      return "컴퓨터 사용자 언어가 '한국어'로 설정되어 있지 않습니다.\r\n'제어판 > 국가 및 언어 옵션'에서 "
             "'한국어'를 선택해주시고\r\n업그레이드 매니저를 다시 실행해 주세요.";
    case NextRefusal::kCapacityUnsupported:
      return Format("연결된 메모리 용량 %s 를 지원하지 않습니다.", capacity.c_str());
    case NextRefusal::kNoSizeChosen:
      return "설치 용량을 선택 후 다음 과정을 진행해 주세요.";
    // NextRefusalBeforeEntry does not return this one; the page raises it itself once the record
    // is found.
    case NextRefusal::kNoApplication:
      return "어플리케이션을 선택 후 다음 과정을 진행해 주세요.";
    case NextRefusal::kNone:
      break;
  }
  return {};
}

bool OffersOptimisation(const std::string& model_name, const std::string& capacity_name, int fast_boot) {
  static constexpr const char* kModels[] = {"VELOR_R7A", "VELOR_NIMBLE_S", "VELOR_NIMBLE_A"};
  const bool model = std::any_of(std::begin(kModels), std::end(kModels),
                                 [&](const char* m) { return model_name == m; });
  return model && capacity_name == "8G" && fast_boot == 1;
}

std::optional<std::filesystem::path> ProductPicturePath(const std::filesystem::path& program_folder,
                                                        const std::string& name) {
  if (!platform::IsBareFileName(name) || !platform::IsBareFileName(name + "_L.bmp")) return std::nullopt;
  return program_folder / "ProductImages" / (name + "_L.bmp");
}

std::optional<std::filesystem::path> InstallStatePath(const std::string& download_folder, const std::string& name,
                                                      const std::string& memory_mb) {
  const std::string file = name + "_" + memory_mb + "MB.xml";
  // An empty folder or a name that fails the check gives no path, and the page then sets no setup
  // file for the report. "VELOR_R7A" with "8192" gives VELOR_R7A_8192MB.xml.
  if (download_folder.empty() || !platform::IsBareFileName(name) || !platform::IsBareFileName(file)) return std::nullopt;
  return std::filesystem::path(download_folder) / file;
}

std::string InstallScope(const ScopeFacts& facts, const std::function<const RecordList<_FIRMWARESET>&()>& firmware) {
  // Returns before calling firmware(), whose callback on the page may request a fetch that a full
  // install does not need.
  if (!facts.have_entry || facts.road == RunRoad::kFull) return kScopeAll;
  // A partial update without a firmware of the product installs the data
  // alone: never the text of another road or choice.
  for (const _FIRMWARESET& f : firmware()) {
    if (f.pdatype != facts.product_name) continue;
    // A row of the product that fails both tests does not end the search; a later one may still
    // match.
    if (f.fileNameChangeTarget != 0 || f.yn == 0) return kScopeFirmwareAndData;
  }
  return kScopeData;
}

}  // namespace velor::upgrader
