// An encoder library whose output fills the whole 256-byte buffer, without
// the terminating NUL.
#include <cstring>

extern "C" __attribute__((visibility("default"))) int MakeCryptograph(const char*, char* output) {
  std::memset(output, 'A', 256);
  return 1;
}
