// VelorRAPI, the data manager's device link: it finds out whether a handheld
// is connected over ActiveSync and which of its storage cards the data manager
// works on (the probe), copies the device-side library Probewell to the
// handheld and reads the device record through it.
//
// The probe connects, copies \Windows\Probewell.dll (the build for the
// handheld's processor, from the program folder), asks the handheld for its
// device-type code and its cards, chooses the memory card and disconnects
// again; its questions go through ShowMessageBox. It runs on the window
// thread, all but its connects: a handheld may take the connect's whole limit
// to answer, or never answer, so each connect is bounded by the timed
// connect's limit and handed to the connect runner, which waits for it off
// the window's thread. Every path out of the probe ends the connection it made.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// The target chooser's messages.
inline constexpr const char* kMsgOneDrive = "이동식 디스크 장치를 찾았습니다. %1에 연결합니다.";      // 101
inline constexpr const char* kMsgHandheldOnly = "ActiveSync 장치를 찾았습니다 ActiveSync로 연결합니다.";  // 102
inline constexpr const char* kMsgNothingFound = "이동식 디스크 및 ActiveSync 장치가 설치 되어 있지 않습니다. ";  // 162
inline constexpr const char* kMsgSeveralTargets =
    "이동식 디스크 및 ActiveSync 장치가 %1개 감지 되었습니다. Velor Manager에 이용할 장치를 선택해주세요.";  // 163
// Said when the chosen handheld does not answer the connect; the card pair stays.
inline constexpr const char* kMsgHandheldConnectFailed =
    "ActiveSync 장치에 연결하지 못했습니다.\n연결을 확인하시고 다시 시도 하십시오";
inline constexpr const char* kActiveSyncEntry = "ActiveSync";

// What the target chooser is asked to show: the message, the first count
// entries of the drive array, the handheld entry, and whether it closes
// itself after 2000 ms.
struct ChooserRequest {
  std::string message;
  std::vector<std::string> drives;
  bool handheld = false;
  bool auto_close = false;
};

// The chooser row of a drive: "label(root)".
std::string DriveEntryText(const std::string& label, const std::string& root);
// Step 4 of the drive scan: the message and the offer for n drives and a handheld.
ChooserRequest PlanChooser(const std::vector<std::string>& drives, bool handheld);

// What the drive scan and the drive handlers do to the windows. The program's
// panes implement it; tests record it.
class ITargetPanes {
 public:
  virtual ~ITargetPanes() = default;
  // Shows the chooser modally; the chosen target, or nullopt when it was
  // closed without OK (the previous choice then stands).
  virtual std::optional<std::string> RunChooser(const ChooserRequest& request) = 0;
  // A drive became the target: the card tree from its root, the PC tree hides it.
  virtual void ShowCardTarget(const std::string& root) = 0;
  // The handheld became the target: the device panes from the device root.
  virtual void ShowHandheldTarget(const std::string& device_root) = 0;
  // The target went: the PC tree lists every drive again, the card panes are emptied.
  virtual void ClearCardTarget() = 0;
  // The file manager's card and device flags (the pane coordinator's routing).
  virtual void SetCoordinatorFlags(int card, int device) = 0;
  // The file manager's device flag: 1 while the handheld's panes are the target.
  virtual int CoordinatorDeviceFlag() const = 0;
  // A shell change below the PC's folders for the coordinator.
  virtual void OnShellChange(const std::string& path1, const std::string& path2, uint32_t event,
                             const std::string& card_root, int card_flag, int active_sync) {
    (void)path1, (void)path2, (void)event, (void)card_root, (void)card_flag, (void)active_sync;
  }
};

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
  // when a card was chosen, the device root. plain_connect: the probe after a
  // device change; it connects as every probe does, with the timed connect,
  // since the plain connect waits without end for a handheld that never answers.
  BOOL ProbeDevice(int plain_connect);
  // TRUE when Probewell for the handheld's processor was copied to it.
  BOOL DownloadDll();
  // kPushCopied, kPushFailed, or kPushDeviceFull (after the full-handheld text).
  int PushFileToDevice(const std::filesystem::path& pc_path, const std::string& device_path);
  // Fills the type code, model name and cards with their sizes; FALSE when an
  // input block cannot be allocated. The connection must be up.
  BOOL ReadDeviceInfo(PDA_INFO& info);

  // The removable drives of the volume list (removable, size above 0) are
  // appended to the drive list; returns how many.
  int ScanRemovableDrives();
  // The scan, the probe and the chooser; the choice becomes the target.
  // plain_connect as for ProbeDevice. Returns 1.
  int ScanDrives(int plain_connect);
  // A drive (its mount root) was added: offered in the chooser.
  void OnDriveAdded(const std::string& root);
  // A drive was removed: the target ends when it was the target. An empty
  // root is the handheld's side going while it is the target: the card
  // target it took over from resumes when that card is still there, else the
  // lower row has no target.
  void OnDriveRemoved(const std::string& root);
  // The handheld went: the chooser no longer offers it, until a scan finds
  // one again.
  void OnHandheldRemoved();
  // The drive scan without the handheld, after the handheld that was the
  // target went and left no card target: the chooser offers the removable
  // drives by its table, as at a start without a handheld; without any
  // drive nothing is shown. Returns 1.
  int OfferCards();
  // A change below the PC's folders goes to the pane coordinator.
  void OnShellItemChanged(const std::string& path1, const std::string& path2, uint32_t event);

  void SetPanes(ITargetPanes* panes) { panes_ = panes; }
  // How a connect waits: the window's side runs `connect` on a worker and
  // keeps its window live, showing the wait, until it returns. Without a
  // runner the connect runs in the caller.
  using ConnectRunner = std::function<BOOL(const std::function<BOOL()>& connect)>;
  void SetConnectRunner(ConnectRunner runner) { connect_runner_ = std::move(runner); }
  // Ends a connect that waits, as a failed one: the handheld was pulled, or
  // the window closes. Any thread.
  void GiveUpConnect() { give_up_.store(true, std::memory_order_release); }
  // True while a connect of the link waits; the connection is the worker's then.
  bool Connecting() const { return connecting_; }
  // Tests replace the probe (the default is ProbeDevice).
  void SetProbeForTesting(std::function<BOOL(int)> probe) { probe_ = std::move(probe); }
  const std::vector<std::string>& DriveList() const { return drives_; }
  const std::string& CardRoot() const { return card_root_; }
  int CardFlag() const { return card_flag_; }
  const std::string& Chosen() const { return chosen_; }
  const std::vector<std::string>& ChooserDrives() const { return chooser_drives_; }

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
  int ScanDrivesOnce(int plain_connect);
  // Steps 3-6 of the scan: the drive list and the ActiveSync flag are found.
  int ChooseTarget();
  // The card target is still a removable drive of the volume list.
  bool CardTargetHeld();
  // The timed connect through the connect runner.
  BOOL ConnectBounded();

  std::optional<std::string> RunChooser(const ChooserRequest& request);

  std::unique_ptr<RapiLibrary> rapi_;
  ITargetPanes* panes_ = nullptr;
  std::function<BOOL(int)> probe_;
  ConnectRunner connect_runner_;
  std::atomic<bool> give_up_{false};
  bool connecting_ = false;
  bool scanning_ = false;  // a drive scan runs (its connect may let the window's events in)
  std::vector<std::string> drives_;          // the removable drives of the last scan
  std::vector<std::string> chooser_drives_;  // what the chooser holds between uses
  bool chooser_handheld_ = false;            // the handheld offer of the last scan
  bool in_added_chooser_ = false;            // a chooser of OnDriveAdded is on screen
  std::string chosen_;                       // the chooser's last choice
  std::string card_root_;
  int card_flag_ = 0;
  PDA_INFO pda_;
  std::string device_root_;
  int active_sync_ = 0;
};

}  // namespace velor::datadeck
