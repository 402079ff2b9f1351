/*
 * Gives each test a program folder, a running local service and a servers.ini that names this
 * service as the web host, then undoes the setup. SetUp has to start the service first, because
 * its address goes into the file, and reloads the server table only once VELOR_SERVERS points
 * there. TearDown clears the variable before its own reload, so that the next test does not
 * inherit this host.
 */
#include "contents/tests/stockroom_fixture.h"

#include <stdlib.h>

#include "common/platform/folders.h"
#include "common/platform/text.h"
#include "common/service/ServerTable.h"
#include "common/service/SuiteSettings.h"
#include "common/service/VelorParser.h"
#include "contents/ContentsService.h"

namespace velor::stockroom {

namespace fs = std::filesystem;

// Values go into the attributes unescaped, so rows must not contain quotes, & or <.
std::string NaviListAnswer(const std::vector<NaviRow>& rows) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"euc-kr\"?>\n<NaviList>\n";
  for (const NaviRow& r : rows) {
    xml += "  <Navi Name=\"" + r.name + "\" Code=\"" + r.code + "\" FirmwareType=\"" + r.firmware +
           "\" ProductCode=\"" + r.product + "\" RegDate=\"" + r.date + "\"";
    if (!r.ts_type.empty()) xml += " TSType=\"" + r.ts_type + "\"";
    xml += "/>\n";
  }
  xml += "</NaviList>\n";
  return text::Utf8ToCp949(xml);
}

void StockroomTest::SetUp() {
  program_ = velor::testing::UseTestProgramFolder(dir_, {"libScrambit.so", "libVelorWebView.so"});
  service_ = std::make_unique<velor::testing::LocalService>();
  dir_.Write("servers.ini", "[Servers]\r\nWebHost=" + service_->BaseUrl() + "\r\n");
  setenv("VELOR_SERVERS", (dir_ / "servers.ini").c_str(), 1);
  ServerTable::ReloadForTesting();
}

void StockroomTest::TearDown() {
  CVelorParser::DestroyInstance();
  service_.reset();
  unsetenv("VELOR_SERVERS");
  ServerTable::ReloadForTesting();
  platform::SetProgramFolderForTesting(std::nullopt);
}

void StockroomTest::RemoveEncoder() { fs::remove(program_ / "libScrambit.so"); }

fs::path StockroomTest::SettingsFile() const { return program_ / CSuiteSettings::kFileName; }

}  // namespace velor::stockroom
