// The finished-run check: when the PC holds the state of an earlier run that
// finished (step 4004), does the chosen version entry offer something that
// run did not install, and which install type suits it?
//
//   0  nothing to propose
//   6  merge the new lists with the recorded items
//   7  merge and install every item again, leaving the card's files in place
//
// The answer rests on a comparison of map-version texts that knows edition
// tags (".3D", ".SE", ...) and on item checks of the guide-point, monthly,
// fuel-price and dashcam-contents data against the finished run's download
// items. The start-of-run check calls it with the setup information's current
// setup (the finished run, from the PC's state) and card setup (from the
// card's state copy; MapVer empty when the card has none); it also reads the
// application state's chosen product and version entry and the parser's data
// texts and contents services. Nothing is written, nothing is shown.
#pragma once

#include <cstdint>
#include <string>

#include "common/service/StateRecords.h"

namespace velor {

// The proposed install type: 0, 6 or 7. Without arguments on the run's
// setup information.
int32_t MapDataCheckFinishedRun();
int32_t MapDataCheckFinishedRun(const _SETUPINFO& current, const _SETUPINFO& card);

// Compares a recorded map version (a) with an offered one (b):
//   0 cannot be compared (a not in edition form and the lengths differ)
//   1 same version   2 b is newer   3 a is newer   4 other edition or line
int32_t MapDataCompareMapVersions(const std::string& recorded, const std::string& offered);

// Whether one text holds ".se36" and the other ".se40" (lower-cased, each at
// position 1 or later).
bool MapDataIsEditionPair(const std::string& a, const std::string& b);

// Whether a text is in edition form: the first occurrence of one of the
// edition tags starts at position 1 or later.
bool MapDataIsEditionForm(const std::string& version);

// Some guide-point, monthly, fuel-price or dashcam-contents data offered now
// differs from what the finished run recorded.
bool MapDataDataItemsDiffer(const _SETUPINFO& current);

// 0 the recorded item has the offered version; 1 another version; 2 the run
// recorded no such item.
int32_t MapDataCheckGuidePointItem(const _SETUPINFO& current);
int32_t MapDataCheckFuelPriceItem(const _SETUPINFO& current);
int32_t MapDataCheckMonthlyItem(const _SETUPINFO& current);
bool MapDataCheckContentsServices(const _SETUPINFO& current);

// Whether the offered version is not older than the recorded one, by the
// first two parts (edition letters ignored for "SE" and "3D" texts).
bool MapDataIsVersionNotOlder(const std::string& recorded, const std::string& offered);

}  // namespace velor
