// A stand-in for the card formatter library in tests: reports the fast-boot
// layout when the card root it is given holds a file named FASTBOOT.
#include <string>
#include <sys/stat.h>

extern "C" __attribute__((visibility("default"))) int IsSupportFastBoot(const char16_t* root) {
  if (!root || !*root) return 0;
  std::string path;
  for (const char16_t* p = root; *p; ++p) path += static_cast<char>(*p < 0x80 ? *p : '?');
  struct stat st {};
  return ::stat((path + "/FASTBOOT").c_str(), &st) == 0 ? 1 : 0;
}
