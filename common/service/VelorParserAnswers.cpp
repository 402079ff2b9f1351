// Readers of the web service's answers: member device list, version list,
// integration list, data set and firmware.
#include <array>

#include "common/platform/text.h"
#include "common/platform/xml.h"
#include "common/service/FileDownloader.h"
#include "common/service/AttributeFields.h"
#include "common/service/ServerTable.h"
#include "common/service/VelorParser.h"

namespace velor {

using platform::XmlDocument;
using platform::XmlElement;
using fields::Conv;
using fields::Flag;
using fields::NotZero;
using fields::Number;
using fields::Read;
using fields::Text;

namespace {

// Each table pairs an attribute name with the member that receives it, and Read walks the table
// for one element. ProductCode goes through kUpper, so "ab12" is stored as "AB12" and later
// comparisons can rely on capitals. TerminalName goes through kUrlDecoded, which undoes "%hh" and
// "+" on the CP949 form of the text and turns the result back into UTF-8.
constexpr std::array kNaviFields = {
    Text("Name", &_NAVILIST::Name),
    Text("Code", &_NAVILIST::Code),
    Text("MemoryType", &_NAVILIST::MemoryType),
    Text("FirmwareType", &_NAVILIST::FirmwareType),
    Text("FormatType", &_NAVILIST::FormatType),
    Text("ServerType", &_NAVILIST::ServerType),
    Text("PhotoType", &_NAVILIST::PhotoType),
    Text("RallyType", &_NAVILIST::RallyType),
    Text("ManualType", &_NAVILIST::ManualType),
    Text("OilType", &_NAVILIST::OilType),
    Text("TPUType", &_NAVILIST::TPUType),
    Text("AppType", &_NAVILIST::AppType),
    Text("LostType", &_NAVILIST::LostType),
    Text("ProductCode", &_NAVILIST::ProductCode, 0, Conv::kUpper),
    Text("RegDate", &_NAVILIST::RegDate),
    Text("RecentDownload", &_NAVILIST::RecentDownload),
    Text("DefaultPath", &_NAVILIST::DefaultPath),
    Text("VolumeLabel", &_NAVILIST::VolumeLabel),
    Number("TSType", &_NAVILIST::TSType),
    Number("AEROType", &_NAVILIST::AEROType),
    Text("EndService", &_NAVILIST::EndService),
    Text("TerminalName", &_NAVILIST::TerminalName, 0, Conv::kUrlDecoded),
};

constexpr std::array kInfoMsgFields = {
    Text("Name", &_INFOMSG::Name),
    Text("Msg", &_INFOMSG::Msg),
};

// Memory stays text here so that MemorySizeReadable can judge its digits before anything reads it
// as a number. RecentData is a number because ReadVersionList picks the current entry by it.
constexpr std::array kVersionFields = {
    Number("RecentData", &_VERSIONINFO::RecentData),
    Text("ServiceVersion", &_VERSIONINFO::ServiceVersion),
    Text("MapVer", &_VERSIONINFO::MapVer),
    Text("DataSet", &_VERSIONINFO::DataSet),
    Text("AppSet", &_VERSIONINFO::AppSet),
    Text("GPSet", &_VERSIONINFO::GPSet),
    Text("UserPoiSet", &_VERSIONINFO::UserPoiSet),
    Text("Memory", &_VERSIONINFO::Memory),
    Text("AppVer", &_VERSIONINFO::AppVer),
    Text("AppBuild", &_VERSIONINFO::AppBuild),
    Text("InstallPath", &_VERSIONINFO::InstallPath),
    Text("ServiceDate", &_VERSIONINFO::ServiceDate),
    Text("ChargeSet", &_VERSIONINFO::ChargeSet),
    Text("RMsg", &_VERSIONINFO::RMsg),
};

constexpr std::array kRecentFields = {
    Number("RecentCode", &_RECENTINFO::RecentCode),
    Text("RecentTitle", &_RECENTINFO::RecentTitle),
};

constexpr std::array kScrollNewsFields = {
    Text("Name", &_SCROLLNEWSLIST::Name),
    Text("Flag", &_SCROLLNEWSLIST::Flag),
};

constexpr std::array kPdaImageFields = {
    Text("PDAType", &_PDAIMAGEINFO::PDAType),
    Text("OEMType", &_PDAIMAGEINFO::OEMType),
    Number("HaveImage", &_PDAIMAGEINFO::HaveImage),
};

constexpr std::array kTopNewsFields = {
    Text("Num", &_TOPNEWSLIST::Num),
    Text("URL", &_TOPNEWSLIST::URL),
    Text("InfoStr", &_TOPNEWSLIST::InfoStr),
    Text("Date", &_TOPNEWSLIST::Date),
};

constexpr std::array kDataSetFields = {
    Text("InstallPath", &_DATASETINFO::InstallPath),
    Text("UserPoiSet", &_DATASETINFO::UserPoiSet),
    Text("GPSet", &_DATASETINFO::GPSet),
    Text("AppBuild", &_DATASETINFO::AppBuild),
    Text("AppVer", &_DATASETINFO::AppVer),
    Text("MapVer", &_DATASETINFO::MapVer),
    Text("AppSet", &_DATASETINFO::AppSet),
    Text("DataSet", &_DATASETINFO::DataSet),
    Text("Memory", &_DATASETINFO::Memory),
    Text("ServiceVersion", &_DATASETINFO::ServiceVersion),
};

// The two flag kinds differ. NotZero gives 0 for exactly "0" and 1 for other text, while Flag
// gives 1 for exactly "Y" and 0 for other text, "y" included. Swapping them changes the result for
// the same answer.
constexpr std::array kFirmwareFields = {
    Text("pdatype", &_FIRMWARESET::pdatype),
    Text("path", &_FIRMWARESET::path),
    Text("subject", &_FIRMWARESET::subject),
    Number("OSSwitch", &_FIRMWARESET::OSSwitch),
    Text("Version", &_FIRMWARESET::Version),
    NotZero("yn", &_FIRMWARESET::yn),
    Flag("fileNameChangeTarget", &_FIRMWARESET::fileNameChangeTarget),
    Flag("Compress", &_FIRMWARESET::Compress),
};

// One record per selected element, appended to the list.
template <class R, class Table>
void ReadList(const XmlDocument& doc, std::string_view xpath, const Table& table,
              RecordList<R>& list) {
  // A fresh record per element keeps values of one element from showing up in the next. The list
  // is not emptied here, so the callers clear it before the load.
  for (const XmlElement& e : doc.SelectNodes(xpath)) {
    R record;
    Read(table, e, record);
    list.push_back(std::move(record));
  }
}

}  // namespace

// ---- member device list ----

bool CVelorParser::ParseProductTable(const XmlElement& navi, _NAVILIST& record) {
  Read(kNaviFields, navi, record);
  return true;
}

bool CVelorParser::ParseUserNaviList(const std::string& url, int /*com_ready*/,
                                     const std::filesystem::path& temp_path) {
  // Only the messages are emptied. NaviList keeps its records and the new devices go behind them,
  // so a caller that wants just this answer's devices calls ClearNaviList first. After a failed
  // load UserType still holds its earlier value, but GetInfoMessage finds nothing.
  ClearInfoMsgList();
  XmlDocument doc;
  if (!LoadAnswer(doc, url, temp_path)) return false;
  ReadUserNaviList(doc);
  return true;
}

void CVelorParser::ReadUserNaviList(const XmlDocument& doc) {
  for (const XmlElement& e : doc.SelectNodes("//Navi")) {
    _NAVILIST record;
    // Set before the read because 0 is a real target type: -1 marks a device whose element names
    // none.
    record.TSType = -1;
    ParseProductTable(e, record);
    // The comparison is exact, so a device named "AutoPC" would be kept.
    if (record.Name != "AUTOPC") NaviList.push_back(std::move(record));
  }
  // With several Type attributes the last one wins; with none, UserType keeps what an earlier read
  // left.
  for (const XmlElement& e : doc.SelectNodes("//UserType")) {
    for (const platform::XmlAttribute& a : e.Attributes()) {
      if (a.name == "Type") UserType = a.value;
    }
  }
  ReadList(doc, "//InfoMsg", kInfoMsgFields, InfoMsgList);
}

// Works on what ReadUserNaviList stored: the message whose Name equals UserType exactly, and the
// first one when several do.
int CVelorParser::GetInfoMessage(std::string& msg) const {
  for (const _INFOMSG& m : InfoMsgList) {
    if (m.Name == UserType) {
      msg = m.Msg;
      return 1;
    }
  }
  return 0;
}

// ---- version list ----

bool CVelorParser::ParseVersionList(const std::string& url, const std::filesystem::path& temp_path) {
  // Both lists are emptied before the load, so a failure cannot leave old versions beside it. The
  // Recent... members are not reset and keep their earlier values.
  ClearVersionList();
  ClearRecentList();
  XmlDocument doc;
  if (!LoadAnswer(doc, url, temp_path)) return false;
  return ReadVersionList(doc);
}

// Only an oversized number is refused. "32768MB" is read as 32768 and passes, 134217728
// (kMaxMemoryMB) still passes and 134217729 does not. Text without leading digits, such as "" or
// "-5", passes too.
bool MemorySizeReadable(std::string_view memory) {
  // The leading digits, as the size is read (blanks before them; a unit or
  // other text after them is not part of the number).
  size_t at = 0;
  while (at < memory.size() && (memory[at] == ' ' || memory[at] == '\t')) ++at;
  size_t end = at;
  while (end < memory.size() && memory[end] >= '0' && memory[end] <= '9') ++end;
  if (end == at) return true;  // no size given: read as 0, as before
  // The optional must be tested before its value is used: a run of digits too long for 64 bits
  // yields no number and counts as unreadable.
  const std::optional<uint64_t> mb = text::ParseUInt64(memory.substr(at, end - at));
  return mb && *mb <= kMaxMemoryMB;
}

bool CVelorParser::ReadVersionList(const XmlDocument& doc) {
  bool have_current = false;
  const auto versions = doc.SelectNodes("//Version");
  // A memory size that no card can have is a broken answer, not a size to
  // offer or compare (the sizes are read as numbers of MB that fit a card).
  for (const XmlElement& e : versions) {
    // This pass only checks. Storing waits for the second pass, so a bad entry at the end cannot
    // leave half a list or changed Recent... members behind.
    _VERSIONINFO record;
    Read(kVersionFields, e, record);
    if (!MemorySizeReadable(record.Memory)) return false;
  }
  for (const XmlElement& e : versions) {
    _VERSIONINFO record;
    Read(kVersionFields, e, record);
    // An entry with RecentData 2 beats those with 1, wherever it stands. For 1, 2, 1 the first
    // entry is taken, the second replaces it, and the third is ignored because have_current is
    // set. Among equals the later one wins.
    if (record.RecentData == 2 || (record.RecentData == 1 && !have_current)) {
      if (record.RecentData == 2) have_current = true;
      RecentInstallPath = record.InstallPath;
      RecentMapVer = record.MapVer;
      RecentAppVer = record.AppVer;
      RecentAppBuild = record.AppBuild;
    }
    // The record is moved from here, so the copies into the Recent... members have to come before.
    VersionList.push_back(std::move(record));
  }
  ReadList(doc, "//RecentInfo", kRecentFields, RecentList);
  return true;
}

void CVelorParser::GetRecentTitle(int32_t code, std::string& title) const {
  for (const _RECENTINFO& r : RecentList) {
    if (r.RecentCode == code) {
      title = r.RecentTitle;
      return;
    }
  }
}

// ---- integration list ----

bool CVelorParser::LoadIntegrationList() {
  ClearScrollNewsList();
  ClearPdaImageList();
  // Set before the load, so a failed read shows as -1 and not as the speed of an earlier one.
  CheckSpeed = -1;
  ClearTopNewsList();
  XmlDocument doc;
  const std::string url = ServerTable::Current().WebHost() + "/_Menu/Datadeck/Info/Intergration_XmlList.xml";
  if (!LoadAnswer(doc, url, {})) return false;
  ReadIntegrationList(doc);
  return true;
}

void CVelorParser::ReadIntegrationList(const XmlDocument& doc) {
  for (const XmlElement& e : doc.SelectNodes("//SNews")) {
    _SCROLLNEWSLIST record;
    Read(kScrollNewsFields, e, record);
    // The element's own text is stored besides its attributes, which ReadList does not do; hence
    // the written-out loop.
    record.Text = e.Text();
    ScrollNewsList.push_back(std::move(record));
  }
  for (const XmlElement& e : doc.SelectNodes("//Navi")) {
    _PDAIMAGEINFO record;
    Read(kPdaImageFields, e, record);
    record.Text = e.Text();
    PdaImageList.push_back(std::move(record));
  }
  ReadList(doc, "//News", kTopNewsFields, TopNewsList);
  // The last element wins. Text that is not a number gives 0, which differs from the -1 left when
  // there is no such element.
  for (const XmlElement& e : doc.SelectNodes("//CheckSpeed")) CheckSpeed = text::WToI(e.Text());
}

// ---- data-set answer ----

bool CVelorParser::GetDataSet(_DATASETINFO* info, const std::string& type,
                              const std::string& map_ver, const std::string& model_code) {
  if (!info) return false;
  const std::string page = ServerTable::Current().WebHost() + "/_Menu/Datadeck/Note/GetDataSet.asp";
  // Each value passes through QueryValue, since a raw '&' or blank inside one would break up the
  // query.
  const std::string url = text::Format("%s?Type=%s&MapVer=%s&ModelCode=%s", page.c_str(),
                                       QueryValue(type).c_str(), QueryValue(map_ver).c_str(),
                                       QueryValue(model_code).c_str());
  XmlDocument doc;
  if (!LoadAnswer(doc, url, {})) return false;
  return ReadDataSet(doc, *info);
}

bool CVelorParser::ReadDataSet(const XmlDocument& doc, _DATASETINFO& info) {
  const std::vector<XmlElement> versions = doc.SelectNodes("//Version");
  // Tested before the first write, which is what keeps the caller's record untouched on failure.
  if (versions.empty()) return false;
  // All elements are read into the same record, unlike in ReadList. If the first carries MapVer
  // "1" and AppVer "2" and the second only MapVer "3", the record ends with MapVer "3" and AppVer
  // "2".
  for (const XmlElement& e : versions) Read(kDataSetFields, e, info);
  return true;
}

// ---- firmware answer ----

bool CVelorParser::ParseFirmwareInfo(const std::string& url, const std::filesystem::path& temp_path) {
  ClearFirmwareList();
  XmlDocument doc;
  if (!LoadAnswer(doc, url, temp_path)) return false;
  ReadFirmwareInfo(doc);
  return true;
}

// Appends only; ParseFirmwareInfo does the emptying, so calling this twice on one document doubles
// the records.
void CVelorParser::ReadFirmwareInfo(const XmlDocument& doc) {
  ReadList(doc, "//Version", kFirmwareFields, FirmwareList);
}

}  // namespace velor
