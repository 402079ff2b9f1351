/*
 * Turns a picked product row into the data sets that fit the user's card. The row is taken over
 * first, because the version-list request reads the product's name from the choices. The request
 * fills the parser's version list, and each entry is tested against the card's size and its charge
 * set before it becomes a labelled record. The parser, user and application-state singletons carry
 * the data between the steps, so the calls must not overlap.
 */
#include "common/device/DataSetChoice.h"

#include "common/device/AppState.h"
#include "common/device/MapDataCommon.h"
#include "common/device/RequestValues.h"
#include "common/platform/text.h"
#include "common/service/LogManager.h"
#include "common/service/ServerTable.h"
#include "common/service/UserInfo.h"
#include "common/service/VelorParser.h"

namespace velor {

namespace {

using mapdata::MemoryMB;
using text::Format;

constexpr const char* kFuelPriceSet = "유가정보";

void SendCheck(platform::WPARAM what, platform::LPARAM size_mb) {
  CAppState* state = CAppState::GetInstance();
  if (state && state->choice_page) state->choice_page->Send(WM_DATASET_CHECK, what, size_mb);
}

// The label of an entry: its MapVer, with the recent-change title of its
// RecentData code after a hyphen when there is one.
std::string EntryLabel(const CVelorParser& parser, const _VERSIONINFO& entry) {
  std::string title;
  parser.GetRecentTitle(entry.RecentData, title);
  return title.empty() ? entry.MapVer : Format("%s-%s", entry.MapVer.c_str(), title.c_str());
}

// An entry exactly as large as the card still fits: with a card of 8192 MB, a Memory of "8192"
// passes and "8193" does not.
bool TooLargeForCard(const _VERSIONINFO& entry) {
  return MapDataCardMB() < static_cast<int64_t>(text::WToI(entry.Memory));
}

}  // namespace

int64_t MapDataCardMB() {
  CAppState* state = CAppState::GetInstance();
  if (!state) return 0;
  const uint32_t total_mb = state->GetSelectedDevice().nTotalMB;
  const int32_t card_class = CapacityClassFromMB(total_mb);
  // Above the largest class the card counts with its own size.
  return card_class == 1 ? static_cast<int64_t>(total_mb) : static_cast<int64_t>(MBFromCapacityClass(card_class));
}

int MapDataFillSetFromServer(const _NAVILIST* row, DataSetChoices& choices) {
  if (!row) return 0;
  choices.chosen_product = *row;
  CAppState* state = CAppState::GetInstance();
  if (state) state->chosen_product = *row;
  if (CVelorParser* parser = CVelorParser::GetInstance()) {
    if (row->TSType >= -1 && row->TSType <= 2) parser->InstallTarget = row->TSType;
    parser->DefaultPath = row->DefaultPath;
  }
  SendCheck(1, 0);
  return 1;
}

int MapDataRequestVersionList(DataSetChoices& choices) {
  CUserInfo* user = CUserInfo::GetInstance();
  CAppState* state = CAppState::GetInstance();
  CVelorParser* parser = CVelorParser::GetInstance();
  if (!user || !state || !parser) return 0;

  const std::string token = CUserInfo::kSuiteToken;
  std::string t_product, t_token, t_member;
  if (!EncodeRequestValues({{&parser->ProductCode, &t_product}, {&token, &t_token}, {&user->member_code, &t_member}}))
    return 0;

  // The application version and build of the card's application folder that
  // belongs to the product; sent empty when the card has none.
  std::string t_app_version, t_app_build;
  // nSource 10 marks a record read from an application folder. The first one whose fourth identity
  // text is the product code supplies texts 7 and 8; later matches are not looked at.
  for (const _CONNECTED_DEVICE_INFO& dev : state->connected_devices) {
    if (dev.nSource != 10 || dev.strIdentity[3] != parser->ProductCode) continue;
    if (!EncodeRequestValues({{&dev.strIdentity[6], &t_app_version}, {&dev.strIdentity[7], &t_app_build}})) return 0;
    break;
  }

  const std::string page = ServerTable::Current().WebHost() + kVersionListPage;
  const std::string url =
      page + Format("?Type=%s&UserID=%s&ProductCode=%s&ModelCode=%s&AgentFlag=%d&MemberCode=%s&AppVersion=%s"
                    "&AppBuildVersion=%s",
                    QueryValue(t_token).c_str(), QueryValue(user->user_id).c_str(), QueryValue(t_product).c_str(),
                    QueryValue(choices.chosen_product.Name).c_str(), user->agent_flag,
                    QueryValue(t_member).c_str(), QueryValue(t_app_version).c_str(),
                    QueryValue(t_app_build).c_str());
  // The page address is logged without its query, which holds the user ID and member code.
  VELOR_LOG("GetVerList " + page);
  return parser->ParseVersionList(url, mapdata::DownloadFolderFile("GetVerListTemp.xml")) ? 1 : 0;
}

int MapDataFitSetsToCard(DataSetChoices& choices) {
  // Emptied before the fetch, so a failed request leaves no choices of an earlier product on
  // offer; workflow_choices is not touched.
  choices.choices.clear();
  if (!MapDataRequestVersionList(choices)) return 0;
  CVelorParser* parser = CVelorParser::GetInstance();
  if (!parser) return 0;
  if (parser->VersionList.empty()) {
    SendCheck(3, 0);
    return 0;
  }

  std::string label;
  bool current_seen = false;
  bool too_large = false;
  int32_t last_memory = 0;
  int stored = 0;
  // The data-server lists may refill parser members, never the version list.
  for (const _VERSIONINFO& entry : parser->VersionList) {
    last_memory = text::WToI(entry.Memory);
    // A fallback entry (code 1) after the current one (code 2) keeps the
    // label of the entry before it.
    if (!(entry.RecentData == 1 && current_seen)) {
      // The label is set before the size check, so a current entry too large for the card still
      // hands its label to the fallback after it. With code 2 at 16384 MB and then code 1 at 4096
      // MB on an 8192 MB card, the fallback is stored under the current entry's label. If both
      // fit, the fallback meets a taken label and the first record stays.
      label = EntryLabel(*parser, entry);
      if (entry.RecentData == 2) current_seen = true;
      if (entry.RecentData == 1 || entry.RecentData == 2) MapDataLoadEntryDataLists(entry, choices);
    }
    if (TooLargeForCard(entry)) {
      too_large = true;
      continue;
    }
    SelectionRecord record;
    if (entry.ChargeSet == "1") {
      record.charge_class = 0;
    } else if (entry.ChargeSet == "0" || entry.ChargeSet == "99") {
      record.charge_class = 1;
    } else {
      continue;  // not a charge set the page can offer
    }
    record.label = label;
    record.entry = entry;
    record.fit_result = MapDataSetCapacityText(&record);
    MapDataSetBuildText(&record);
    choices.choices.try_emplace(label, std::move(record));
    // Also counts an entry whose label was taken; the map then already holds a record, so a count
    // above 0 still means something is offered.
    ++stored;
  }

  if (stored > 0) return 1;
  if (too_large)
    SendCheck(4, last_memory);
  else
    SendCheck(2, 0);
  return 0;
}

// The parser holds one list of each kind, so the last entry loaded decides what stays in it. A
// kind that is not loaded is emptied, otherwise the names of the entry before would remain.
void MapDataLoadEntryDataLists(const _VERSIONINFO& entry, DataSetChoices& choices) {
  CVelorParser* parser = CVelorParser::GetInstance();
  CUserInfo* user = CUserInfo::GetInstance();
  if (!parser || !user) return;
  const int32_t upgrade_type = user->upgrade_type;
  if (!entry.GPSet.empty()) {
    parser->LoadGuidePointList(entry.ServiceVersion, entry.GPSet, upgrade_type, 0);
  } else {
    parser->GuidePointName.clear();
    parser->GuidePointSubName.clear();
    parser->GuidePointVersion.clear();
  }
  if (!entry.UserPoiSet.empty()) {
    parser->LoadMonthlyList(entry.MapVer, entry.ServiceVersion, entry.UserPoiSet, upgrade_type, 0);
  } else {
    parser->MonthlyName.clear();
    parser->MonthlySubName.clear();
    parser->MonthlyVersion.clear();
  }
  if (text::WToI(choices.chosen_product.OilType) != 0) {
    parser->LoadOilPriceList(entry.ServiceVersion, kFuelPriceSet, upgrade_type, 0);
  } else {
    parser->FuelPriceName.clear();
    parser->FuelPriceSubName.clear();
    parser->FuelPriceVersion.clear();
  }
}

int MapDataSetCapacityText(SelectionRecord* record) {
  if (!record) return -1;
  const _VERSIONINFO& entry = record->entry;
  if (TooLargeForCard(entry)) return -2;
  const int32_t memory = text::WToI(entry.Memory);
  // "512" gives "512MB" and "2048" gives "2GB"; the division drops the rest, so "1536" gives
  // "1GB".
  record->capacity_text =
      memory < 1024 ? Format("%sMB", entry.Memory.c_str()) : Format("%dGB", static_cast<int>(memory / 1024));
  record->capacity_class = CapacityClassFromMB(MemoryMB(entry.Memory));
  // Text and class are already filled here, so a record with -1 or -2 from its charge set still
  // has them to show.
  if (entry.ChargeSet == "0") return -1;
  if (entry.ChargeSet == "99") return -2;
  return 0;
}

int MapDataSetBuildText(SelectionRecord* record) {
  if (!record) return 0;
  const _VERSIONINFO& entry = record->entry;
  if (entry.ChargeSet == "1" || entry.ChargeSet == "99") {
    record->build_text = Format("%s(Bulid %s)", entry.AppVer.c_str(), entry.AppBuild.c_str());
    // The parser keeps the values of the last entry that gets here, even if its record then loses
    // to an earlier one with the same label.
    if (CVelorParser* parser = CVelorParser::GetInstance()) {
      parser->RecentAppVer = entry.AppVer;
      parser->RecentAppBuild = entry.AppBuild;
    }
  }
  return 1;
}

}  // namespace velor
