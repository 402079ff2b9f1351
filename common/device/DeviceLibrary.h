// The binder of the device identification provider (libDeviceIdent.so in
// the program folder): loads the library, binds its entry points by name,
// keeps the number of the one open session. Paths and the log text cross as
// UTF-8, the file system's own bytes, so that a card mounted under any name
// is found (a code page in between would turn what it cannot hold into '?').
//
// A binder is a local object of one operation: Load, OpenSession, the
// questions, CloseSession, Unload. Unload (and the destructor) also close an
// open session.
#pragma once

#include <cstdint>
#include <string>

#include "common/device/devident/DeviceIdentProvider.h"

namespace velor {

class CDeviceLibrary {
 public:
  static constexpr size_t kBlockSize = 4164;
  static constexpr size_t kLogTextBytes = 512;

  CDeviceLibrary() = default;
  ~CDeviceLibrary();
  CDeviceLibrary(const CDeviceLibrary&) = delete;
  CDeviceLibrary& operator=(const CDeviceLibrary&) = delete;

  // 1 when the library is loaded with every entry point; a second Load on a
  // loaded binder keeps the library it has.
  int Load();
  // 1 when the session is open on the path; anything else is a failure.
  // With card_root, the path is on that card and read below its root
  // through no link; without, it is a PC folder's (the program folder's).
  int OpenSession(const std::string& path, const std::string& card_root);
  // Family code of the open session; -1 without one.
  int GetFamilyCode();
  // Fills block (kBlockSize bytes); -1 without a session or on failure.
  int ReadDeviceText(uint8_t* block, int family);
  // The provider's message of the session; "" without a session.
  std::string GetLogText();
  void CloseSession();
  // 1 when the library was freed, 0 when nothing was loaded or freeing failed.
  int Unload();

  bool IsLoaded() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
  DevIdentNewSessionFn new_session_ = nullptr;
  DevIdentOpenSessionFn open_session_ = nullptr;
  DevIdentOpenSessionBelowFn open_session_below_ = nullptr;
  DevIdentFamilyCodeFn family_code_ = nullptr;
  DevIdentReadTextFn read_text_ = nullptr;
  DevIdentLogTextFn log_text_ = nullptr;
  DevIdentCloseSessionFn close_session_ = nullptr;
  int32_t session_ = -1;
};

}  // namespace velor
