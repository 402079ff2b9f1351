// A stand-in for the card formatter library in tests: reports the fast-boot
// layout when the card root it is given holds a file named FASTBOOT.
#include <string>
#include <sys/stat.h>

extern "C" __attribute__((visibility("default"))) int IsSupportFastBoot(const char* root) {
  if (!root || !*root) return 0;
  const std::string path = root;
  struct stat st {};
  return ::stat((path + "/FASTBOOT").c_str(), &st) == 0 ? 1 : 0;
}
