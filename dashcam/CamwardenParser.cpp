/*
 * Builds the web API's addresses and reads its XML answers into the parser's record lists. Each
 * answer with its own layout has a Parse method that loads the document from an address and a Read
 * method that works on a loaded document. The field tables tie XML names to record members, so the
 * reading loops stay the same for each record type. Device lists go through the shared
 * CVelorParser loader instead.
 */
#include "dashcam/CamwardenParser.h"

#include <algorithm>
#include <array>

#include "common/platform/text.h"
#include "common/platform/xml.h"
#include "common/service/AttributeFields.h"
#include "common/service/FileDownloader.h"
#include "common/service/ServerTable.h"

namespace velor::camwarden {

using platform::XmlDocument;
using platform::XmlElement;
using fields::Text;

namespace {

constexpr size_t kField = units::k260;  // 259 characters and the terminator

// Rows are matched by element name, so their order is free. The array size in the type has to
// follow the number of rows; a surplus row does not compile.
const std::array<fields::Field<_BLACKBOXINFO>, 15> kInfoFields = {{
    Text("FirmwareDownloadDate", &_BLACKBOXINFO::FirmwareDownloadDate, kField),
    Text("FirmwareDownloadURL", &_BLACKBOXINFO::FirmwareDownloadURL, kField),
    Text("FirmwareFileDate", &_BLACKBOXINFO::FirmwareFileDate, kField),
    Text("FirmwareFileName", &_BLACKBOXINFO::FirmwareFileName, kField),
    Text("FirmwareFileSize", &_BLACKBOXINFO::FirmwareFileSize, kField),
    Text("FirmwareVersion", &_BLACKBOXINFO::FirmwareVersion, kField),
    Text("PCViewerDownloadDate", &_BLACKBOXINFO::PCViewerDownloadDate, kField),
    Text("PCViewerDownloadURL", &_BLACKBOXINFO::PCViewerDownloadURL, kField),
    Text("PCViewerFileDate", &_BLACKBOXINFO::PCViewerFileDate, kField),
    Text("PCViewerFileName", &_BLACKBOXINFO::PCViewerFileName, kField),
    Text("PCViewerFileSize", &_BLACKBOXINFO::PCViewerFileSize, kField),
    Text("PCViewerVersion", &_BLACKBOXINFO::PCViewerVersion, kField),
    Text("SafeRoadApplyState", &_BLACKBOXINFO::SafeRoadApplyState, kField),
    Text("SafeRoadFileURL", &_BLACKBOXINFO::SafeRoadFileURL, kField),
    Text("SafeRoadXMLFileURL", &_BLACKBOXINFO::SafeRoadXMLFileURL, kField),
}};

const std::array<fields::Field<_CONTENTINFO>, 4> kContentFields = {{
    Text("DownLoadURL", &_CONTENTINFO::DownLoadURL, kField),
    Text("FileName", &_CONTENTINFO::FileName, kField),
    Text("FileSize", &_CONTENTINFO::FileSize, kField),
    Text("FileVersion", &_CONTENTINFO::FileVersion, kField),
}};

// Unlike the two tables above, this one is matched against attributes, not child elements.
const std::array<fields::Field<_GPINFO>, 7> kFileFields = {{
    Text("DisplayName", &_GPINFO::DisplayName, kField),
    Text("DisplaySubName", &_GPINFO::DisplaySubName, kField),
    Text("Version", &_GPINFO::Version, kField),
    Text("FileName", &_GPINFO::FileName, kField),
    Text("FilePath", &_GPINFO::FilePath, kField),
    Text("FileSize", &_GPINFO::FileSize, kField),
    Text("InstallSize", &_GPINFO::InstallSize, kField),
}};

// Fills r from the element's child elements; a name seen twice: the later wins.
template <class R, size_t N>
void ReadChildren(const std::array<fields::Field<R>, N>& table, const XmlElement& e, R& r) {
  for (const XmlElement& child : e.Children())
    fields::StoreByName(std::span<const fields::Field<R>>(table), r, child.Name(), child.Text());
}

}  // namespace

std::unique_ptr<CCamwardenParser> CCamwardenParser::instance_;

CCamwardenParser* CCamwardenParser::GetInstance() {
  if (!instance_) instance_.reset(new CCamwardenParser());
  return instance_.get();
}

void CCamwardenParser::ReleaseInstance() { instance_.reset(); }

CCamwardenParser::~CCamwardenParser() = default;

// The two texts are joined without a separator, so one of them has to bring the slash.
std::string CCamwardenParser::ApiAddress(const char* path) { return ServerTable::Current().DashcamApi() + path; }

std::string CCamwardenParser::DeviceInfoUrl(const std::string& user_id) {
  return text::Format("%s?UserID=%s", ApiAddress(kDeviceInfoPath).c_str(), QueryValue(user_id).c_str());
}

std::string CCamwardenParser::DownloadInfoUrl(const std::string& connection_string, const std::string& terminal_id,
                                              const std::string& user_id) {
  return text::Format("%s?ConnectionString=%s&Terminal_Id=%s&UserID=%s", ApiAddress(kDownloadInfoPath).c_str(),
                      QueryValue(connection_string).c_str(), QueryValue(terminal_id).c_str(),
                      QueryValue(user_id).c_str());
}

// The nine values have to follow the order of the format string; two swapped texts would still
// compile and end up under the wrong parameter. RMsg is sent empty in each case. The temporary
// strings behind c_str() live until the whole call ends.
std::string CCamwardenParser::LogUrl(const std::string& user_id, const std::string& terminal_id,
                                     const std::string& version, int32_t down_size, const std::string& contents_type,
                                     int32_t install_size, const std::string& select_type,
                                     const std::string& down_time, int32_t rcode) {
  return text::Format(
      "%s?UserID=%s&Terminal_Id=%s&Version=%s&DownSize=%d&ContentsType=%s&InstallSize=%d&SelectType=%s"
      "&DownTime=%s&Rcode=%d&RMsg=",
      ApiAddress(kLogPath).c_str(), QueryValue(user_id).c_str(), QueryValue(terminal_id).c_str(),
      QueryValue(version).c_str(), down_size, QueryValue(contents_type).c_str(), install_size,
      QueryValue(select_type).c_str(), QueryValue(down_time).c_str(), rcode);
}

int CCamwardenParser::ParseDeviceList(const std::string& url) {
  return CVelorParser::LoadDashcamDeviceList(url, DeviceList, CVelorParser::NameMatch::kExact);
}

// Both lists are cleared before loading, so after a failure they are empty and do not hold the
// previous dashcam's records. A result of 1 means that the answer loaded, not that it held a
// record: DownloadInfoList can still be empty and has to be checked before use.
int CCamwardenParser::ParseDownloadInfo(const std::string& url) {
  ClearDownloadInfoList();
  ClearContentList();
  XmlDocument doc;
  if (!CVelorParser::LoadAnswer(doc, url, {})) return 0;
  ReadDownloadInfo(doc);
  return 1;
}

void CCamwardenParser::ReadDownloadInfo(const XmlDocument& doc) {
  // Only the root element of this name carries the download information.
  for (const XmlElement& e : doc.SelectNodes("/BlackBoxUpgradeDownloadDataContract"))
    ReadChildren(kInfoFields, e, DownloadInfoList.emplace_back());
  // The double slash finds these elements at any depth, and each one adds its own record.
  for (const XmlElement& e : doc.SelectNodes("//BlackBoxEtcContentsDownLoadInfo"))
    ReadChildren(kContentFields, e, ContentList.emplace_back());
}

// Follows the same contract as ParseDownloadInfo: the old list is gone even on failure, and 1 does
// not promise any entries.
int CCamwardenParser::ParseFileList(const std::string& url) {
  ClearFileList();
  XmlDocument doc;
  if (!CVelorParser::LoadAnswer(doc, url, {})) return 0;
  ReadFileList(doc);
  return 1;
}

void CCamwardenParser::ReadFileList(const XmlDocument& doc) {
  for (const XmlElement& e : doc.SelectNodes("//file")) {
    _GPINFO& r = FileList.emplace_back();
    // The attributes have to be stored before the version is rewritten in place. For 2.1(T3) the
    // inner replacement gives 2.1.3) and the outer one drops the bracket, leaving 2.1.3; a plain
    // 2.1 passes through unchanged.
    fields::ReadAttributes(std::span<const fields::Field<_GPINFO>>(kFileFields), e.Attributes(), r);
    // The server writes a test build as "2.1(T3)": compared as 2.1.3.
    r.Version = text::ReplaceAll(text::ReplaceAll(r.Version, "(T", "."), ")", "");
  }
}

// A result of 0 covers both an answer that did not load and one that reports no success, so the
// caller cannot tell them apart.
int CCamwardenParser::ParseStatus(const std::string& url) {
  XmlDocument doc;
  if (!CVelorParser::LoadAnswer(doc, url, {})) return 0;
  return ReadStatus(doc);
}

// One matching element among several is enough. The comparison is exact, so success in lower case
// does not count.
int CCamwardenParser::ReadStatus(const XmlDocument& doc) {
  for (const XmlElement& e : doc.SelectNodes("//status"))
    if (e.Name() == "status" && e.Text() == "Success") return 1;
  return 0;
}

// Looks in the list that ParseDeviceList fills, so it gives 0 while that list is empty. The name
// has to match exactly, including case, and in the server's spelling, not the renamed display
// form.
int CCamwardenParser::HasDevice(const std::string& name) const {
  return std::any_of(DeviceList.begin(), DeviceList.end(), [&](const _BLACKBOXLIST& r) { return r.DeviceName == name; })
             ? 1
             : 0;
}

}  // namespace velor::camwarden
