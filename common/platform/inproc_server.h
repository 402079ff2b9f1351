// Finding and loading an in-process server (a COM class) through the registry
// store: ProgID -> CLSID (following CurVer) -> InprocServer32 -> the library,
// loaded by its absolute path and asked for a new object.
//
//   auto server = LoadInprocServer(*ClsidFromProgId("Webbridge.DownloadBroker"));
//   void* obj = nullptr;
//   if (server && server->CreateInstance(kIID_IDownloadBroker, &obj) == VELOR_S_OK) ...
//
// The loaded library stays loaded while the InprocServer lives; objects it
// made must be released before that.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/platform/com_abi.h"

namespace velor::platform {

// True for a brace id "{8-4-4-4-12 hex}".
bool IsGuidText(std::string_view text);
bool GuidEquals(std::string_view a, std::string_view b);

// HKCR\<progid>\CLSID, after HKCR\<progid>\CurVer when present.
std::optional<std::string> ClsidFromProgId(std::string_view progid);
// HKCR\CLSID\<clsid>\InprocServer32 default value, when it is an absolute path.
std::optional<std::filesystem::path> InprocServerPath(std::string_view clsid);

class InprocServer {
 public:
  ~InprocServer();
  InprocServer(const InprocServer&) = delete;
  InprocServer& operator=(const InprocServer&) = delete;

  const std::string& clsid() const { return clsid_; }
  const std::filesystem::path& path() const { return path_; }
  // Asks the class object for a new object with interface iid.
  VELOR_HRESULT CreateInstance(const char* iid, void** out) const;
  // The library's DllCanUnloadNow (S_FALSE while objects live).
  VELOR_HRESULT CanUnloadNow() const;

 private:
  friend std::unique_ptr<InprocServer> LoadInprocServer(std::string_view clsid, std::string*);
  InprocServer() = default;
  std::string clsid_;
  std::filesystem::path path_;
  void* handle_ = nullptr;
  VelorDllGetClassObjectFn get_class_object_ = nullptr;
  VelorDllCanUnloadNowFn can_unload_now_ = nullptr;
};

// nullptr when the class is not registered, its library is missing or lacks
// DllGetClassObject (*why says which).
std::unique_ptr<InprocServer> LoadInprocServer(std::string_view clsid, std::string* why = nullptr);

}  // namespace velor::platform
