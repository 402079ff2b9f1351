/*
 * Loads the RAPI library at run time, binds its functions by name and keeps count of the
 * connection. Load has to come first: Connect and ConnectTimed return 0 while the entries they
 * need are empty. Both end an earlier connection before they start one, and holds_connection_
 * records that an uninit is owed, which Disconnect pays once. The global pointer lets other code
 * find the object and does not own it.
 */
#include "datamanager/RapiLibrary.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>

#include "common/platform/clock.h"
#include "common/platform/folders.h"
#include "common/platform/text.h"

namespace velor::datadeck {
namespace {

std::atomic<RapiLibrary*> g_rapi{nullptr};

// How often the timed connect looks at the event.
constexpr uint32_t kPollMs = 10;

template <typename Fn>
void Bind(void* module, Fn& entry, const char* name) {
  entry = reinterpret_cast<Fn>(::dlsym(module, name));
}

}  // namespace

RapiLibrary::~RapiLibrary() {
  // The connection ends before the library is closed, because CeRapiUninit is code inside it. The
  // exchange below clears the global pointer only if it still names this object, so one registered
  // since then stays.
  Disconnect();
  if (module_) ::dlclose(module_);
  RapiLibrary* self = this;
  g_rapi.compare_exchange_strong(self, nullptr);
}

RapiLibrary* RapiLibrary::Global() { return g_rapi.load(); }
void RapiLibrary::SetGlobal(RapiLibrary* rapi) { g_rapi.store(rapi); }

BOOL RapiLibrary::Load() {
  // A repeated Load skips dlopen, so the single dlclose in the destructor matches. After a failure
  // module_ stays null and the next Load tries again.
  if (!module_) {
    const auto path = platform::ProgramFolder() / rapi::kLibraryFile;
    module_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module_) return 0;
  }
  Bind(module_, CeCreateFile, "CeCreateFile");
  Bind(module_, CeWriteFile, "CeWriteFile");
  Bind(module_, CeCloseHandle, "CeCloseHandle");
  Bind(module_, CeFindFirstFile, "CeFindFirstFile");
  Bind(module_, CeGetFileSize, "CeGetFileSize");
  Bind(module_, CeReadFile, "CeReadFile");
  Bind(module_, CeFindNextFile, "CeFindNextFile");
  Bind(module_, CeCreateDirectory, "CeCreateDirectory");
  Bind(module_, CeCreateProcess, "CeCreateProcess");
  Bind(module_, CeGetSystemInfo, "CeGetSystemInfo");
  Bind(module_, CeGetLastError, "CeGetLastError");
  Bind(module_, CeSetFileAttributes, "CeSetFileAttributes");
  Bind(module_, CeDeleteFile, "CeDeleteFile");
  Bind(module_, CeFindClose, "CeFindClose");
  Bind(module_, CeRapiFreeBuffer, "CeRapiFreeBuffer");
  Bind(module_, CeRapiInitEx, "CeRapiInitEx");
  Bind(module_, CeFindAllFiles, "CeFindAllFiles");
  Bind(module_, CeCopyFile, "CeCopyFile");
  Bind(module_, CeRemoveDirectory, "CeRemoveDirectory");
  Bind(module_, CeRapiInvoke, "CeRapiInvoke");
  Bind(module_, CeGetFileAttributes, "CeGetFileAttributes");
  Bind(module_, CeGetSpecialFolderPath, "CeGetSpecialFolderPath");
  Bind(module_, CeMoveFile, "CeMoveFile");
  Bind(module_, CeRapiUninit, "CeRapiUninit");
  Bind(module_, CeRapiInit, "CeRapiInit");
  return 1;
}

BOOL RapiLibrary::Connect() {
  if (!CeRapiInit || !CeRapiUninit) return 0;
  Disconnect();
  const rapi::HRESULT hr = CeRapiInit();
  // Set before the result is looked at, so that Disconnect also ends a failed attempt.
  holds_connection_ = true;
  if (hr < 0) {
    Disconnect();
    return 0;
  }
  return 1;
}

BOOL RapiLibrary::ConnectTimed(const std::atomic<bool>* give_up) {
  if (!CeRapiInitEx || !CeRapiUninit) return 0;
  Disconnect();
  rapi::RAPIINIT init{sizeof(rapi::RAPIINIT), nullptr, 0};
  const rapi::HRESULT hr = CeRapiInitEx(&init);
  holds_connection_ = true;
  if (hr >= 0) {
    platform::Clock& clock = platform::GetClock();
    const uint64_t start = clock.NowMs();
    for (;;) {
      // The result counts only once the event has fired: until then hrRapiInit still holds its
      // starting 0, which would pass for success.
      if (init.heRapiInit && init.heRapiInit->signaled.load(std::memory_order_acquire)) {
        if (init.hrRapiInit >= 0) return 1;
        break;
      }
      const uint64_t waited = clock.NowMs() - start;
      if (waited >= kConnectTimeoutMs) break;
      if (give_up && give_up->load(std::memory_order_acquire)) break;
      // The last sleep is cut to the time left: with 2995 ms waited it lasts 5 ms, not 10, and the
      // event is looked at once more before the limit ends the loop.
      clock.SleepMs(static_cast<uint32_t>(std::min<uint64_t>(kPollMs, kConnectTimeoutMs - waited)));
    }
  }
  // A failed or timed-out attempt is ended too, so that none stays pending.
  Disconnect();
  return 0;
}

void RapiLibrary::Disconnect() {
  if (!holds_connection_) return;
  holds_connection_ = false;
  if (CeRapiUninit) CeRapiUninit();
}

void RapiLibrary::EnumStorageCards(PDA_INFO& info) {
  // A handheld whose root cannot be searched has no cards: the record of an
  // earlier handheld must not stand in for it.
  info.storage.clear();
  if (!CeFindFirstFile || !CeFindNextFile || !CeFindClose) return;
  rapi::CE_FIND_DATA found{};
  const rapi::HANDLE search = CeFindFirstFile(u"\\*", &found);
  if (search == rapi::kInvalidHandle) return;
  constexpr rapi::DWORD kCardAttributes = rapi::kAttrDirectory | rapi::kAttrTemporary;
  do {
    if ((found.dwFileAttributes & kCardAttributes) == kCardAttributes) {
      found.cFileName[kStorageNameUnits - 1] = 0;
      size_t n = 0;
      while (found.cFileName[n]) ++n;
      info.storage.push_back({text::Utf16ToUtf8(std::u16string_view(found.cFileName, n)), 0, 0});
      // Leaves the loop only, so the search handle is still closed below.
      if (info.storage.size() == kMaxStorageCards) break;
    }
  } while (CeFindNextFile(search, &found));
  CeFindClose(search);
}

}  // namespace velor::datadeck
