// libWebbridge.so: the download broker, an in-process server that lets a page
// of the suite's web host start the outside downloader for a content file.
// The web view creates it by ProgID through the registry store; the
// self-upgrader registers it with regsvr.
#include <dlfcn.h>

#include <atomic>
#include <filesystem>
#include <new>
#include <string>

#include "bridges/webbridge/DownloadBroker.h"
#include "common/service/WebbridgeApi.h"
#include "common/platform/inproc_server.h"
#include "common/platform/module_names.h"
#include "common/platform/profile.h"
#include "common/platform/registry.h"
#include "common/platform/spawn.h"
#include "common/service/ServerTable.h"
#include "common/service/SuiteSettings.h"

namespace fs = std::filesystem;
using velor::platform::GuidEquals;
using velor::platform::HKEY_CLASSES_ROOT;
using velor::platform::RegistryKey;

extern "C" {
__attribute__((visibility("default"))) VELOR_HRESULT DllCanUnloadNow(void);
// Declared ahead of the definitions because ModulePath takes the address of this function to find
// the library's own file.
__attribute__((visibility("default"))) VELOR_HRESULT DllGetClassObject(const char* clsid,
                                                                       const char* iid, void** out);
__attribute__((visibility("default"))) VELOR_HRESULT DllRegisterServer(void);
__attribute__((visibility("default"))) VELOR_HRESULT DllUnregisterServer(void);
}

namespace {

// Counts live Broker objects: FactoryCreateInstance raises it and the last Release lowers it.
// DllCanUnloadNow answers yes only when this and g_locks are both zero, so a new path that creates
// or frees a Broker must keep the count in step.
std::atomic<int32_t> g_objects{0};
std::atomic<int32_t> g_locks{0};

constexpr const char* kClassName = "DownloadBroker Class";

// Asks the loader which file holds DllGetClassObject, which gives this library's path and not that
// of the host program. An empty path means the lookup failed; DllRegisterServer then gives up.
fs::path ModulePath() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&DllGetClassObject), &info) == 0 || !info.dli_fname)
    return {};
  std::error_code ec;
  // Links are resolved so that the folder taken from this path is the one the library really lies
  // in. If that fails, the loader's own spelling of the path is used.
  const fs::path p = fs::canonical(info.dli_fname, ec);
  return ec ? fs::path(info.dli_fname) : p;
}

// The downloader: a configured command ([Programs] VMDownloader in the
// servers table), else the program of that name beside this library.
fs::path DownloaderProgram(const fs::path& folder) {
  const std::string configured = velor::ServerTable::Current().Value("Programs", "VMDownloader");
  if (!configured.empty()) return configured;
  return folder / velor::platform::MapModuleName("VMDownloader.exe").value_or("VMDownloader");
}

// The suite's download folder as the settings file in the suite's folder
// names it (the library lies in that folder).
fs::path DownloadFolder(const fs::path& folder) {
  // Without a configured folder the result is "Download" beside the library. Whichever folder
  // comes back is the one BuildDownloaderArguments confines the page's path to.
  const std::string v = velor::platform::profile::GetString(
      folder / velor::CSuiteSettings::kFileName, "FILE DOWNLOAD", "DefaultDownloadFolder", "", 260);
  return v.empty() ? folder / "Download" : fs::path(v);
}

struct Broker;

// One interface of the object: its table, then the object it belongs to (a
// caller sees only the table pointer, as with COM).
struct SubInterface {
  // The table pointer must stay the first member: callers reach the methods through it, and the
  // address they hand back as self is that of this struct.
  const void* vtbl;
  Broker* owner;
};

// One object with three faces and a single count: a reference taken through any of the
// sub-interfaces keeps the whole Broker alive. The sub-interfaces are filled in by
// FactoryCreateInstance, since each needs the object's address.
struct Broker {
  SubInterface broker;
  SubInterface error_info;
  SubInterface safety;
  std::atomic<uint32_t> refs{1};
  uint32_t safety_enabled = 0;
};

// Valid only for a pointer to one of a Broker's SubInterface members. The stored owner lets the
// same AddRef, Release and QueryInterface serve all three tables without knowing which member they
// were called through.
Broker* Owner(void* self) { return static_cast<SubInterface*>(self)->owner; }

uint32_t AddRef(void* self) { return ++Owner(self)->refs; }

uint32_t Release(void* self) {
  Broker* b = Owner(self);
  // The new count is kept in a local because the object may be gone by the time it is returned.
  const uint32_t left = --b->refs;
  if (left == 0) {
    delete b;
    --g_objects;
  }
  return left;
}

VELOR_HRESULT QueryInterface(void* self, const char* iid, void** out) {
  if (out == nullptr) return VELOR_E_POINTER;
  *out = nullptr;
  if (iid == nullptr) return VELOR_E_INVALIDARG;
  Broker* b = Owner(self);
  // IUnknown leads to the broker member whichever sub-interface was asked, so a caller can compare
  // two IUnknown pointers to tell whether they belong to the same object.
  if (GuidEquals(iid, VELOR_IID_IUNKNOWN) || GuidEquals(iid, WEBBRIDGE_IID_IDOWNLOADBROKER))
    *out = &b->broker;
  else if (GuidEquals(iid, VELOR_IID_ISUPPORTERRORINFO))
    *out = &b->error_info;
  else if (GuidEquals(iid, VELOR_IID_IOBJECTSAFETY))
    *out = &b->safety;
  else
    return VELOR_E_NOINTERFACE;
  ++b->refs;
  return VELOR_S_OK;
}

const char* Text(const char* s) { return s != nullptr ? s : ""; }

// The call itself succeeds even when the request is refused or the program does not start; the
// page learns the outcome from success, 1 or 0. Null texts are taken as empty ones, and success
// may be null.
VELOR_HRESULT DownloadContentsFiles(void*, const char* url, const char* file_name,
                                    const char* file_path, const char* kind, const char* date,
                                    const char* member_code, int32_t* success) {
  const fs::path folder = ModulePath().parent_path();
  // The values are matched by position, so they must follow the member order of BrokerFields: path
  // third here, although the command line puts it last.
  const velor::webbridge::BrokerFields fields{Text(url),  Text(file_name), Text(file_path),
                                              Text(kind), Text(date),      Text(member_code)};
  int32_t started = 0;
  // A refused value yields no arguments, so nothing is spawned and started stays 0. The
  // '|'-separated text is passed as one single argument. A 1 says that the program was started,
  // not that the download finished.
  if (const auto args = velor::webbridge::BuildDownloaderArguments(fields, DownloadFolder(folder)))
    started = velor::platform::SpawnProcess(DownloaderProgram(folder), {*args}) != nullptr ? 1 : 0;
  if (success != nullptr) *success = started;
  return VELOR_S_OK;
}

VELOR_HRESULT InterfaceSupportsErrorInfo(void*, const char* iid) {
  return iid != nullptr && GuidEquals(iid, WEBBRIDGE_IID_IDOWNLOADBROKER) ? VELOR_S_OK
                                                                          : VELOR_S_FALSE;
}

VELOR_HRESULT GetSafety(void* self, const char*, uint32_t* supported, uint32_t* enabled) {
  if (supported == nullptr || enabled == nullptr) return VELOR_E_POINTER;
  *supported = WEBBRIDGE_SAFETY_OPTIONS;
  *enabled = Owner(self)->safety_enabled;
  return VELOR_S_OK;
}

// Changes only the options named in mask and keeps the others. With 1 enabled before, mask 2 and
// enabled 2 give (1 & ~2) | (2 & 2) = 3; mask 2 and enabled 0 would then bring it back to 1. A
// mask with an unsupported bit is refused before anything changes.
VELOR_HRESULT SetSafety(void* self, const char*, uint32_t mask, uint32_t enabled) {
  if ((mask & ~WEBBRIDGE_SAFETY_OPTIONS) != 0) return VELOR_E_FAIL;
  Broker* b = Owner(self);
  b->safety_enabled = (b->safety_enabled & ~mask) | (enabled & mask);
  return VELOR_S_OK;
}

// In each table the three common methods come first, in the order COM callers rely on, followed by
// the interface's own.
const IDownloadBrokerVtbl kBrokerVtbl = {QueryInterface, AddRef, Release, DownloadContentsFiles};
const ISupportErrorInfoVtbl kErrorInfoVtbl = {QueryInterface, AddRef, Release,
                                              InterfaceSupportsErrorInfo};
const IObjectSafetyVtbl kSafetyVtbl = {QueryInterface, AddRef, Release, GetSafety, SetSafety};

// The class object: static, never freed; its locks keep the library loaded.
VELOR_HRESULT FactoryQueryInterface(void* self, const char* iid, void** out) {
  if (out == nullptr) return VELOR_E_POINTER;
  *out = nullptr;
  if (iid != nullptr &&
      (GuidEquals(iid, VELOR_IID_IUNKNOWN) || GuidEquals(iid, VELOR_IID_ICLASSFACTORY))) {
    *out = self;
    return VELOR_S_OK;
  }
  return VELOR_E_NOINTERFACE;
}
// The counts are fixed because the factory is static. Holding a factory pointer therefore does not
// keep the library loaded; only FactoryLockServer or a live Broker does.
uint32_t FactoryAddRef(void*) { return 2; }
uint32_t FactoryRelease(void*) { return 1; }

VELOR_HRESULT FactoryCreateInstance(void*, void* outer, const char* iid, void** out) {
  if (out == nullptr) return VELOR_E_POINTER;
  *out = nullptr;
  // Aggregation, where an outer object would take over this one's identity, is not supported.
  if (outer != nullptr) return VELOR_CLASS_E_NOAGGREGATION;
  auto* b = new (std::nothrow) Broker{};
  if (b == nullptr) return VELOR_E_OUTOFMEMORY;
  b->broker = {&kBrokerVtbl, b};
  b->error_info = {&kErrorInfoVtbl, b};
  b->safety = {&kSafetyVtbl, b};
  ++g_objects;
  // The count goes from 1 to 2 here and back to 1 with the Release below, leaving the caller's
  // reference. If the interface is unknown it goes from 1 to 0 instead, so that same Release
  // deletes the object and lowers g_objects again.
  const VELOR_HRESULT hr = QueryInterface(&b->broker, iid, out);
  Release(&b->broker);  // the creation's own reference
  return hr;
}

VELOR_HRESULT FactoryLockServer(void*, int32_t lock) {
  if (lock)
    ++g_locks;
  else
    --g_locks;
  return VELOR_S_OK;
}

const VelorClassFactoryVtbl kFactoryVtbl = {FactoryQueryInterface, FactoryAddRef, FactoryRelease,
                                            FactoryCreateInstance, FactoryLockServer};
VelorClassFactory g_factory = {&kFactoryVtbl};

bool WriteDefault(const std::string& path, const std::string& value) {
  auto key = RegistryKey::Create(HKEY_CLASSES_ROOT, path);
  return key && key->WriteString("", value);
}

using velor::webbridge::kTypeLibrary;

std::string TypeLibKey() { return std::string("TypeLib\\") + WEBBRIDGE_LIBID; }
std::string InterfaceKey() { return std::string("Interface\\") + WEBBRIDGE_IID_IDOWNLOADBROKER; }

// The type library, as the system registers one: its version's key with the
// library's help text, the file that holds it per locale, its flags and help
// folder; and its interface, with the library it is described in and the
// marshaler that carries it.
bool RegisterTypeLibrary(const fs::path& module) {
  const std::string version = TypeLibKey() + "\\" + kTypeLibrary.version;
  const std::string iface = InterfaceKey();
  // The chain stops at the first write that fails, and the caller reports it as a registry error.
  bool ok = WriteDefault(version, kTypeLibrary.help) &&
            WriteDefault(version + "\\" + kTypeLibrary.locale + "\\win32", module.string()) &&
            WriteDefault(version + "\\FLAGS", "0") &&
            WriteDefault(version + "\\HELPDIR", module.parent_path().string()) &&
            WriteDefault(iface, kTypeLibrary.interface_name) &&
            WriteDefault(iface + "\\ProxyStubClsid", kTypeLibrary.proxy_stub_clsid) &&
            WriteDefault(iface + "\\ProxyStubClsid32", kTypeLibrary.proxy_stub_clsid) &&
            WriteDefault(iface + "\\TypeLib", WEBBRIDGE_LIBID);
  if (ok) {
    // Version is a named value, which WriteDefault cannot write, so the key made above is opened
    // again.
    auto key = RegistryKey::Open(HKEY_CLASSES_ROOT, iface + "\\TypeLib");
    ok = key && key->WriteString("Version", kTypeLibrary.version);
  }
  return ok;
}

// Its version's key and its interface's; the library's key goes with its
// last version.
void UnregisterTypeLibrary() {
  // The version goes first, so that the library's key has lost this subkey when its own removal is
  // tried.
  RegistryKey::DeleteTree(HKEY_CLASSES_ROOT, TypeLibKey() + "\\" + kTypeLibrary.version);
  RegistryKey::DeleteKey(HKEY_CLASSES_ROOT, TypeLibKey());
  RegistryKey::DeleteTree(HKEY_CLASSES_ROOT, InterfaceKey());
}

}  // namespace

VELOR_HRESULT DllCanUnloadNow(void) {
  return g_objects.load() == 0 && g_locks.load() == 0 ? VELOR_S_OK : VELOR_S_FALSE;
}

VELOR_HRESULT DllGetClassObject(const char* clsid, const char* iid, void** out) {
  if (out == nullptr) return VELOR_E_POINTER;
  *out = nullptr;
  if (clsid == nullptr || !GuidEquals(clsid, WEBBRIDGE_CLSID)) return VELOR_CLASS_E_CLASSNOTAVAILABLE;
  return FactoryQueryInterface(&g_factory, iid, out);
}

// Writes the application id, then the type library, then the class with its ProgIDs. Each stage
// has its own error code, so the result tells how far registration got.
VELOR_HRESULT DllRegisterServer(void) {
  const std::string module = ModulePath().string();
  if (module.empty()) return VELOR_E_FAIL;
  const std::string cls = std::string("CLSID\\") + WEBBRIDGE_CLSID;
  bool ok = WriteDefault(std::string("AppID\\") + WEBBRIDGE_APPID, "Webbridge");
  if (ok) {
    auto key = RegistryKey::Create(HKEY_CLASSES_ROOT, "AppID\\Webbridge.DLL");
    ok = key && key->WriteString("AppID", WEBBRIDGE_APPID);
  }
  if (!ok) return VELOR_E_FAIL;
  if (!RegisterTypeLibrary(module)) return VELOR_TYPE_E_REGISTRYACCESS;
  // The class key is written anew each time; CLSID itself is shared.
  RegistryKey::DeleteTree(HKEY_CLASSES_ROOT, cls);
  ok = WriteDefault(WEBBRIDGE_PROGID_VERSION, kClassName) &&
       WriteDefault(std::string(WEBBRIDGE_PROGID_VERSION) + "\\CLSID", WEBBRIDGE_CLSID) &&
       WriteDefault(WEBBRIDGE_PROGID, kClassName) &&
       WriteDefault(std::string(WEBBRIDGE_PROGID) + "\\CLSID", WEBBRIDGE_CLSID) &&
       WriteDefault(std::string(WEBBRIDGE_PROGID) + "\\CurVer", WEBBRIDGE_PROGID_VERSION) &&
       WriteDefault(cls, kClassName) && WriteDefault(cls + "\\ProgID", WEBBRIDGE_PROGID_VERSION) &&
       WriteDefault(cls + "\\VersionIndependentProgID", WEBBRIDGE_PROGID) &&
       RegistryKey::Create(HKEY_CLASSES_ROOT, cls + "\\Programmable").has_value() &&
       WriteDefault(cls + "\\InprocServer32", module) &&
       WriteDefault(cls + "\\TypeLib", WEBBRIDGE_LIBID);
  if (ok) {
    auto inproc = RegistryKey::Open(HKEY_CLASSES_ROOT, cls + "\\InprocServer32");
    auto key = RegistryKey::Open(HKEY_CLASSES_ROOT, cls);
    // Apartment asks COM to call an object on the thread of the apartment that created it.
    ok = inproc && inproc->WriteString("ThreadingModel", "Apartment") && key &&
         key->WriteString("AppID", WEBBRIDGE_APPID);
  }
  return ok ? VELOR_S_OK : VELOR_SELFREG_E_CLASS;
}

// Each removal is tried whatever became of the ones before it, so a partly registered library can
// be cleared too.
VELOR_HRESULT DllUnregisterServer(void) {
  UnregisterTypeLibrary();
  RegistryKey::DeleteTree(HKEY_CLASSES_ROOT, WEBBRIDGE_PROGID_VERSION);
  RegistryKey::DeleteTree(HKEY_CLASSES_ROOT, WEBBRIDGE_PROGID);
  RegistryKey::DeleteTree(HKEY_CLASSES_ROOT, std::string("CLSID\\") + WEBBRIDGE_CLSID);
  RegistryKey::DeleteTree(HKEY_CLASSES_ROOT, std::string("AppID\\") + WEBBRIDGE_APPID);
  RegistryKey::DeleteTree(HKEY_CLASSES_ROOT, "AppID\\Webbridge.DLL");
  return VELOR_S_OK;
}
