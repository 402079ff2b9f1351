// regsvr [/s] [/u] <library>: registers a library of the suite (calls its
// DllRegisterServer export) or unregisters it (DllUnregisterServer), as
// regsvr32 does. The library is loaded by absolute path only (a relative path
// is taken from the working folder, never searched for); a Windows name
// ("Webbridge.dll") is mapped to the suite's file name when only that exists.
//
// Exit codes as regsvr32's: 0 done, 1 bad arguments, 3 the library does not
// load, 4 the export is missing, 5 the call failed. /s: no message.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/platform/module_names.h"
#include "common/platform/text.h"

namespace {

namespace fs = std::filesystem;
namespace text = velor::text;

enum Exit { kOk = 0, kBadArguments = 1, kLoadFailed = 3, kNoExport = 4, kCallFailed = 5 };

using RegistrationExport = int32_t (*)();  // STDAPI: an HRESULT

int Usage(bool silent) {
  if (!silent) std::fprintf(stderr, "usage: regsvr [/s] [/u] <library>\n");
  return kBadArguments;
}

fs::path Resolve(const std::string& given) {
  std::error_code ec;
  fs::path p = fs::absolute(given, ec);
  if (ec || fs::exists(p, ec)) return p;
  if (auto mapped = velor::platform::MapModuleName(p.filename().string()); mapped && *mapped != p.filename()) {
    const fs::path alt = p.parent_path() / *mapped;
    if (fs::exists(alt, ec)) return alt;
  }
  return p;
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

  const fs::path path = Resolve(library);
  const char* export_name = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    if (!silent) {
      const char* why = ::dlerror();
      std::fprintf(stderr, "regsvr: cannot load %s: %s\n", path.c_str(), why ? why : "unknown error");
    }
    return kLoadFailed;
  }
  auto fn = reinterpret_cast<RegistrationExport>(::dlsym(handle, export_name));
  if (!fn) {
    if (!silent) std::fprintf(stderr, "regsvr: %s was loaded, but %s was not found in it\n", path.c_str(), export_name);
    ::dlclose(handle);
    return kNoExport;
  }
  const int32_t hr = fn();
  ::dlclose(handle);
  if (hr < 0) {
    if (!silent) {
      std::fprintf(stderr, "regsvr: %s in %s failed with code 0x%08x\n", export_name, path.c_str(),
                   static_cast<uint32_t>(hr));
    }
    return kCallFailed;
  }
  if (!silent) std::printf("%s in %s succeeded.\n", export_name, path.c_str());
  return kOk;
}
