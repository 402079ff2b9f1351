// Feeds arbitrary bytes to the reader of the dashcam's setting/setup.cfg:
// both layouts, text-mode line ends, the end-of-data byte and the version
// cleaning, then the CP949 fields' conversion.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dashcam/SDCardFinder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velor::camwarden::_CARDSETUPINFO record;
  const int result = velor::camwarden::CSDCardFinder::DecodeSetupCfg(
      std::string_view(reinterpret_cast<const char*>(data), size), record);
  // A complete record never has an empty field.
  if (result == 1 && (record.Model.empty() || record.DeviceName.empty() || record.FirmwareVersion.empty()))
    __builtin_trap();
  return 0;
}
