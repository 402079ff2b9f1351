// Feeds arbitrary bytes to the XML layer and, when they load, to Camwarden's
// readers of the dashcam web API's answers: the member's dashcams (the
// service's deviceinfo reader, exact names), the download information with
// its other contents, the safety-data file list and the status. Any crash,
// leak or undefined behaviour is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/platform/xml.h"
#include "dashcam/CamwardenParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velor::platform::XmlDocument doc;
  if (!doc.LoadText(std::string(reinterpret_cast<const char*>(data), size))) return 0;
  auto* parser = velor::camwarden::CCamwardenParser::GetInstance();
  parser->ClearDeviceList();
  velor::CVelorParser::ReadDashcamDeviceList(doc, parser->DeviceList, velor::CVelorParser::NameMatch::kExact);
  (void)parser->HasDevice("QXD5000");
  parser->ClearDownloadInfoList();
  parser->ClearContentList();
  parser->ReadDownloadInfo(doc);
  parser->ClearFileList();
  parser->ReadFileList(doc);
  (void)velor::camwarden::CCamwardenParser::ReadStatus(doc);
  return 0;
}
