/*
 * Resolves a registered class to a shared library and makes objects from it. A ProgID is turned
 * into a class id, the id into an absolute path, and the path into a loaded library whose exported
 * entry points an InprocServer keeps. Each lookup checks the text it read from the registry before
 * using it, and reports failure as nullopt. CreateInstance then goes through the library's class
 * factory for each object.
 */
#include "common/platform/inproc_server.h"

#include <dlfcn.h>

#include <cctype>

#include "common/platform/registry.h"
#include "common/platform/text.h"

namespace velor::platform {

// The 38 characters are 32 hex digits, four dashes and two braces. With the opening brace at index
// 0, the first group fills 1 to 8, so the dashes fall at 9, 14, 19 and 24.
bool IsGuidText(std::string_view t) {
  if (t.size() != 38 || t.front() != '{' || t.back() != '}') return false;
  for (size_t i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? t[i] != '-' : !std::isxdigit(static_cast<unsigned char>(t[i]))) return false;
  }
  return true;
}

// Two identical strings that are not brace ids still compare as unequal.
bool GuidEquals(std::string_view a, std::string_view b) {
  return IsGuidText(a) && IsGuidText(b) && text::EqualsNoCase(a, b);
}

std::optional<std::string> ClsidFromProgId(std::string_view progid_in) {
  std::string progid(progid_in);
  // A backslash would turn the name into a path to a deeper key.
  if (progid.empty() || progid.find('\\') != std::string::npos) return std::nullopt;
  // A version-independent ProgID names its current version; one step only,
  // so that two entries naming each other cannot loop.
  if (auto cur = RegistryKey::Open(HKEY_CLASSES_ROOT, progid + "\\CurVer")) {
    std::string version;
    // An unusable CurVer value leaves the given ProgID in place, so its own CLSID key is tried.
    if (cur->ReadString("", &version) && !version.empty() &&
        version.find('\\') == std::string::npos)
      progid = version;
  }
  auto key = RegistryKey::Open(HKEY_CLASSES_ROOT, progid + "\\CLSID");
  std::string clsid;
  if (!key || !key->ReadString("", &clsid) || !IsGuidText(clsid)) return std::nullopt;
  return clsid;
}

std::optional<std::filesystem::path> InprocServerPath(std::string_view clsid) {
  if (!IsGuidText(clsid)) return std::nullopt;
  auto key = RegistryKey::Open(HKEY_CLASSES_ROOT, "CLSID\\" + std::string(clsid) + "\\InprocServer32");
  std::string path;
  if (!key || !key->ReadString("", &path) || path.empty() || path[0] != '/') return std::nullopt;
  return std::filesystem::path(path);
}

InprocServer::~InprocServer() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

VELOR_HRESULT InprocServer::CreateInstance(const char* iid, void** out) const {
  if (out == nullptr) return VELOR_E_POINTER;
  *out = nullptr;
  VelorClassFactory* factory = nullptr;
  VELOR_HRESULT hr = get_class_object_(clsid_.c_str(), VELOR_IID_ICLASSFACTORY,
                                       reinterpret_cast<void**>(&factory));
  // The factory pointer is used only after VELOR_S_OK; a null one despite that result becomes
  // VELOR_E_FAIL.
  if (hr != VELOR_S_OK) return hr;
  if (factory == nullptr) return VELOR_E_FAIL;
  hr = factory->vtbl->CreateInstance(factory, nullptr, iid, out);
  // The factory is needed for this one call, so its reference is dropped whether or not an object
  // was made.
  factory->vtbl->Release(factory);
  return hr;
}

VELOR_HRESULT InprocServer::CanUnloadNow() const {
  // Without the optional export the library is reported as still in use.
  return can_unload_now_ != nullptr ? can_unload_now_() : VELOR_S_FALSE;
}

std::unique_ptr<InprocServer> LoadInprocServer(std::string_view clsid, std::string* why) {
  const auto path = InprocServerPath(clsid);
  if (!path) {
    if (why) *why = "class not registered";
    return nullptr;
  }
  // RTLD_NOW makes unresolved functions fail here rather than at a later call; RTLD_LOCAL keeps
  // this library's symbols out of the lookup for libraries loaded afterwards.
  void* handle = ::dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    if (why) *why = ::dlerror();
    return nullptr;
  }
  auto get = reinterpret_cast<VelorDllGetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
  if (get == nullptr) {
    ::dlclose(handle);
    if (why) *why = "no DllGetClassObject";
    return nullptr;
  }
  std::unique_ptr<InprocServer> server(new InprocServer());
  server->clsid_ = std::string(clsid);
  server->path_ = *path;
  // From here the destructor closes the handle.
  server->handle_ = handle;
  server->get_class_object_ = get;
  server->can_unload_now_ =
      reinterpret_cast<VelorDllCanUnloadNowFn>(::dlsym(handle, "DllCanUnloadNow"));
  return server;
}

}  // namespace velor::platform
