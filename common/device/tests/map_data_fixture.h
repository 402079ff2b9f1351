// A machine for the map-data tests: the device test machine plus the local
// service as web host and data server, a fake card published as the selected
// device, the device-selection page as a recording target, and the member of
// the hand-off.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/device/tests/device_fixture.h"
#include "common/platform/message_target.h"
#include "tests/support/local_service.h"

namespace velor::testing {

// The value of our encoder for a text, as it appears in a query.
std::string Coded(const std::string& utf8);

class MapDataTest : public DeviceTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  CAppState& State() { return *CAppState::GetInstance(); }
  CVelorParser& Parser() { return *CAppState::GetInstance()->parser; }

  // Publishes the fake card of total_mb as the only, selected device.
  void UseCard(uint64_t total_mb);
  // An XML answer at the path of the web host.
  void Answer(const std::string& path, const std::string& xml);
  // The WM_DATASET_CHECK messages the page received, as (wParam, lParam).
  std::vector<std::pair<uint64_t, int64_t>> Checks() const;
  // The paths of the requests, in order.
  std::vector<std::string> RequestPaths() const;

  LocalService service_;
  std::shared_ptr<platform::RecordingTarget> page_ = std::make_shared<platform::RecordingTarget>();
  std::string card_;  // the card's root, with '/'
};

}  // namespace velor::testing
