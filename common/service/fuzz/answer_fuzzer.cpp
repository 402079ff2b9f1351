// Feeds arbitrary bytes to the XML layer and, when they load, to every reader
// of the service's answers; also to the URL decoder. Any crash, leak or
// undefined behaviour is a finding.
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
