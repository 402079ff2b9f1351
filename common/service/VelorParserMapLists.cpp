// Readers of the map lists (file items and links), of the data-server lists
// (fuel prices, monthly data, guide points) and of a data set's map data list.
#include <array>

#include "common/platform/text.h"
#include "common/platform/xml.h"
#include "common/service/MapItems.h"
#include "common/service/AttributeFields.h"
#include "common/service/VelorParser.h"

namespace velor {

using platform::XmlAttribute;
using platform::XmlDocument;
using platform::XmlElement;

namespace {

// The name under which fuel price entries are stored and looked up when ParseMapDataList asks for
// them; it does not come from the caller there.
constexpr std::string_view kFuelPriceSet = "유가정보";

// LinkSetType is what ParseLinkedSets goes by; ParseMapDataList stores the links whatever their
// type.
const std::array<fields::Field<_LINKEDSET>, 4> kLinkFields = {{
    fields::Text("LinkSetType", &_LINKEDSET::LinkSetType, units::k32),
    fields::Text("SetName", &_LINKEDSET::SetName, units::k64),
    fields::Text("VersionPath", &_LINKEDSET::VersionPath, units::k32),
    fields::Text("ParentSet", &_LINKEDSET::ParentSet, units::k32),
}};

// Loads a list without the text fallback and selects its file elements;
// none when the list cannot be loaded.
std::vector<XmlElement> FileElements(XmlDocument& doc, const std::string& url) {
  // A failed load and a list without files look the same to the callers, which treat both as a
  // failure. The document belongs to the caller, so ParseMapDataList can select its links from it
  // afterwards.
  if (!CVelorParser::LoadAnswer(doc, url, {})) return {};
  return doc.SelectNodes("//file");
}

using fields::Read;

// The data-server list kinds: the list, the three texts of the current
// entry, and whether an entry must match the service version too.
struct DataKind {
  // Pointers to members, so one set of functions serves the three kinds: p.*kind.list is that
  // kind's list in the parser p.
  RecordList<_GPINFO> CVelorParser::*list;
  std::string CVelorParser::*name;
  std::string CVelorParser::*sub_name;
  std::string CVelorParser::*version;
  bool match_service_version;
};
// With false, an entry fetched under one service version is found again under any other.
constexpr DataKind kFuelPrice{&CVelorParser::OilList, &CVelorParser::FuelPriceName,
                              &CVelorParser::FuelPriceSubName, &CVelorParser::FuelPriceVersion, false};
// With true, entries of another service version are passed over, and the Load method then fetches
// the list for the version asked for.
constexpr DataKind kMonthly{&CVelorParser::UserPoiList, &CVelorParser::MonthlyName, &CVelorParser::MonthlySubName,
                            &CVelorParser::MonthlyVersion, true};
constexpr DataKind kGuidePoint{&CVelorParser::GpList, &CVelorParser::GuidePointName,
                               &CVelorParser::GuidePointSubName, &CVelorParser::GuidePointVersion, true};

// Makes an entry the current one of its kind. The record must still be whole, so FetchEntries
// calls this before it moves the record into the list.
void SetTexts(CVelorParser& p, const DataKind& kind, const _GPINFO& r) {
  p.*kind.name = r.DisplayName;
  p.*kind.sub_name = r.DisplaySubName;
  p.*kind.version = r.Version;
}

// The parentheses below are needed: without them the call would bind to kind.name, a pointer to
// member, before the parser is applied.
void ClearTexts(CVelorParser& p, const DataKind& kind) {
  (p.*kind.name).clear();
  (p.*kind.sub_name).clear();
  (p.*kind.version).clear();
}

// The first entry of the kind read for the set (and service version).
const _GPINFO* FindEntry(CVelorParser& p, const DataKind& kind, const std::string& service_version,
                         const std::string& set_name) {
  // The entries keep the names cut to their fields: compared in that form,
  // a long set name finds what was fetched for it.
  const std::string set = text::CutUtf16(set_name, units::k32);
  // The service version is cut for the same reason as the set name, to the limit FetchEntries uses
  // when it stores it.
  const std::string version = text::CutUtf16(service_version, units::k32);
  // The result points into the list itself. The Find methods are done with it before anything is
  // added to that list, and new callers should keep to this.
  for (const _GPINFO& r : p.*kind.list) {
    if (r.SetName != set) continue;
    if (kind.match_service_version && r.ServiceVersion != version) continue;
    return &r;
  }
  return nullptr;
}

// Reads the kind's list document into new entries; no item is added here.
bool FetchEntries(CVelorParser& p, const DataKind& kind, const std::string& url,
                  const std::string& service_version, const std::string& set_name) {
  XmlDocument doc;
  const std::vector<XmlElement> files = FileElements(doc, url);
  // Nothing has been changed by then: the kind's list and its current texts stay as they were.
  if (files.empty()) return false;
  // Built on the first call and then reused, as the table is the same for the three kinds.
  static const auto kTable = mapitems::PackageFields<_GPINFO>("DisplaySubName");
  for (const XmlElement& e : files) {
    _GPINFO r;
    // The service version and set name come from the caller and form the key by which FindEntry
    // recognises the entry later. They must be cut here exactly as they are there.
    r.ServiceVersion = text::CutUtf16(service_version, units::k32);
    r.SetName = text::CutUtf16(set_name, units::k32);
    Read(kTable, e, r);
    // Runs for each file, so after a fetch the current texts are those of the last one listed.
    SetTexts(p, kind, r);
    r.UserCheck = 0;
    r.Download = 0;
    r.Default = 1;
    r.SingleSel = 0;
    r.eDownloadStatus = 1;
    (p.*kind.list).push_back(std::move(r));
  }
  return true;
}

// A download item from a data-server entry, selected and fixed.
_MAPDOWNLOADINFO DataItem(const CVelorParser& p, const _GPINFO& r, std::string server_type) {
  _MAPDOWNLOADINFO item;
  item.Size = r.Size;
  mapitems::CopyPackageTexts(r, item);
  // Unlike the dashcam contents, these items hand the parser's DefaultPath to ExtractPathFor.
  item.ExtractPath = mapitems::ExtractPathFor(r.ExtractPath, p.InstallTarget, p.DefaultPath);
  item.ServerType = std::move(server_type);
  mapitems::SetSelectedFixed(item);
  return item;
}

// The first part of a version (before the first dot) and the second (between
// the first and the second dot).
std::pair<std::string, std::string> VersionParts(const std::string& v) {
  // For "12.34.5" the dots are at 2 and 5, which gives "12" and, from position 3 with length 5 - 2
  // - 1 = 2, "34". Without a dot the whole text is the first part and the second is empty.
  const size_t dot = v.find('.');
  if (dot == std::string::npos) return {v, {}};
  const size_t next = v.find('.', dot + 1);
  return {v.substr(0, dot), v.substr(dot + 1, next == std::string::npos ? std::string::npos : next - dot - 1)};
}

}  // namespace

// ---- map lists ----

bool CVelorParser::ReadFileItemAttributes(const std::vector<XmlAttribute>& attrs, _MAPDOWNLOADINFO* item) {
  // The item is dereferenced without a test, so it must not be null. The result is true whatever
  // the attributes hold.
  static const auto kTable = mapitems::ItemFields("ID");
  fields::ReadAttributes(std::span<const fields::Field<_MAPDOWNLOADINFO>>(kTable), attrs, *item);
  return true;
}

bool CVelorParser::ParseMapFileList(const std::string& url, int32_t alternate, int32_t keep) {
  RecordList<_MAPDOWNLOADINFO>& target = alternate ? AltFileItemList : FileItemList;
  // Done before the load: with keep 0 a failed load leaves the target empty, otherwise the new
  // items are added behind the old ones.
  if (keep == 0) target.clear();
  XmlDocument doc;
  const std::vector<XmlElement> files = FileElements(doc, url);
  if (files.empty()) return false;
  for (const XmlElement& e : files) {
    _MAPDOWNLOADINFO item;
    ReadFileItemAttributes(e.Attributes(), &item);
    item.eDownloadStatus = 1;
    item.Download = 0;
    // Items read here get map type 1, those of ParseMapDataList 0. They go straight into the
    // target list and not through AppendToDownloadList.
    item.dwMapType = 1;
    target.push_back(std::move(item));
  }
  return true;
}

// The four strings are written only when a link of their type is found, so the caller should set
// them beforehand. If a type occurs twice the last link wins. The result is true once the document
// is loaded, even without a link.
bool CVelorParser::ParseLinkedSets(std::string& check_set_name, std::string& check_set_path,
                                   std::string& aero_set_name, std::string& aero_set_path, const std::string& name,
                                   const std::string& folder) {
  XmlDocument doc;
  if (!LoadAnswer(doc, mapitems::MapListUrl(folder, name), {})) return false;
  for (const XmlElement& e : doc.SelectNodes("//Link")) {
    _LINKEDSET link;
    Read(kLinkFields, e, link);
    if (link.LinkSetType == "CheckDataSet") {
      check_set_name = link.SetName;
      check_set_path = link.VersionPath;
    } else if (link.LinkSetType == "AeroDataSet") {
      aero_set_name = link.SetName;
      aero_set_path = link.VersionPath;
    }
  }
  return true;
}

// ---- data-server lists ----

bool CVelorParser::FindOilPriceItem(const std::string& set_name, int32_t upgrade_type, int32_t add) {
  // The empty service version has no effect, since the fuel price kind does not compare it.
  const _GPINFO* r = FindEntry(*this, kFuelPrice, {}, set_name);
  if (!r) return false;
  SetTexts(*this, kFuelPrice, *r);
  if (add) AddDataItem(*r, upgrade_type);
  return true;
}

bool CVelorParser::FindMonthlyItem(const std::string& map_version, const std::string& service_version,
                                   const std::string& set_name, int32_t upgrade_type, int32_t add) {
  const _GPINFO* r = FindEntry(*this, kMonthly, service_version, set_name);
  if (!r) return false;
  SetTexts(*this, kMonthly, *r);
  if (add) AddMonthlyItem(map_version, *r, upgrade_type);
  return true;
}

bool CVelorParser::FindGuidePointItem(const std::string& service_version, const std::string& set_name,
                                      int32_t upgrade_type, int32_t add) {
  const _GPINFO* r = FindEntry(*this, kGuidePoint, service_version, set_name);
  if (!r) return false;
  SetTexts(*this, kGuidePoint, *r);
  if (add) AddDataItem(*r, upgrade_type);
  return true;
}

bool CVelorParser::LoadOilPriceList(const std::string& service_version, const std::string& set_name,
                                    int32_t upgrade_type, int32_t add) {
  // An entry already held saves the fetch. Otherwise the fetch fills the list and the current
  // texts but appends no download item, whatever add says.
  if (FindOilPriceItem(set_name, upgrade_type, add)) return true;
  const std::string url = mapitems::DataServerAddress() + "/oil/oil.xml";
  return FetchEntries(*this, kFuelPrice, url, service_version, set_name);
}

bool CVelorParser::LoadMonthlyList(const std::string& map_version, const std::string& service_version,
                                   const std::string& set_name, int32_t upgrade_type, int32_t add) {
  if (FindMonthlyItem(map_version, service_version, set_name, upgrade_type, add)) return true;
  // Monthly lists lie below the list base, one document per set name; fuel prices and guide points
  // come from the data server's address.
  const std::string url = mapitems::ListBase() + "/MONTH/" + mapitems::UrlPath(set_name) + ".xml";
  return FetchEntries(*this, kMonthly, url, service_version, set_name);
}

bool CVelorParser::LoadGuidePointList(const std::string& service_version, const std::string& set_name,
                                      int32_t upgrade_type, int32_t add) {
  if (FindGuidePointItem(service_version, set_name, upgrade_type, add)) return true;
  const std::string url = mapitems::DataServerAddress() + "/" + mapitems::UrlPath(set_name) + ".xml";
  return FetchEntries(*this, kGuidePoint, url, service_version, set_name);
}

void CVelorParser::AddDataItem(const _GPINFO& record, int32_t upgrade_type) {
  mapitems::AppendToDownloadList(*this, DataItem(*this, record, "8"), upgrade_type);
}

void CVelorParser::AddMonthlyItem(const std::string& map_version, const _GPINFO& record, int32_t upgrade_type) {
  // Data that does not fit is silently left out. FindMonthlyItem still reports success then, and
  // the current monthly texts already name the entry.
  if (!MonthlyDataFitsMap(map_version, record.Version)) return;
  mapitems::AppendToDownloadList(*this, DataItem(*this, record, ""), upgrade_type);
}

// Compares the first two parts of the versions and lets the data through when the map is not
// newer. Blanks may arrive as %20 and are restored first, so both texts are compared in the same
// form.
bool CVelorParser::MonthlyDataFitsMap(const std::string& map_version_in, const std::string& data_version_in) {
  const std::string map_version = text::ReplaceAll(map_version_in, "%20", " ");
  const std::string data_version = text::ReplaceAll(data_version_in, "%20", " ");
  bool suffix = false;
  for (std::string_view s : {"SE", "se", "3D", "3d"}) {
    // The search starts at position 1, so a mark at the very beginning does not count: "10.12SE"
    // has a suffix, "SE10.12" has none.
    const size_t at = map_version.find(s, 1);
    if (at != std::string::npos) suffix = true;
  }
  auto [map_first, map_second] = VersionParts(map_version);
  auto [data_first, data_second] = VersionParts(data_version);
  // A lower first part of the map settles it: map 9.8 takes data 10.1. After that the first parts
  // must be equal as text, so map 11.0 refuses data 10.9.
  if (text::WToI(map_first) < text::WToI(data_first)) return true;
  if (map_first != data_first) return false;
  // With a suffix the last character of both second parts is ignored. Map "10.127.SE" and data
  // "10.125" compare as 12 and 12 and fit, while map "10.127" is refused. The tests for empty are
  // needed because pop_back on an empty string is undefined.
  if (suffix) {
    if (!map_second.empty()) map_second.pop_back();
    if (!data_second.empty()) data_second.pop_back();
  }
  return text::WToI(map_second) <= text::WToI(data_second);
}

// ---- map data list ----

bool CVelorParser::ParseMapDataList(const std::string& map_version, const std::string& data_set,
                                    const std::string& gp_set, const std::string& monthly_set,
                                    const std::string& service_version, int32_t oil_flag, int32_t upgrade_type) {
  ClearDownloadList();
  XmlDocument doc;
  const std::vector<XmlElement> files = FileElements(doc, mapitems::MapListUrl(service_version, data_set));
  // A failure leaves the download list empty, but the links and the current data texts keep their
  // former values.
  if (files.empty()) return false;
  static const auto kTable = mapitems::ItemFields("DisplaySubName");
  for (const XmlElement& e : files) {
    _MAPDOWNLOADINFO item;
    Read(kTable, e, item);
    item.eDownloadStatus = 1;
    item.Download = 0;
    item.dwMapType = 0;
    mapitems::AppendToDownloadList(*this, std::move(item), upgrade_type);
  }
  const std::vector<XmlElement> links = doc.SelectNodes("//Link");
  // The old links are dropped only when the document brings new ones; without any, LinkedSetList
  // stays as it was.
  if (!links.empty()) {
    ClearLinkedSetList();
    for (const XmlElement& e : links) Read(kLinkFields, e, LinkedSetList.emplace_back());
  }

  // Data items come after the map files in the download list, in the order guide points, monthly
  // data, fuel prices. A kind that is not wanted has its texts cleared, so none remain from an
  // earlier data set. The results are ignored: a data list that cannot be loaded does not fail the
  // map list.
  if (!gp_set.empty())
    LoadGuidePointList(service_version, gp_set, upgrade_type, 1);
  else
    ClearTexts(*this, kGuidePoint);
  if (!monthly_set.empty())
    LoadMonthlyList(map_version, service_version, monthly_set, upgrade_type, 1);
  else
    ClearTexts(*this, kMonthly);
  if (oil_flag != 0)
    LoadOilPriceList(service_version, std::string(kFuelPriceSet), upgrade_type, 1);
  else
    ClearTexts(*this, kFuelPrice);
  return true;
}

}  // namespace velor
