// The launcher's readers: the dashcam API's device information and the
// status answer of the member site's ticket end page.
#include <algorithm>

#include "common/platform/text.h"
#include "common/platform/xml.h"
#include "common/service/StateRecords.h"
#include "common/service/VelorParser.h"

namespace velor {

using platform::XmlDocument;
using platform::XmlElement;

namespace {

// The brand word of the model names, with its blank.
constexpr std::string_view kBrandWord = "벨로르 ";

// An element's name without its namespace prefix.
std::string LocalName(const XmlElement& e) {
  std::string name = e.Name();
  const size_t colon = name.find(':');
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

std::string Field(const std::string& value) { return text::CutUtf16(value, units::k260); }

}  // namespace

void CVelorParser::ClearNaviList2() { NaviList2.clear(); }
void CVelorParser::ClearDashcamDevices() { DashcamDeviceList.clear(); }
void CVelorParser::ClearDownloadVersions() { DownloadVersionList.clear(); }

uint8_t CVelorParser::LoadDashcamDevices(const std::string& url) {
  return LoadDashcamDeviceList(url, DashcamDeviceList, NameMatch::kAnyCase);
}

void CVelorParser::ReadDashcamDevices(const XmlDocument& doc) {
  ReadDashcamDeviceList(doc, DashcamDeviceList, NameMatch::kAnyCase);
}

uint8_t CVelorParser::LoadDashcamDeviceList(const std::string& url, RecordList<_BLACKBOXLIST>& list,
                                            NameMatch match) {
  list.clear();
  XmlDocument doc;
  if (!LoadAnswer(doc, url, {})) return 0;
  ReadDashcamDeviceList(doc, list, match);
  return 1;
}

void CVelorParser::ReadDashcamDeviceList(const XmlDocument& doc, RecordList<_BLACKBOXLIST>& list,
                                         NameMatch match) {
  const auto same = [match](std::string_view a, std::string_view b) {
    return match == NameMatch::kExact ? a == b : text::EqualsNoCase(a, b);
  };
  for (const XmlElement& node : doc.SelectNodes("//BlackBoxUpgradeDataContract")) {
    _BLACKBOXLIST r;
    for (const XmlElement& child : node.Children()) {
      const std::string name = LocalName(child);
      const std::string value = child.Text();
      if (same(name, "DeviceName")) r.DeviceName = Field(value);
      else if (same(name, "Terminal_Id")) r.Terminal_Id = Field(value);
      else if (same(name, "FunctionDescriptionURL")) r.FunctionDescriptionURL = Field(value);
      else if (same(name, "UpgradeDescriptionURL")) r.UpgradeDescriptionURL = Field(value);
      else if (same(name, "ExistPage")) r.ExistPage = Field(value);
      else if (same(name, "ModelName"))
        r.ModelName = Field(text::ReplaceAll(text::ReplaceAll(value, kBrandWord, ""), " ", "_"));
    }
    const bool listed =
        std::any_of(list.begin(), list.end(), [&](const _BLACKBOXLIST& o) { return same(o.DeviceName, r.DeviceName); });
    if (!listed) list.push_back(std::move(r));
  }
}

int CVelorParser::HasDashcamDevice(const std::string& name) const {
  return std::any_of(DashcamDeviceList.begin(), DashcamDeviceList.end(),
                     [&](const _BLACKBOXLIST& r) { return text::EqualsNoCase(r.DeviceName, name); })
             ? 1
             : 0;
}

uint8_t CVelorParser::CheckTicketStatus(const std::string& url, std::string& ticket) {
  XmlDocument doc;
  if (!LoadAnswer(doc, url, {})) return 0;
  return ReadTicketStatus(doc, ticket);
}

uint8_t CVelorParser::ReadTicketStatus(const XmlDocument& doc, std::string& ticket) {
  const std::vector<XmlElement> status = doc.SelectNodes("//status");
  if (status.empty()) return 0;  // no status: the answer says nothing of the session
  if (status.front().Text() == "True") ticket.clear();
  return 1;
}

}  // namespace velor
