// Libraries for the regsvr tests, built three ways:
//   REGSVR_GOOD     registers a class in the registry store (its server path
//                   from dladdr), unregisters it again
//   REGSVR_FAILING  both exports answer E_FAIL
//   (neither)       exports nothing
#include <dlfcn.h>

#include <cstdint>

#include "common/platform/registry.h"

namespace {
constexpr const char* kClassKey = "CLSID\\{7A1C0E52-0000-4000-8000-000000000001}";
}

#if defined(REGSVR_GOOD)
extern "C" __attribute__((visibility("default"))) int32_t DllRegisterServer() {
  using namespace velor::platform;
  Dl_info info{};
  if (!::dladdr(reinterpret_cast<void*>(&DllRegisterServer), &info) || !info.dli_fname) return int32_t(0x80004005u);
  auto key = RegistryKey::Create(HKEY_CLASSES_ROOT, std::string(kClassKey) + "\\InprocServer32");
  if (!key || !key->WriteString("", info.dli_fname)) return int32_t(0x80004005u);
  return 0;
}
extern "C" __attribute__((visibility("default"))) int32_t DllUnregisterServer() {
  using namespace velor::platform;
  return RegistryKey::DeleteTree(HKEY_CLASSES_ROOT, kClassKey) ? 0 : 1;  // S_FALSE: nothing to remove
}
#elif defined(REGSVR_FAILING)
extern "C" __attribute__((visibility("default"))) int32_t DllRegisterServer() { return int32_t(0x80004005u); }
extern "C" __attribute__((visibility("default"))) int32_t DllUnregisterServer() { return int32_t(0x80004005u); }
#else
extern "C" __attribute__((visibility("default"))) int regsvr_test_nothing() { return 0; }
#endif
