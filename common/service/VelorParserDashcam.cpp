// Readers of the dashcam contents answer, the dashcam application answer,
// the check-file lists and the application list, and the download items they
// add.
#include <array>

#include "common/platform/text.h"
#include "common/platform/xml.h"
#include "common/service/FileDownloader.h"
#include "common/service/MapItems.h"
#include "common/service/AttributeFields.h"
#include "common/service/ServerTable.h"
#include "common/service/VelorParser.h"

namespace velor {

using platform::XmlAttribute;
using platform::XmlDocument;
using platform::XmlElement;
using fields::Flag;
using fields::Text;

namespace {

// Starts with a slash because it is appended directly to the web host from ServerTable.
constexpr std::string_view kContentsPage = "/_Menu/Datadeck/Note/GetContentsDownInfo.asp";
constexpr std::string_view kCardLiftName = "CARDLIFT";
// Lowest MemoryClass with which a CARDLIFT content is added: 6 is refused, 7 passes.
constexpr int32_t kCardLiftMemoryClass = 7;

// A row ties an attribute name to a member and to the limit of its text. The count in the array
// type has to follow the rows: one row more than the count does not compile.
const std::array<fields::Field<_VBOXLIST>, 3> kServiceFields = {{
    Text("ServiceName", &_VBOXLIST::ServiceName, units::k32),
    Text("Version", &_VBOXLIST::Version, units::k32),
    Text("PdaCode", &_VBOXLIST::PdaCode, units::k16),
}};

// DisplayName has the same limit as ServiceName in the service table, because AddContentsItems
// compares the two for equality. With different limits a long name could be cut to two forms and
// find no match.
const std::array<fields::Field<_VBOXCONTENTSLIST>, 11> kContentsFields = {{
    Text("DisplayName", &_VBOXCONTENTSLIST::DisplayName, units::k32),
    Text("DisplaySubName", &_VBOXCONTENTSLIST::DisplaySubName, units::k32),
    Text("Version", &_VBOXCONTENTSLIST::Version, units::k32),
    Text("FileName", &_VBOXCONTENTSLIST::FileName, units::k64),
    Text("VersionPath", &_VBOXCONTENTSLIST::VersionPath, units::k64),
    Text("FilePath", &_VBOXCONTENTSLIST::FilePath, units::k64),
    Text("FileSize", &_VBOXCONTENTSLIST::FileSize, units::k128),
    Text("ExtractPath", &_VBOXCONTENTSLIST::ExtractPath, units::k64),
    Text("InstallSize", &_VBOXCONTENTSLIST::InstallSize, units::k128),
    Text("ServerType", &_VBOXCONTENTSLIST::ServerType, units::k2),
    Text("AppType", &_VBOXCONTENTSLIST::AppType, 8),
}};

// FileName and ExtractPath have limits of their own here; AddDashcamAppItem cuts them again to
// units::k64 for the download item.
const std::array<fields::Field<_BLACKBOXAPPINFO>, 7> kDashcamAppFields = {{
    Text("FileName", &_BLACKBOXAPPINFO::FileName, 256),
    Text("DownloadURL", &_BLACKBOXAPPINFO::DownloadURL, units::k512),
    Text("Version", &_BLACKBOXAPPINFO::Version, units::k32),
    Text("BlackBoxName", &_BLACKBOXAPPINFO::BlackBoxName, units::k32),
    Text("BlackBoxModelCode", &_BLACKBOXAPPINFO::BlackBoxModelCode, units::k16),
    Text("FileSize", &_BLACKBOXAPPINFO::FileSize, units::k32),
    Text("ExtractPath", &_BLACKBOXAPPINFO::ExtractPath, 256),
}};

// Mapversion has no row, as it goes to the caller's map_version and not to the record;
// ReadCheckFileAttributes picks it out before it turns to this table.
const std::array<fields::Field<_CHECKFILEINFO>, 4> kCheckFileFields = {{
    Text("FileName", &_CHECKFILEINFO::FileName, units::k260),
    Text("ExtractPath", &_CHECKFILEINFO::ExtractPath, units::k260),
    Text("DisplayName", &_CHECKFILEINFO::DisplayName, units::k32),
    fields::Number("InstallSize", &_CHECKFILEINFO::InstallSize),
}};

// The sizes stay text in the record; ParseAppList converts them just for the totals.
const std::array<fields::Field<_APPDOWNLOADINFO>, 11> kAppFields = {{
    Text("DisplayName", &_APPDOWNLOADINFO::DisplayName, units::k32),
    Text("AppType", &_APPDOWNLOADINFO::AppType, units::k32),
    Text("Version", &_APPDOWNLOADINFO::Version, units::k32),
    Text("Build", &_APPDOWNLOADINFO::Build, units::k32),
    Text("VersionPath", &_APPDOWNLOADINFO::VersionPath, units::k64),
    Text("FileName", &_APPDOWNLOADINFO::FileName, units::k64),
    Text("FilePath", &_APPDOWNLOADINFO::FilePath, units::k64),
    Text("FileSize", &_APPDOWNLOADINFO::FileSize, units::k128),
    Text("ExtractPath", &_APPDOWNLOADINFO::ExtractPath, units::k64),
    Text("InstallSize", &_APPDOWNLOADINFO::InstallSize, units::k128),
    Flag("UserCheck", &_APPDOWNLOADINFO::UserCheck),
}};

using fields::Read;

// A selected, fixed item: it counts in SelectedCount and its sizes in the
// totals.
void AppendFixedItem(CVelorParser& p, _MAPDOWNLOADINFO item) {
  mapitems::SetSelectedFixed(item);
  // The 1 stands where the map readers hand on their caller's upgrade_type.
  mapitems::AppendToDownloadList(p, std::move(item), 1);
}

}  // namespace

// ---- dashcam contents ----

bool CVelorParser::GetContentsDownInfo(const std::string& service_pda_code, int32_t add_items,
                                       const std::string& user_id, const std::string& type,
                                       const std::string& product_code, const std::string& client_code,
                                       const std::filesystem::path& temp_path) {
  // Both lists are emptied before the request, so a failed load leaves no services or contents of
  // an earlier answer behind.
  ClearVboxList();
  ClearVboxContentsList();
  // Every value percent-encoded, so that none can add a field.
  const std::string url = text::Format("%s%s?Type=%s&UserID=%s&ProductCode=%s&ClientCD=%s",
                                       ServerTable::Current().WebHost().c_str(), std::string(kContentsPage).c_str(),
                                       QueryValue(type).c_str(), QueryValue(user_id).c_str(),
                                       QueryValue(product_code).c_str(), QueryValue(client_code).c_str());
  XmlDocument doc;
  if (!LoadAnswer(doc, url, temp_path)) return false;
  for (const XmlElement& e : doc.SelectNodes("//Service")) Read(kServiceFields, e, VboxList.emplace_back());
  for (const XmlElement& e : doc.SelectNodes("//file")) {
    _VBOXCONTENTSLIST& r = VboxContentsList.emplace_back();
    Read(kContentsFields, e, r);
    // The bar goes in only when something is already there. Two files give, for example,
    // Map+Full+1.2|Voice+Basic+2.0.
    if (!ContentsSummary.empty()) ContentsSummary += "|";
    ContentsSummary += r.DisplayName + "+" + r.DisplaySubName + "+" + r.Version;
  }
  // Has to follow both loops, since the join needs the complete lists. Its result is not looked
  // at: an answer without a matching service still counts as read.
  if (add_items) AddContentsItems(service_pda_code);
  return true;
}

// Joins the two lists in two steps: the code picks the services, and a service's name picks the
// contents with an equal DisplayName. Services may share a code, and a content is handed on once
// for each picked service that names it. The result is true even when nothing matched.
bool CVelorParser::AddContentsItems(const std::string& service_pda_code) {
  for (const _VBOXLIST& service : VboxList) {
    if (service.PdaCode != service_pda_code) continue;
    for (const _VBOXCONTENTSLIST& r : VboxContentsList)
      if (r.DisplayName == service.ServiceName) AddContentsItem(r);
  }
  return true;
}

void CVelorParser::AddContentsItem(const _VBOXCONTENTSLIST& r) {
  // A partial match is enough: a DisplayName that merely contains CARDLIFT, in capitals, is left
  // out while MemoryClass is below 7.
  if (r.DisplayName.find(kCardLiftName) != std::string::npos && MemoryClass < kCardLiftMemoryClass) return;
  const int32_t app_type = text::WToI(r.AppType);
  // AppType is the lowest CardClass that gets the content, and 0 sets no limit. With AppType 3,
  // class 2 is left out and class 3 is added. The comparison is unsigned, so a CardClass of -1
  // becomes 4294967295 and passes any limit.
  if (app_type != 0 && static_cast<uint32_t>(CardClass) < static_cast<uint32_t>(app_type)) return;
  _MAPDOWNLOADINFO item;
  item.Size = 1;
  mapitems::CopyPackageTexts(r, item);
  item.ServerType = r.ServerType;
  // Contents go below the application folder; no device default applies.
  item.ExtractPath = mapitems::ExtractPathFor(r.ExtractPath, InstallTarget, {});
  AppendFixedItem(*this, std::move(item));
}

// ---- dashcam application ----

bool CVelorParser::ParseDashcamAppList(const std::string& url, const std::filesystem::path& temp_path) {
  ClearBlackBoxAppList();
  XmlDocument doc;
  if (!LoadAnswer(doc, url, temp_path)) return false;
  for (const XmlElement& e : doc.SelectNodes("//VBOXAPP")) {
    _BLACKBOXAPPINFO app;
    Read(kDashcamAppFields, e, app);
    // The first entry of a model code stays and later ones are dropped: codes A, B, A leave A and
    // B. Entries without a code equal one another in this test, so just the first of them is kept.
    bool known = false;
    for (const _BLACKBOXAPPINFO& other : BlackBoxAppList) known = known || other.BlackBoxModelCode == app.BlackBoxModelCode;
    if (!known) BlackBoxAppList.push_back(std::move(app));
  }
  return true;
}

void CVelorParser::AddDashcamAppItem(const _BLACKBOXAPPINFO& app) {
  _MAPDOWNLOADINFO item;
  item.Size = 1;
  item.DisplayName = text::CutUtf16(app.BlackBoxName, units::k32);
  item.DisplaySubName = kDashcamAppSubName;
  item.Version = text::CutUtf16(app.Version, units::k32);
  item.FileName = text::CutUtf16(app.FileName, units::k64);
  // The whole download address: the item's field is as wide as the answer's.
  item.FilePath = text::CutUtf16(app.DownloadURL, units::kItemFilePath);
  item.FileSize = text::CutUtf16(app.FileSize, units::k128);
  // The path goes in as the answer gave it, cut but not passed through ExtractPathFor as the
  // contents' paths are.
  item.ExtractPath = text::CutUtf16(app.ExtractPath, units::k64);
  // The application record carries no install size, so the file size stands in for it; FileSize
  // must be set before this line.
  item.InstallSize = item.FileSize;
  item.ServerType = "4";
  AppendFixedItem(*this, std::move(item));
}

// ---- check files ----

bool CVelorParser::ReadCheckFileAttributes(const std::vector<XmlAttribute>& attrs, _CHECKFILEINFO& record,
                                           std::string& map_version) {
  for (const XmlAttribute& a : attrs) {
    // Mapversion is written straight to the caller's string: with several files the last one that
    // carries it wins, and if none does the string keeps its former value.
    if (a.name == "Mapversion")
      map_version = a.value;
    else
      fields::StoreByName(std::span<const fields::Field<_CHECKFILEINFO>>(kCheckFileFields), record, a.name,
                          a.value);
  }
  return true;
}

bool CVelorParser::ParseCheckFileList(const std::string& url, std::string& map_version) {
  // The list is cleared here because FetchCheckFileList only appends; whoever passes that method
  // another list decides what it holds beforehand.
  ClearCheckFileList();
  return FetchCheckFileList(url, CheckFileList, map_version);
}

bool CVelorParser::FetchCheckFileList(const std::string& url, RecordList<_CHECKFILEINFO>& out,
                                      std::string& map_version) {
  XmlDocument doc;
  if (!LoadAnswer(doc, url, {})) return false;
  // An answer without file elements is a success that adds nothing, unlike in ParseAppList.
  for (const XmlElement& e : doc.SelectNodes("//file"))
    ReadCheckFileAttributes(e.Attributes(), out.emplace_back(), map_version);
  return true;
}

// ---- application list ----

bool CVelorParser::ParseAppList(const std::string& url) {
  ClearAppDownloadList();
  XmlDocument doc;
  if (!LoadAnswer(doc, url, {})) return false;
  const std::vector<XmlElement> files = doc.SelectNodes("//file");
  // An answer that loads but lists no file is reported as a failure.
  if (files.empty()) return false;
  for (const XmlElement& e : files) {
    _APPDOWNLOADINFO r;
    Read(kAppFields, e, r);
    // Both totals grow by every listed file, whatever its UserCheck says.
    DownloadTotal += fields::SizeFromText(r.FileSize);
    InstallTotal += fields::SizeFromText(r.InstallSize);
    r.eDownloadStatus = 1;
    r.Download = 0;
    r.Default = 0;
    AppDownloadList.push_back(std::move(r));
  }
  return true;
}

}  // namespace velor
