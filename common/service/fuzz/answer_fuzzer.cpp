// Feeds arbitrary bytes to the XML layer and, when they load, to the readers
// of the service's answers that read a loaded document: the member's device
// list, the version, integration and update lists, the data set, the
// firmware information, the dashcam devices and the ticket status, and every
// element's attributes to the map list's and the check-file list's item
// readers; also to the URL decoder. Camwarden's own readers have their
// fuzzer in dashcam/fuzz. Any crash, leak or undefined behaviour is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/platform/xml.h"
#include "common/service/AttributeFields.h"
#include "common/service/VelorParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  std::string decoded = bytes;
  velor::CVelorParser::UrlDecode(decoded);
  velor::fields::ConvertText(velor::fields::Conv::kUrlDecoded, bytes);

  velor::platform::XmlDocument doc;
  if (!doc.LoadText(bytes)) return 0;
  velor::CVelorParser parser;
  parser.ReadUserNaviList(doc);
  // A folder that holds nothing: every listed file is one to fetch.
  parser.ReadUpdateList(doc, "/nonexistent/velor-fuzz");
  for (const velor::platform::XmlElement& e : doc.SelectNodes("//*")) {
    const auto attrs = e.Attributes();
    velor::_MAPDOWNLOADINFO item;
    velor::CVelorParser::ReadFileItemAttributes(attrs, &item);
    velor::_CHECKFILEINFO check;
    std::string map_version;
    velor::CVelorParser::ReadCheckFileAttributes(attrs, check, map_version);
  }
  std::string msg;
  parser.GetInfoMessage(msg);
  parser.ReadVersionList(doc);
  parser.ReadIntegrationList(doc);
  velor::_DATASETINFO info;
  velor::CVelorParser::ReadDataSet(doc, info);
  parser.ReadFirmwareInfo(doc);
  parser.ReadDashcamDevices(doc);
  std::string ticket = "ticket";
  velor::CVelorParser::ReadTicketStatus(doc, ticket);
  (void)doc.ToText();
  return 0;
}
