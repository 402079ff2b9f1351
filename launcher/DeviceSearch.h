// The launcher's side of the device cards, without windows:
//
// - the autorun policy that the main window turns off for its run and puts
//   back at exit, and the start-up cleaning of the autorun files on every
//   removable card that carries an identity marker;
// - the launcher's policy on the suite's device finder: the card check before
//   the login, and the matching of the member's device list against the card;
// - the page arithmetic of the device choice dialog, and the fixed-disk rule
//   of the settings dialog's folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/device/DeviceFinder.h"
#include "common/platform/message_target.h"
#include "common/platform/volumes.h"
#include "common/service/ParserRecords.h"

namespace velor::launcher {

// ---- autorun policy ----

constexpr const char* kAutorunPolicyKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
constexpr const char* kAutorunPolicyValue = "NoDriveTypeAutoRun";
constexpr uint32_t kAutorunPolicyAddend = 0x1FC;
// The values as they were before a run changed them, kept in the store until
// that run puts them back: a run that dies leaves them to the next start.
constexpr const char* kAutorunSavedKey = "Software\\Velor\\Startdeck\\AutorunPolicy";
constexpr const char* kAutorunSavedUser = "SavedUserValue";
constexpr const char* kAutorunSavedMachine = "SavedMachineValue";

struct AutorunPolicyState {
  uint32_t user_value = 0;
  uint32_t machine_value = 0;
  bool saved = false;  // both values were read at start
};

// 1 when both values were read and the new one written, else 0 (nothing is
// saved then). Values that an earlier run kept and never put back (it was
// killed) are put back first, so that the sum is taken once, from the
// originals; the originals are kept in the store before anything changes.
int ApplyAutorunPolicy(AutorunPolicyState& state);
// Writes back only what ApplyAutorunPolicy saved, then forgets the kept copy.
void RestoreAutorunPolicy(const AutorunPolicyState& state);

// ---- card cleaning ----

// Every removable volume with a size and an identity marker in its root.
void CleanDeviceCards();
// Deletes root's Autorun.inf with the program it names (only a regular file
// directly in root, named as one path part), and every file whose name holds
// ".bat". root ends with '/'. Everything is reached from the root opened
// once, through no link: 0, or the errno when the root cannot be opened (a
// link in its place among them), and then nothing is deleted.
int RemoveAutorunFiles(const std::string& root);
// Unlinks one file (a link there goes itself) from its folder opened without
// following a link at its name; never a folder; failures are silent.
void DeleteFileSilently(const std::string& path);

// ---- the card check and the member's devices ----

constexpr int32_t kFinderMode = 3;

// The launcher's form of the suite's finder.
class CLauncherDeviceFinder {
 public:
  CLauncherDeviceFinder();

  // 1 = exactly one card found, 0 = stop the login.
  int CheckCard(platform::TargetHandle window, int32_t* finder_mode);
  void SetMemberCredentials(const std::string& coded_user_id, const std::string& coded_password);
  // 1 = the member's list is loaded (with a match or without), 0 = stop.
  int LoadMemberDevices(int32_t finder_mode);
  // Records the last member device whose product code equals a marked
  // card's, with its position in the list; the list keeps every device, so
  // that every position means the same device everywhere.
  int MatchMemberDevices();
  int HasMarkedProductCode() const;
  int InitSDCard(int32_t finder_mode);
  // Logout: forgets the match and the cards.
  void Clear();
  // Where LoadMemberDevices puts its two boxes (the server trouble and the
  // service's notice); the suite message box when none is given. The device
  // search gives one that drops the boxes of a search a logout has dropped.
  void SetAsk(std::function<void(int kind, const std::string& text)> ask) { ask_ = std::move(ask); }

  CDeviceFinder& finder() { return finder_; }
  int32_t found() const { return found_; }
  int32_t matched_index() const { return matched_index_; }
  const std::optional<_NAVILIST>& matched_device() const { return matched_; }
  const std::string& coded_user_id() const { return coded_user_id_; }
  const std::string& coded_password() const { return coded_password_; }

 private:
  std::string MarkedProductCode(const _CONNECTED_DEVICE_INFO& rec) const;
  void Ask(int kind, const std::string& text);

  CDeviceFinder finder_;
  platform::TargetHandle notify_;
  int32_t found_ = 0;
  int32_t matched_index_ = 0;
  std::optional<_NAVILIST> matched_;
  std::string coded_user_id_;
  std::string coded_password_;
  std::function<void(int kind, const std::string& text)> ask_;
};

// ---- paging of the device choice dialog ----

constexpr int32_t kDevicesPerPage = 200;

// The index of the last page: a full last page ends the list (400 devices
// make pages 0 and 1, not an empty third one).
int32_t LastDevicePage(int32_t device_count);

struct DevicePagingState {
  int32_t page = 0;
  int32_t last_page = 0;
  bool ok_shown = true;
  bool previous_enabled = false;
  bool next_enabled = false;
  bool paging_shown = false;
  std::string page_text;
};

// The dialog's first state for a count; then the previous and next presses.
DevicePagingState FirstDevicePage(int32_t device_count);
void PreviousDevicePage(DevicePagingState& s);
void NextDevicePage(DevicePagingState& s);
// First and one-past-last device positions of a page.
std::pair<int32_t, int32_t> DevicePageRange(int32_t page, int32_t device_count);

// ---- settings dialog: folders on a fixed disk ----

// True when the volume that holds folder is a non-removable local block
// device: removable, network, optical and memory file systems, and a folder
// on no volume at all, are refused.
bool IsOnFixedDisk(const std::filesystem::path& folder);
bool IsFixedDiskVolume(const platform::Volume& volume);

}  // namespace velor::launcher
