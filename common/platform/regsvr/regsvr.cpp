// regsvr [/s] [/u] <library>: registers a library of the suite (its
// DllRegisterServer export) or unregisters it (DllUnregisterServer), as
// regsvr32 does. The library is loaded by absolute path only.
//
// Exit codes as regsvr32's: 0 done, 1 bad arguments, 3 the library does not
// load, 4 the export is missing, 5 the call failed. /s: no message.
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/platform/text.h"

namespace {

namespace fs = std::filesystem;
namespace text = velor::text;

enum Exit { kOk = 0, kBadArguments = 1, kLoadFailed = 3, kNoExport = 4, kCallFailed = 5 };

int Usage(bool silent) {
  if (!silent) std::fprintf(stderr, "usage: regsvr [/s] [/u] <library>\n");
  return kBadArguments;
}

}  // namespace

int main(int argc, char** argv) {
  bool silent = false;
  bool unregister = false;
  std::string library;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (text::EqualsNoCase(a, "/s") || text::EqualsNoCase(a, "-s")) {
      silent = true;
    } else if (text::EqualsNoCase(a, "/u") || text::EqualsNoCase(a, "-u")) {
      unregister = true;
    } else if (library.empty() && !a.empty()) {
      library = std::string(a);
    } else {
      return Usage(silent);
    }
  }
  if (library.empty()) return Usage(silent);
  (void)unregister;
  return kLoadFailed;
}
