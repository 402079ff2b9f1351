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
  // Drops everything up to the first colon: a:DeviceName gives DeviceName, and a name without a
  // colon comes back whole.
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
  // The old devices go before the request, so a result of 0 leaves an empty list. A result of 1
  // says that the answer was loaded, not that it held a device.
  ClearDashcamDevices();
  XmlDocument doc;
  if (!LoadAnswer(doc, url, {})) return 0;
  ReadDashcamDevices(doc);
  return 1;
}

void CVelorParser::ReadDashcamDevices(const XmlDocument& doc) {
  for (const XmlElement& node : doc.SelectNodes("//BlackBoxUpgradeDataContract")) {
    _BLACKBOXLIST r;
    for (const XmlElement& child : node.Children()) {
      const std::string name = LocalName(child);
      const std::string value = child.Text();
      // Names match in any letter case, other children are ignored, and a repeated child
      // overwrites the earlier one. For ModelName the brand word goes first, together with its
      // blank, and the blanks left become underscores: "벨로르 X 100" gives "X_100". In the other
      // order the brand word would no longer be found.
      if (text::EqualsNoCase(name, "DeviceName")) r.DeviceName = Field(value);
      else if (text::EqualsNoCase(name, "Terminal_Id")) r.Terminal_Id = Field(value);
      else if (text::EqualsNoCase(name, "FunctionDescriptionURL")) r.FunctionDescriptionURL = Field(value);
      else if (text::EqualsNoCase(name, "UpgradeDescriptionURL")) r.UpgradeDescriptionURL = Field(value);
      else if (text::EqualsNoCase(name, "ExistPage")) r.ExistPage = Field(value);
      else if (text::EqualsNoCase(name, "ModelName"))
        r.ModelName = Field(text::ReplaceAll(text::ReplaceAll(value, kBrandWord, ""), " ", "_"));
    }
    // The first device of a name stays, compared without regard to case; of several devices
    // without a name one is kept.
    if (!HasDashcamDevice(r.DeviceName)) DashcamDeviceList.push_back(std::move(r));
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

// The result tells whether a status was found, not what it says. With 0 the ticket is untouched;
// with 1 the caller has to look at the ticket to see whether it was emptied.
uint8_t CVelorParser::ReadTicketStatus(const XmlDocument& doc, std::string& ticket) {
  const std::vector<XmlElement> status = doc.SelectNodes("//status");
  if (status.empty()) return 0;  // no status: the answer says nothing of the session
  // The first status decides, and only the exact text True clears the ticket; "true" leaves it as
  // it was.
  if (status.front().Text() == "True") ticket.clear();
  return 1;
}

}  // namespace velor
