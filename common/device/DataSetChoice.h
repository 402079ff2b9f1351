// The data-set choice of the device-selection page.
//
// When the user picks one of the member's devices, the page hands its row to
// MapDataFillSetFromServer and then calls MapDataFitSetsToCard: the version
// list of the product is fetched from the web host (GetVerList.asp) and every
// version entry that fits the selected card becomes a SelectionRecord in the
// choice map, keyed by its label. The page lists the map in label order and
// copies the confirmed record out of it.
//
// The page learns each outcome from WM_DATASET_CHECK, sent (not posted) to
// the application state's choice page:
//   wParam 1, lParam 0        the picked row was taken over
//   wParam 2, lParam 0        entries, but none offered and none too large
//   wParam 3, lParam 0        the version list has no entry
//   wParam 4, lParam size MB  none offered, and at least one entry needs more
//                             memory than the card has; lParam is the Memory of
//                             the last entry looked at
//
// The functions work on the CAppState, CVelorParser and CUserInfo
// singletons, one thread at a time: the page runs MapDataFitSetsToCard on a
// worker (its messages are sent, so the page's thread handles them) and
// touches none of them until the worker has reported.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "common/platform/message_target.h"
#include "common/service/ParserRecords.h"

namespace velor {

constexpr uint32_t WM_DATASET_CHECK = platform::WM_USER + 501;

// The web host's version-list page.
constexpr const char* kVersionListPage = "/_Menu/Datadeck/Note/GetVerList.asp";

// One data-set choice: a copy of a version entry with the texts the page shows.
struct SelectionRecord {
  _VERSIONINFO entry;
  int16_t entry_extra = 0;  // travels with the entry block
  std::string label;          // MapVer, or "MapVer-recent title"
  std::string capacity_text;  // "512MB", "2GB"
  std::string build_text;     // "AppVer(Bulid AppBuild)"
  int32_t icon_id = 0;
  int32_t display_value = 0;
  int32_t charge_class = 0;  // 0: ChargeSet "1"; 1: "0" or "99"
  int32_t fit_result = 0;    // MapDataSetCapacityText: 0, -1 cannot install, -2 size fixed
  int32_t spare = 0;
  int32_t capacity_class = 0;  // CapacityClassFromMB of the entry's Memory
};

// The map-data code's choice object, held by the application state.
struct DataSetChoices {
  // Ordered by label; a second entry under a label already taken is not
  // offered (the first stays).
  std::map<std::string, SelectionRecord> choices;
  _NAVILIST chosen_product;  // the row the user picked
  int32_t value = 0;
  std::map<std::string, SelectionRecord> workflow_choices;  // the workflow's own
};

// 0 for a null row; else takes the row over (chosen product of the choices
// and of the application state, the parser's InstallTarget for a TSType of
// 0, 1, 2 or -1, its DefaultPath), sends WM_DATASET_CHECK (1, 0) and gives 1.
int MapDataFillSetFromServer(const _NAVILIST* row, DataSetChoices& choices);

// Fetches the version list and fills the choice map; 1 when at least one
// choice was made, else 0 (after WM_DATASET_CHECK 2, 3 or 4; no message when
// the list could not be fetched).
int MapDataFitSetsToCard(DataSetChoices& choices);

// 1 when the version list of the parser's product code was fetched and read.
int MapDataRequestVersionList(DataSetChoices& choices);

// The guide-point, monthly and fuel-price lists the entry names (results are
// not looked at); the texts of a kind the entry does not name are emptied.
void MapDataLoadEntryDataLists(const _VERSIONINFO& entry, DataSetChoices& choices);

// Capacity text and class; -2 (nothing changed) when the card is smaller than
// the entry's Memory, else -1 for ChargeSet "0", -2 for "99", 0 otherwise.
// -1 for a null record.
int MapDataSetCapacityText(SelectionRecord* record);

// The build text for ChargeSet "1" or "99" (also the parser's RecentAppVer and
// RecentAppBuild); 1, or 0 for a null record.
int MapDataSetBuildText(SelectionRecord* record);

// The selected card's size as the version entries count it: the upper bound
// of its capacity class; a card above the largest class counts its own size.
int64_t MapDataCardMB();

}  // namespace velor
