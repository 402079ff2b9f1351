/*
 * Makes the local service both web host and data server and gives tests short ways to publish a
 * card, add answers and read back what happened. SetUp writes the service's address to servers.ini
 * and only then reloads the server table; TearDown reloads it once more after the base class.
 * Checks and RequestPaths return copies of what was recorded up to the call.
 */
#include "common/device/tests/map_data_fixture.h"

#include "common/device/DataSetChoice.h"
#include "common/device/scrambit/ScrambitCodec.h"
#include "common/platform/text.h"
#include "common/service/ServerTable.h"
#include "common/service/VelorParser.h"

namespace velor::testing {

// Call this only while the encoder gives a result, because the value is dereferenced directly.
std::string Coded(const std::string& utf8) { return *scrambit::Encode(text::Utf8ToCp949(utf8)); }

void MapDataTest::SetUp() {
  DeviceTest::SetUp();
  dir_.Write("program/servers.ini", "[Servers]\r\nWebHost=" + service_.BaseUrl() + "\r\nDataServer=" +
                                        service_.BaseUrl() + "/data\r\n");
  std::filesystem::create_directories(program_ / "Download");
  ServerTable::ReloadForTesting();
  CUserInfo* user = CUserInfo::GetInstance();
  user->user_id = "kim";
  user->member_code = "M01";
  user->agent_flag = 0;
  State().choice_page = page_;
}

void MapDataTest::TearDown() {
  DeviceTest::TearDown();
  ServerTable::ReloadForTesting();
}

// Half of the card is free, so 8000 gives 4000. The list is assigned and not appended to, so a
// second call replaces the earlier device and index 0 stays right.
void MapDataTest::UseCard(uint64_t total_mb) {
  card_ = AddVolume({.name = "card", .total_mb = total_mb, .free_mb = total_mb / 2});
  _CONNECTED_DEVICE_INFO dev;
  dev.bAccepted = 1;
  dev.nKind = 1;
  dev.nTotalMB = static_cast<uint32_t>(total_mb);
  dev.nFreeMB = static_cast<uint32_t>(total_mb / 2);
  dev.szDriveRoot = card_;
  State().connected_devices = {dev};
  State().selected_index = 0;
}

void MapDataTest::Answer(const std::string& path, const std::string& xml) { service_.Page(path, xml, "text/xml"); }

std::vector<std::pair<uint64_t, int64_t>> MapDataTest::Checks() const {
  std::vector<std::pair<uint64_t, int64_t>> out;
  for (const platform::Message& m : page_->MessagesOf(WM_DATASET_CHECK)) out.emplace_back(m.wParam, m.lParam);
  return out;
}

std::vector<std::string> MapDataTest::RequestPaths() const {
  std::vector<std::string> out;
  for (const JournalEntry& e : service_.Journal()) out.push_back(e.path);
  return out;
}

}  // namespace velor::testing
