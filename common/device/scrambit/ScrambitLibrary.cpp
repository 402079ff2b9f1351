// libScrambit.so: the suite's encoder library. One export, MakeCryptograph.
#include <cstring>

#include "common/device/scrambit/ScrambitCodec.h"

// input: NUL-terminated CP949 text; output: the caller's 256-byte buffer.
// Returns 1 with the coded text (NUL-terminated) in output, 0 for a null
// argument or an input too long for the buffer (output then stays zeroed).
extern "C" __attribute__((visibility("default"))) int MakeCryptograph(const char* input, char* output) {
  if (!input || !output) return 0;
  const auto coded = velor::scrambit::Encode(std::string_view(input, std::strlen(input)));
  if (!coded || coded->size() >= velor::scrambit::kOutputBuffer) return 0;
  std::memcpy(output, coded->c_str(), coded->size() + 1);
  return 1;
}
