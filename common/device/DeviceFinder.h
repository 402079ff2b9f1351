// Finds the navigation device's memory card among the volumes when the
// upgrade manager starts.
//
// SearchCard scans the volume list: removable volumes (and a fixed volume
// labelled "VILIV P2") larger than 200 MB qualify; on each it looks for the
// application folders v3ds and velor3d (also inside the phone application's
// folder) and reads their identity through the device identification
// provider, one record per accepted application folder, or one record per
// volume that has none. InitSDCard prepares the found card; PublishDevices
// copies the accepted records into the application state.
//
// Everything runs on the UI thread. The notify target receives
// WM_CARD_SEARCH_STATE by Send (2: found, 0: ended without a card, 4: the
// card's start-up files were kept at the user's word); it may ignore it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/device/CardMarker.h"
#include "common/device/DeviceRecords.h"
#include "common/platform/message_target.h"

namespace velor {

class CAppState;

constexpr uint32_t WM_CARD_SEARCH_STATE = platform::WM_USER + 500;

// The phone navigation application's folder on a card.
constexpr const char* kAndroidAppFolder = "Android/data/com.quenlow.marlo.velor3d/files";
constexpr const char* kServiceFolder = "R7OSSwitch";
// The label of the one fixed volume (a handheld PC) that is searched too.
constexpr const char* kHandheldLabel = "VILIV P2";

// 1 when path contains the phone application's folder after its first character.
int IsAndroidAppFolder(const std::string& path);

// How a program's build of the finder differs: Mapwright's is the default;
// the launcher traces into its own debug trace, tells its window nothing,
// announces the environment check and searches again on the several-cards
// prompt only at the retry answer (any other answer ends the search).
struct FinderPolicy {
  std::function<void(const std::string&)> trace;  // null: the log manager
  bool notify_search_state = true;                // WM_CARD_SEARCH_STATE
  bool announce_environment_check = false;
  bool several_cards_retry_only = false;
};

class CDeviceFinder {
 public:
  explicit CDeviceFinder(CAppState& owner, FinderPolicy policy = {})
      : owner_(owner), policy_(std::move(policy)) {}

  int SearchCard(platform::TargetHandle window);
  // 0 nothing found, 1 found, 2 several memories and the user said "아니오".
  int FindCardDevice();
  int InitSDCard(platform::TargetHandle window);
  void PublishDevices();

  // A card's files are read below its root (card_root) through no link: an
  // application folder that is a link to a PC folder, or becomes one, gives
  // no device file. An empty card_root is for a PC folder's (the program
  // folder's) device file alone.
  int ListAppFolders(const std::string& root, std::vector<std::string>& list);
  int ReadDeviceIdentity(const std::string& info_path, std::array<std::string, 9>& identity,
                         const std::string& card_root);
  int GetMemoryKind(const std::string& info_path, const std::string& card_root);
  // 1 read, -100 provider unavailable, 0 other failure.
  int ReadDeviceInfo(const std::string& device_path, std::array<std::string, 6>& info, const std::string& card_root);

  const std::vector<_CONNECTED_DEVICE_INFO>& Found() const { return found_; }
  void ClearFound() { found_.clear(); }
  // Cards identified elsewhere (a caller's earlier search, a test's records).
  void SetFound(std::vector<_CONNECTED_DEVICE_INFO> found) { found_ = std::move(found); }
  void SetNotifyWindow(platform::TargetHandle window) { notify_ = std::move(window); }

 private:
  // The device text block of a path: load, open, family code (8192 mapped
  // by the path when map_family), read, close, unload. 1 read, -100 provider
  // unavailable, 0 any other failure.
  int ReadBlock(const std::string& path, const std::string& card_root, bool map_family, std::vector<uint8_t>& block);
  void Notify(platform::WPARAM state);
  void Trace(const std::string& line) const;

  CAppState& owner_;
  FinderPolicy policy_;
  platform::TargetHandle notify_;
  std::vector<_CONNECTED_DEVICE_INFO> found_;
};

}  // namespace velor
