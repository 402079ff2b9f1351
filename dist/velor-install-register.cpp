// velor-install-register <program folder>: what an installer does for the
// suite beside copying files: creates Rejuvo's App Paths key in the registry
// store with the program folder as its Path (the launcher and the USB
// watcher only open it). Exit 0 done, 1 bad arguments, 2 the key could not
// be written.
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/platform/registry.h"

int main(int argc, char** argv) {
  if (argc != 2 || !std::filesystem::path(argv[1]).is_absolute()) {
    std::fprintf(stderr, "usage: velor-install-register <absolute program folder>\n");
    return 1;
  }
  std::string folder = argv[1];
  if (folder.back() != '/') folder += '/';
  auto key = velor::platform::RegistryKey::Create(velor::platform::HKEY_LOCAL_MACHINE, velor::platform::kRejuvoAppPathKey);
  if (!key || !key->WriteString("Path", folder)) return 2;
  return 0;
}
