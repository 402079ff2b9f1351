/*
 * Loads the device identification provider at run time and passes calls on to it through function
 * pointers. One object holds one library handle and at most one session. The order is load, open a
 * session, ask for the family code, read the text block, close, unload; a call made without a
 * library or session gives a failure value or does nothing.
 */
#include "common/device/DeviceLibrary.h"

#include <dlfcn.h>

#include "common/platform/folders.h"

namespace velor {

CDeviceLibrary::~CDeviceLibrary() { Unload(); }

int CDeviceLibrary::Load() {
  if (handle_) return 1;
  const auto path = platform::ProgramFolder() / devinfo::kProviderFile;
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) return 0;
  new_session_ = reinterpret_cast<DevIdentNewSessionFn>(::dlsym(handle_, "DevIdent_NewSession"));
  open_session_ = reinterpret_cast<DevIdentOpenSessionFn>(::dlsym(handle_, "DevIdent_OpenSession"));
  open_session_below_ =
      reinterpret_cast<DevIdentOpenSessionBelowFn>(::dlsym(handle_, "DevIdent_OpenSessionBelow"));
  family_code_ = reinterpret_cast<DevIdentFamilyCodeFn>(::dlsym(handle_, "DevIdent_FamilyCode"));
  read_text_ = reinterpret_cast<DevIdentReadTextFn>(::dlsym(handle_, "DevIdent_ReadText"));
  log_text_ = reinterpret_cast<DevIdentLogTextFn>(::dlsym(handle_, "DevIdent_LogText"));
  close_session_ = reinterpret_cast<DevIdentCloseSessionFn>(::dlsym(handle_, "DevIdent_CloseSession"));
  // All or nothing: with one function missing the library is dropped again, so the other methods
  // need to test only handle_ before calling through a pointer.
  if (!new_session_ || !open_session_ || !open_session_below_ || !family_code_ || !read_text_ || !log_text_ ||
      !close_session_) {
    Unload();
    return 0;
  }
  return 1;
}

int CDeviceLibrary::OpenSession(const std::string& path, const std::string& card_root) {
  if (!handle_) return 0;
  // Ends the session before, as session_ has room for one. If the open below fails, the new
  // session stays held until CloseSession, the next OpenSession or Unload.
  CloseSession();
  const int s = new_session_();
  if (s < 0) return 0;
  session_ = s;
  // The path's own bytes: every name round-trips.
  if (card_root.empty()) return open_session_(session_, path.c_str());
  return open_session_below_(session_, card_root.c_str(), path.c_str());
}

int CDeviceLibrary::GetFamilyCode() {
  if (!handle_ || session_ < 0) return -1;
  return family_code_(session_);
}

int CDeviceLibrary::ReadDeviceText(uint8_t* block, int family) {
  if (!handle_ || session_ < 0 || !block) return -1;
  return read_text_(session_, block, family);
}

std::string CDeviceLibrary::GetLogText() {
  if (!handle_ || session_ < 0) return {};
  char buf[kLogTextBytes] = {};
  log_text_(session_, buf, static_cast<int>(sizeof buf));
  buf[sizeof buf - 1] = '\0';
  return buf;
}

void CDeviceLibrary::CloseSession() {
  if (handle_ && session_ >= 0) close_session_(session_);
  session_ = -1;
}

int CDeviceLibrary::Unload() {
  // The session must end before dlclose, since close_session_ points into the library.
  CloseSession();
  if (!handle_) return 0;
  const int rc = ::dlclose(handle_);
  handle_ = nullptr;
  new_session_ = nullptr;
  open_session_ = nullptr;
  family_code_ = nullptr;
  read_text_ = nullptr;
  log_text_ = nullptr;
  close_session_ = nullptr;
  return rc == 0 ? 1 : 0;
}

}  // namespace velor
