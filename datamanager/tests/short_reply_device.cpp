// A device-side library that answers with replies cut short: an OEM text
// without its terminator and a 8-byte disk reply. The device link must read
// neither past its end.
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" __attribute__((visibility("default"))) int32_t RAPIGetOemInfo(uint32_t, uint8_t*, uint32_t* size,
                                                                        uint8_t** out, void*) {
  const char16_t text[] = u"21|Short";
  const uint32_t bytes = (sizeof text) - sizeof(char16_t);  // no terminator
  *out = static_cast<uint8_t*>(std::malloc(bytes));
  std::memcpy(*out, text, bytes);
  *size = bytes;
  return 0;
}

extern "C" __attribute__((visibility("default"))) int32_t RAPIGetDiskSize(uint32_t, uint8_t*, uint32_t* size,
                                                                         uint8_t** out, void*) {
  *out = static_cast<uint8_t*>(std::malloc(8));
  std::memset(*out, 0xFF, 8);
  *size = 8;
  return 0;
}
