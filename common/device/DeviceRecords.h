// The record of one connected device, shared by the device finder, the
// application state and the workflow. A new record is zeroed; copies are
// plain value copies.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace velor {

struct _CONNECTED_DEVICE_INFO {
  int32_t bAccepted = 0;  // accepted by the finder's card preparation
  int32_t nKind = 0;      // 1 for every record of the finder
  uint32_t nFreeMB = 0;   // all free bytes of the volume >> 20
  uint32_t nTotalMB = 0;  // total bytes >> 20
  std::string szInfoPath;  // devinfo.bin of an application folder; whole, however long
  std::string szCapacityName;
  std::string szSpare;
  int32_t nFlag = 0;
  std::string szDriveRoot;  // the mount root, ending with '/'
  int32_t nCapacityClass = 0;
  int32_t nMemoryKind = 0;  // 0: provider kind 1, 1: provider kind 2
  int32_t nSource = 0;      // 10: application folder, 0: drive
  std::string szSparePath;
  int32_t bAndroid = 0;  // the folder lies in the phone application's folder
  std::array<std::string, 9> strIdentity;    // identity texts 1..9 (index 0..8)
  std::array<std::string, 6> strDeviceInfo;  // device-information texts 1..6
  std::array<std::string, 6> strSpare;
};

}  // namespace velor
