/*
 * Decides whether a finished run, as the PC recorded it, lags behind the chosen version entry, and
 * answers with an install type. The check first makes sure that step, capacity class and product
 * agree, then compares the map versions; only equal versions lead on to the application build and
 * the data items. Versions are texts split at the dots, with separate rules for those that carry
 * an edition tag. The item checks look up the run's download records by display name and hold them
 * against the parser's texts.
 */
#include "common/device/MapDataFinishedRun.h"

#include <array>
#include <string_view>
#include <vector>

#include "common/device/AppState.h"
#include "common/device/MapDataCommon.h"
#include "common/device/SetupInfo.h"
#include "common/platform/text.h"
#include "common/service/UserInfo.h"
#include "common/service/VelorParser.h"

namespace velor {

namespace {

using text::WToI;

constexpr size_t kMaxVersionParts = 20;

// The search is case-sensitive, so each tag stands in both spellings; a mixed one such as ".Se" is
// not found.
constexpr std::array<std::string_view, 36> kEditionTags = {
    ".SE", ".se", ".3D", ".3d", ".3L", ".3l", ".3M", ".3m", ".3B", ".3b", ".3Z", ".3z",
    ".3U", ".3u", ".3F", ".3f", ".3H", ".3h", ".3I", ".3i", ".3R", ".3r", ".3G", ".3g",
    ".3K", ".3k", ".2D", ".2d", ".3J", ".3j", ".3N", ".3n", ".3O", ".3o", ".3P", ".3p"};
constexpr std::array<std::string_view, 4> kShortEditionTags = {"SE", "se", "3D", "3d"};

// The first occurrence of tag starts at position 1 or later.
bool FirstFoundAfterStart(std::string_view s, std::string_view tag) {
  // Only the first hit counts: ".3D.3D" has it at position 0 and fails, although the tag comes
  // again later.
  const size_t pos = s.find(tag);
  return pos != std::string_view::npos && pos >= 1;
}

template <size_t N>
bool AnyTagAfterStart(std::string_view s, const std::array<std::string_view, N>& tags) {
  for (std::string_view tag : tags)
    if (FirstFoundAfterStart(s, tag)) return true;
  return false;
}

std::string Blanks(const std::string& v) { return text::ReplaceAll(v, "%20", " "); }

// The parts of a version at '.', at most 20; a missing part reads empty.
struct Parts {
  std::vector<std::string> parts;
  const std::string& operator[](size_t i) const {
    static const std::string kEmpty;
    return i < parts.size() ? parts[i] : kEmpty;
  }
};
Parts Split(const std::string& v) {
  Parts p;
  p.parts = text::Split(v, '.');
  if (p.parts.size() > kMaxVersionParts) p.parts.resize(kMaxVersionParts);
  return p;
}

// With "3D" this gives "3", which leaves the number in front of the edition letter.
std::string WithoutLast(const std::string& s) { return s.empty() ? s : s.substr(0, s.size() - 1); }
std::string LastChars(const std::string& s, size_t n) { return s.size() <= n ? s : s.substr(s.size() - n); }

// The download items the run recorded (as many as MapDnCnt says).
size_t ItemCount(const _SETUPINFO& setup) {
  // The smaller of count and list size, so a recorded count of 5 over 3 records reads as 3; zero
  // or less reads as none.
  return setup.MapDnCnt > 0 ? std::min(static_cast<size_t>(setup.MapDnCnt), setup.download.size()) : 0;
}
const _SETUPINFO_DN* FindItem(const _SETUPINFO& setup, const std::string& display_name) {
  for (size_t i = 0; i < ItemCount(setup); ++i)
    if (setup.download[i].DisplayName == display_name) return &setup.download[i];
  return nullptr;
}

int32_t CheckDataItem(const _SETUPINFO& current, const std::string& name, const std::string& version) {
  if (ItemCount(current) == 0) return 2;
  const _SETUPINFO_DN* item = FindItem(current, name);
  if (!item) return 2;
  return item->Version != version ? 1 : 0;
}

int32_t ChosenEntryClass(const CAppState& state) {
  return CapacityClassFromMB(mapdata::MemoryMB(state.chosen_version.Memory));
}

}  // namespace

bool MapDataIsEditionForm(const std::string& version) { return AnyTagAfterStart(version, kEditionTags); }

bool MapDataIsEditionPair(const std::string& a, const std::string& b) {
  const std::string la = text::ToLowerAscii(a);
  const std::string lb = text::ToLowerAscii(b);
  return (FirstFoundAfterStart(la, ".se36") && FirstFoundAfterStart(lb, ".se40")) ||
         (FirstFoundAfterStart(la, ".se40") && FirstFoundAfterStart(lb, ".se36"));
}

int32_t MapDataCompareMapVersions(const std::string& recorded, const std::string& offered) {
  const std::string a = Blanks(recorded);
  const std::string b = Blanks(offered);
  if (a == b) return 1;
  const bool edition = MapDataIsEditionForm(a);
  if (!edition && a.size() != b.size()) return 0;
  const bool pair = MapDataIsEditionPair(a, b);
  const Parts pa = Split(a);
  const Parts pb = Split(b);
  // Plain form: "5.12.0030" against "5.12.0031" agrees in two parts and then has 30 < 31, so the
  // answer is 2; against "5.13.0030" it is 4. Parts after the third are not looked at.
  if (!edition) {
    if (pa[0] != pb[0] || pa[1] != pb[1]) return 4;
    const int32_t a2 = WToI(pa[2]);
    const int32_t b2 = WToI(pb[2]);
    return a2 > b2 ? 3 : a2 == b2 ? 1 : 2;
  }
  if (pa[0] != pb[0]) return 4;
  if (WithoutLast(pa[1]) != WithoutLast(pb[1])) return 4;
  if (LastChars(pa[1], 1) != LastChars(pb[1], 1)) return 4;
  if (pa[2].size() != pb[2].size()) return 4;
  // Of the third part only the last two characters are compared. "5.12.SE36" against "5.12.SE40"
  // sets 36 against 40, which would read as newer, but the pair marks two editions and makes it 4.
  const int32_t x = WToI(LastChars(pa[2], 2));
  const int32_t y = WToI(LastChars(pb[2], 2));
  if (x > y) return pair ? 4 : 3;
  if (x == y) return 1;
  return pair ? 4 : 2;
}

bool MapDataIsVersionNotOlder(const std::string& recorded, const std::string& offered) {
  const std::string a = Blanks(recorded);
  const std::string b = Blanks(offered);
  const bool short_edition = AnyTagAfterStart(a, kShortEditionTags);
  const Parts pa = Split(a);
  const Parts pb = Split(b);
  // Equal counts as not older. Recorded "5.3D" against offered "5.4D" compares 3 with 4 once the
  // letters are cut off; a recorded first part of "6" against "5" gives false at once.
  if (WToI(pa[0]) < WToI(pb[0])) return true;
  if (pa[0] != pb[0]) return false;
  if (short_edition) return WToI(WithoutLast(pa[1])) <= WToI(WithoutLast(pb[1]));
  return WToI(pa[1]) <= WToI(pb[1]);
}

int32_t MapDataCheckGuidePointItem(const _SETUPINFO& current) {
  const CVelorParser* parser = CVelorParser::GetInstance();
  return parser ? CheckDataItem(current, parser->GuidePointName, parser->GuidePointVersion) : 2;
}

int32_t MapDataCheckFuelPriceItem(const _SETUPINFO& current) {
  const CVelorParser* parser = CVelorParser::GetInstance();
  return parser ? CheckDataItem(current, parser->FuelPriceName, parser->FuelPriceVersion) : 2;
}

int32_t MapDataCheckMonthlyItem(const _SETUPINFO& current) {
  const CVelorParser* parser = CVelorParser::GetInstance();
  if (!parser) return 0;
  if (const _SETUPINFO_DN* item = FindItem(current, parser->MonthlyName)) {
    if (item->Version == parser->MonthlyVersion) return 0;
    // A recorded monthly item newer than the offered one is left alone, so the answer is 0
    // although the texts differ.
    return MapDataIsVersionNotOlder(item->Version, parser->MonthlyVersion) ? 1 : 0;
  }
  // Without a recorded item the run's map version stands in: monthly data older than that map is
  // not proposed.
  return MapDataIsVersionNotOlder(current.MapVer, parser->MonthlyVersion) ? 2 : 0;
}

bool MapDataCheckContentsServices(const _SETUPINFO& current) {
  const CVelorParser* parser = CVelorParser::GetInstance();
  const CAppState* state = CAppState::GetInstance();
  if (!parser || !state) return false;
  const int32_t entry_class = ChosenEntryClass(*state);
  bool differs = false;
  for (const _VBOXLIST& service : parser->VboxList) {
    // Such a service counts only from capacity class 7 up, so its absence from a smaller card's
    // run is no difference.
    if (service.ServiceName.find("CARDLIFT") != std::string::npos && entry_class < 7) continue;
    if (service.PdaCode != current.PDAName) continue;
    const _SETUPINFO_DN* item = FindItem(current, service.ServiceName);
    if (!item || item->Version != service.Version) differs = true;
  }
  return differs;
}

bool MapDataDataItemsDiffer(const _SETUPINFO& current) {
  if (MapDataCheckGuidePointItem(current) != 0) return true;
  if (MapDataCheckMonthlyItem(current) != 0) return true;
  const CAppState* state = CAppState::GetInstance();
  // With an OilType of zero the fuel-price check is skipped, since an item the run never recorded
  // would otherwise count as a difference.
  if (state && WToI(state->chosen_product.OilType) != 0 && MapDataCheckFuelPriceItem(current) != 0) return true;
  return MapDataCheckContentsServices(current);
}

int32_t MapDataCheckFinishedRun(const _SETUPINFO& current, const _SETUPINFO& card) {
  const CAppState* state = CAppState::GetInstance();
  if (!state) return 0;
  const _VERSIONINFO& entry = state->chosen_version;
  if (current.eUpgradeStep != kStepFinished || ChosenEntryClass(*state) != current.MemType ||
      current.PDAName != text::CutUtf16(state->chosen_product.Name, units::k32))  // as the setup records it
    return 0;
  int32_t d = MapDataCompareMapVersions(current.MapVer, entry.MapVer);
  if (d == 0) return 0;
  if (d == 2 || d == 3) return 6;
  if (d == 4) return 7;
  // The same map version.
  if (card.MapVer.empty()) return 7;
  // Reached only with equal map versions, so d is 1 here and can be reused as the mark that the
  // application build alone has changed.
  if (current.VelorVer == entry.AppVer && current.AppBuild != entry.AppBuild) d = 2;
  if (MapDataDataItemsDiffer(current)) return 6;
  return d == 2 ? 6 : 0;
}

int32_t MapDataCheckFinishedRun() {
  const CSetupInfo* setup = GetSetupInfo();
  return setup ? MapDataCheckFinishedRun(setup->current_setup, setup->card_setup) : 0;
}

}  // namespace velor
