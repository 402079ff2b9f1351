// A stand-in for the photo-editing control, built as libPicturist.so with the
// version 1, 0, 0, 8: it registers its class in the registry store like the
// real control, fills the host's child window with nothing, and writes every
// call it gets, one line each, to the file named by PICTURIST_DOUBLE_RECORD:
//   window <parent given: 0|1> <width> <height>
//   property <dispid> <vt> <value>
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/platform/inproc_server.h"
#include "common/platform/registry.h"
#include "photohost/PicturistControlApi.h"

using velor::platform::GuidEquals;
using velor::platform::RegistryKey;

extern "C" {
// Default visibility keeps the four entry points exported even in a build that hides symbols, and
// C linkage keeps their names plain for a lookup by name.
__attribute__((visibility("default"))) VELOR_HRESULT DllCanUnloadNow(void);
__attribute__((visibility("default"))) VELOR_HRESULT DllGetClassObject(const char* clsid, const char* iid,
                                                                       void** out);
__attribute__((visibility("default"))) VELOR_HRESULT DllRegisterServer(void);
__attribute__((visibility("default"))) VELOR_HRESULT DllUnregisterServer(void);
}

namespace {

// Controls alive now; DllCanUnloadNow answers from it. The static factory is not counted.
std::atomic<int32_t> g_objects{0};

// Opens and closes the file for each line, so a test can read the lines while the host is still
// running. Without the variable, or when the file cannot be opened, the line is dropped.
void Record(const std::string& line) {
  const char* path = std::getenv("PICTURIST_DOUBLE_RECORD");
  if (!path || !*path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

struct Control {
  // Must stay the first member: callers hold a pointer to it, and Self casts that pointer back to
  // the whole Control.
  IPicturistControl iface;
  // Starts at 1, the reference of the code that creates it.
  std::atomic<uint32_t> refs{1};
};

Control* Self(void* p) { return reinterpret_cast<Control*>(p); }

uint32_t AddRef(void* self) { return ++Self(self)->refs; }
uint32_t Release(void* self) {
  // Kept in a local, because the object may be gone by the time the count is returned.
  const uint32_t left = --Self(self)->refs;
  if (left == 0) {
    delete Self(self);
    --g_objects;
  }
  return left;
}
VELOR_HRESULT QueryInterface(void* self, const char* iid, void** out) {
  if (!out) return VELOR_E_POINTER;
  *out = nullptr;
  if (!iid || !(GuidEquals(iid, VELOR_IID_IUNKNOWN) || GuidEquals(iid, PICTURIST_IID_ICONTROL)))
    return VELOR_E_NOINTERFACE;
  // The caller gets a reference of its own and has to release it.
  AddRef(self);
  *out = self;
  return VELOR_S_OK;
}
VELOR_HRESULT CreateWindow(void*, void* parent, int32_t w, int32_t h) {
  // Recorded before the parent is checked, so a call without one leaves a line starting "window 0"
  // and still fails.
  Record("window " + std::to_string(parent != nullptr) + " " + std::to_string(w) + " " + std::to_string(h));
  return parent ? VELOR_S_OK : VELOR_E_INVALIDARG;
}
VELOR_HRESULT SetProperty(void*, int32_t dispid, const VelorVariant* v) {
  // A refused call leaves no line: a missing value, an id outside 1 to 11, or a type other than
  // the three below.
  if (!v || dispid < 1 || dispid > 11) return VELOR_E_INVALIDARG;
  std::string value;
  switch (v->vt) {
    case VELOR_VT_BSTR: value = v->bstrVal ? v->bstrVal : ""; break;
    case VELOR_VT_I4: value = std::to_string(v->lVal); break;
    case VELOR_VT_I2: value = std::to_string(v->iVal); break;
    default: return VELOR_E_INVALIDARG;
  }
  // The type number is part of the line, so a test can tell a 32-bit value, "property 9 3 120",
  // from a 16-bit one, "property 11 2 85".
  Record("property " + std::to_string(dispid) + " " + std::to_string(v->vt) + " " + value);
  return VELOR_S_OK;
}
// Filled by position, so the order must follow the members of IPicturistControlVtbl.
const IPicturistControlVtbl kVtbl = {QueryInterface, AddRef, Release, CreateWindow, SetProperty};

VELOR_HRESULT FactoryQueryInterface(void* self, const char* iid, void** out) {
  if (!out) return VELOR_E_POINTER;
  *out = nullptr;
  if (!iid || !(GuidEquals(iid, VELOR_IID_IUNKNOWN) || GuidEquals(iid, VELOR_IID_ICLASSFACTORY)))
    return VELOR_E_NOINTERFACE;
  *out = self;
  return VELOR_S_OK;
}
// The factory is a static object that is not freed by its references, so the counts are constants
// and FactoryQueryInterface adds none.
uint32_t FactoryAddRef(void*) { return 2; }
uint32_t FactoryRelease(void*) { return 1; }
VELOR_HRESULT FactoryCreateInstance(void*, void* outer, const char* iid, void** out) {
  if (!out) return VELOR_E_POINTER;
  *out = nullptr;
  if (outer) return VELOR_CLASS_E_NOAGGREGATION;
  auto* c = new Control{{&kVtbl}};
  ++g_objects;
  // The new control starts with one reference. On success QueryInterface makes it two and Release
  // leaves one for the caller; on failure Release drops the only one, which deletes the control
  // and takes g_objects back down.
  const VELOR_HRESULT hr = QueryInterface(c, iid, out);
  Release(c);
  return hr;
}
VELOR_HRESULT FactoryLockServer(void*, int32_t) { return VELOR_S_OK; }
const VelorClassFactoryVtbl kFactoryVtbl = {FactoryQueryInterface, FactoryAddRef, FactoryRelease,
                                            FactoryCreateInstance, FactoryLockServer};
VelorClassFactory g_factory = {&kFactoryVtbl};

std::string ModulePath() {
  Dl_info info{};
  // Looks up the file that holds one of this library's own functions, which is the library itself
  // wherever it was copied. The path is made absolute, as the loader may report it relative to the
  // current folder.
  if (::dladdr(reinterpret_cast<void*>(&DllGetClassObject), &info) == 0 || !info.dli_fname) return {};
  return std::filesystem::absolute(info.dli_fname).string();
}

const std::string kClassKey = std::string("CLSID\\") + PICTURIST_CLSID;

}  // namespace

VELOR_HRESULT DllCanUnloadNow(void) { return g_objects.load() == 0 ? VELOR_S_OK : VELOR_S_FALSE; }

VELOR_HRESULT DllGetClassObject(const char* clsid, const char* iid, void** out) {
  if (!out) return VELOR_E_POINTER;
  *out = nullptr;
  // Only the one class is served; which interface of its factory is wanted is checked in the call
  // below.
  if (!clsid || !GuidEquals(clsid, PICTURIST_CLSID)) return VELOR_CLASS_E_CLASSNOTAVAILABLE;
  return FactoryQueryInterface(&g_factory, iid, out);
}

VELOR_HRESULT DllRegisterServer(void) {
  Record("registered");
  auto key = RegistryKey::Create(velor::platform::HKEY_CLASSES_ROOT, kClassKey + "\\InprocServer32");
  // Succeeds only when the key was made and the path written; a failure of either gives the same
  // error.
  return key && key->WriteString("", ModulePath()) ? VELOR_S_OK : VELOR_SELFREG_E_CLASS;
}

VELOR_HRESULT DllUnregisterServer(void) {
  // Removes the class key with its InprocServer32 subkey. The outcome is not examined, so a class
  // that was not registered also gives VELOR_S_OK.
  RegistryKey::DeleteTree(velor::platform::HKEY_CLASSES_ROOT, kClassKey);
  return VELOR_S_OK;
}
