// RapiLibrary: the data manager's binding of the RAPI layer (librapi.so in the
// program folder, see common/platform/rapi.h). It holds the 25 entry points
// that every part of the data manager reaches the handheld through (the
// device panes and the file operations call them directly), and keeps the
// connection paired: every connect, also one that fails or times out, is
// ended by exactly one CeRapiUninit, and Disconnect without a connection does
// nothing.
//
// One object per data manager, created and deleted with VelorRAPI; Global()
// finds it. Connect and Disconnect belong to the window thread, or to the
// connect's worker while the window thread waits for it; the entry points may
// also be called from the copy worker.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/platform/rapi.h"
#include "datamanager/PdaInfo.h"

namespace velor::datadeck {

using BOOL = int32_t;

class RapiLibrary {
 public:
  static constexpr uint32_t kConnectTimeoutMs = 3000;

  RapiLibrary() = default;
  ~RapiLibrary();
  RapiLibrary(const RapiLibrary&) = delete;
  RapiLibrary& operator=(const RapiLibrary&) = delete;

  // The data manager's one object (nullptr outside its lifetime).
  static RapiLibrary* Global();
  static void SetGlobal(RapiLibrary* rapi);

  // TRUE when librapi.so is loaded and its names bound; a missing name leaves
  // its entry empty. Loading again binds the same functions again.
  BOOL Load();
  bool IsLoaded() const { return module_ != nullptr; }

  // CeRapiInit: TRUE when it did not fail (it waits as long as the layer does).
  BOOL Connect();
  // CeRapiInitEx, then a wait of at most 3000 ms on the process clock for its
  // event: TRUE when the event fired in time with a result that is no failure.
  // The wait ends early, as a failure, once give_up is set (a handheld that
  // was pulled, a window that closes).
  BOOL ConnectTimed(const std::atomic<bool>* give_up = nullptr);
  // CeRapiUninit for the connect this object holds, if any.
  void Disconnect();
  bool HoldsConnection() const { return holds_connection_; }

  // The handheld's storage cards: root folders with the directory and the
  // temporary attribute, at most 10, in the order the search gives them.
  // Replaces info.storage (sizes 0).
  void EnumStorageCards(PDA_INFO& info);

  rapi::PfnCeCreateFile CeCreateFile = nullptr;
  rapi::PfnCeWriteFile CeWriteFile = nullptr;
  rapi::PfnCeCloseHandle CeCloseHandle = nullptr;
  rapi::PfnCeFindFirstFile CeFindFirstFile = nullptr;
  rapi::PfnCeGetFileSize CeGetFileSize = nullptr;
  rapi::PfnCeReadFile CeReadFile = nullptr;
  rapi::PfnCeFindNextFile CeFindNextFile = nullptr;
  rapi::PfnCeCreateDirectory CeCreateDirectory = nullptr;
  rapi::PfnCeCreateProcess CeCreateProcess = nullptr;
  rapi::PfnCeGetSystemInfo CeGetSystemInfo = nullptr;
  rapi::PfnCeGetLastError CeGetLastError = nullptr;
  rapi::PfnCeSetFileAttributes CeSetFileAttributes = nullptr;
  rapi::PfnCeDeleteFile CeDeleteFile = nullptr;
  rapi::PfnCeFindClose CeFindClose = nullptr;
  rapi::PfnCeRapiFreeBuffer CeRapiFreeBuffer = nullptr;
  rapi::PfnCeRapiInitEx CeRapiInitEx = nullptr;
  rapi::PfnCeFindAllFiles CeFindAllFiles = nullptr;
  rapi::PfnCeCopyFile CeCopyFile = nullptr;
  rapi::PfnCeRemoveDirectory CeRemoveDirectory = nullptr;
  rapi::PfnCeRapiInvoke CeRapiInvoke = nullptr;
  rapi::PfnCeGetFileAttributes CeGetFileAttributes = nullptr;
  rapi::PfnCeGetSpecialFolderPath CeGetSpecialFolderPath = nullptr;
  rapi::PfnCeMoveFile CeMoveFile = nullptr;
  rapi::PfnCeRapiUninit CeRapiUninit = nullptr;
  rapi::PfnCeRapiInit CeRapiInit = nullptr;

 private:
  void* module_ = nullptr;
  bool holds_connection_ = false;
};

}  // namespace velor::datadeck
