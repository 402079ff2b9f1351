// VelorRAPI, the data manager's device link: it finds out whether a handheld
// is connected over ActiveSync and which of its storage cards the data manager
// works on (the probe), copies the device-side library Probewell to the
// handheld and reads the device record through it.
//
// The probe connects, copies \Windows\Probewell.dll (the build for the
// handheld's processor, from the program folder), asks the handheld for its
// device-type code and its cards, chooses the memory card and disconnects
// again; its questions go through ShowMessageBox. It runs on the window
// thread. Every path out of the probe ends the connection it made.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "datamanager/PdaInfo.h"
#include "datamanager/RapiLibrary.h"

namespace velor::datadeck {

// The probe's messages.
inline constexpr const char* kMsgUnknownProcessor = "VelorRAPI::DownloadDll() : \n Unknown Processor";
inline constexpr const char* kMsgDllDownloadError = "DLL Download Error";
inline constexpr const char* kMsgDeviceFull = "메모리에 저장공간이 없습니다.\n설치를 중단합니다";
inline constexpr const char* kMsgInfoUnreadable =
    "단말의 정보를 읽어 올수 없습니다.\n연결을 확인하시고 다시 시도 하십시오";
inline constexpr const char* kMsgCardReaderOnly = "zir 제품 카드리더기만 사용하실 수 있습니다.";
inline constexpr const char* kMsgNoMemory =
    "PDA에 Memory가 없습니다. 설치할 메모리를 넣으세요.\n Memory를 다시 검색하시겠습니까?";
inline constexpr const char* kMsgSeveralMemories =
    "PDA에 설치 가능한 메모리가 두개 이상 검색되었습니다.\n설치할 메모리만 남기고 제거 하여 주세요\n"
    "Memory를 다시 검색하시겠습니까?";

// The handheld's copy of Probewell and its module name for CeRapiInvoke.
inline constexpr const char* kDeviceLibraryPath = "\\Windows\\Probewell.dll";
inline constexpr const char16_t* kDeviceModule = u"Probewell";

// Results of PushFileToDevice.
constexpr int kPushCopied = 0;
constexpr int kPushFailed = 1;
constexpr int kPushDeviceFull = 3;

class VelorRAPI {
 public:
  static constexpr uint32_t kMinCardMb = 200;  // a memory card must be larger
  static constexpr uint32_t kNateStoreMb = 256;
  static constexpr size_t kCopyBufferBytes = 20480;
  static constexpr size_t kCopyChunkBytes = 10240;

  VelorRAPI();
  ~VelorRAPI();
  VelorRAPI(const VelorRAPI&) = delete;
  VelorRAPI& operator=(const VelorRAPI&) = delete;

  // TRUE when a handheld is connected and usable; sets the device record and,
  // when a card was chosen, the device root. plain_connect: CeRapiInit instead
  // of the timed connect (a probe asked again by the user is always timed).
  BOOL ProbeDevice(int plain_connect);
  // TRUE when Probewell for the handheld's processor was copied to it.
  BOOL DownloadDll();
  // kPushCopied, kPushFailed, or kPushDeviceFull (after the full-handheld text).
  int PushFileToDevice(const std::filesystem::path& pc_path, const std::string& device_path);
  // Fills the type code, model name and cards with their sizes; FALSE when an
  // input block cannot be allocated. The connection must be up.
  BOOL ReadDeviceInfo(PDA_INFO& info);

  const PDA_INFO& DeviceInfo() const { return pda_; }
  const std::string& DeviceRoot() const { return device_root_; }
  // 1 when the last scan found a usable handheld (the drive scan sets it).
  int ActiveSyncFlag() const { return active_sync_; }
  void SetActiveSyncFlag(int flag) { active_sync_ = flag; }
  RapiLibrary& Rapi() { return *rapi_; }

 private:
  enum class ProbeEnd { kUsable, kFailed, kAgain };
  ProbeEnd ProbeOnce(int plain_connect);
  void ChooseCard();

  std::unique_ptr<RapiLibrary> rapi_;
  PDA_INFO pda_;
  std::string device_root_;
  int active_sync_ = 0;
};

}  // namespace velor::datadeck
