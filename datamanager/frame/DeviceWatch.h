// The main window's change watching, without a window: which shell event
// code a file-system change is, what the frame does for each code, and the
// device-change steps that probe a handheld only once the system has
// finished setting it up (arrival arms, the next "device nodes changed"
// rescans) and swap the lower pair of panes.
//
// Here the shell's notices come from inotify watches on the folders the
// panes show, drives from the volume watcher, and handhelds from a watch on
// the RAPI layer's handheld folder; each is turned into the codes below and
// handed to the same steps.
#pragma once

#include <cstdint>

namespace velor::datadeck {

// Shell change event codes.
enum ShellEvent : uint32_t {
  SHCNE_RENAMEITEM = 0x1,
  SHCNE_CREATE = 0x2,
  SHCNE_DELETE = 0x4,
  SHCNE_MKDIR = 0x8,
  SHCNE_RMDIR = 0x10,
  SHCNE_MEDIAINSERTED = 0x20,
  SHCNE_MEDIAREMOVED = 0x40,
  SHCNE_DRIVEREMOVED = 0x80,
  SHCNE_DRIVEADD = 0x100,
  SHCNE_UPDATEDIR = 0x1000,
  SHCNE_UPDATEITEM = 0x2000,
  SHCNE_RENAMEFOLDER = 0x20000,
};
// The events the frame registers for.
constexpr uint32_t kShellEventMask = 0x2319F;

// What a file-system watch saw, in the watcher's own terms.
enum class FsChange { kCreate, kDelete, kRename, kModify };
// The shell event code of a change to a folder (is_dir) or a file.
uint32_t ShellEventFor(FsChange change, bool is_dir);

// When merged change notices refresh their panes: once the stream has gone
// quiet, and at the latest kLongestMs after its first notice, so that a long
// copy still shows its progress. How long counts as quiet follows the
// stream's pace: kQuietMs after a lone notice, else four times the gap before
// the latest one, between kShortestQuietMs and kQuietMs. A bulk copy of small
// files brings notices a fraction of a millisecond apart, and its last file
// is shown kShortestQuietMs after it lands rather than a fixed 150 ms later
// (most of the wait at a few thousand files); notices that come slower wait
// longer, so that they still merge into one refill.
class NoticeMerge {
 public:
  static constexpr uint64_t kQuietMs = 150;
  static constexpr uint64_t kShortestQuietMs = 30;
  static constexpr uint64_t kLongestMs = 1000;
  // A notice that waits for the refresh came at now (ms): in how many ms the
  // refresh is due.
  uint64_t Noted(uint64_t now);
  void Flushed() { pending_ = false; }

 private:
  bool pending_ = false;
  uint64_t first_ = 0;
  uint64_t last_ = 0;  // the latest notice of the stream
};

// What OnShellNotify does for an event code.
enum class ShellAction { kNone, kItemChanged, kDriveAdded, kDriveRemoved };
ShellAction ShellActionFor(uint32_t event);

// The device change code that follows a device's set-up (arrival and
// remove-complete are the volume watcher's, common/platform/volumes.h).
constexpr uint32_t DBT_DEVNODES_CHANGED = 7;

// What the device steps call: the drive scan with the plain-connect flag,
// the link's ActiveSync flag, the ActiveSync disconnect, and the swap of the
// lower pair.
class IDeviceChangeHost {
 public:
  virtual ~IDeviceChangeHost() = default;
  virtual void ScanDrives(int plain_connect) = 0;
  virtual int ActiveSyncFlag() const = 0;
  virtual void SetActiveSyncFlag(int flag) = 0;
  virtual void Disconnect() = 0;
  virtual void ShowHandheldPair() = 0;
  virtual void ShowCardPair() = 0;
};

class DeviceChangeSteps {
 public:
  explicit DeviceChangeSteps(IDeviceChangeHost* host) : host_(host) {}
  // DBT_DEVICEARRIVAL: armed exactly when the device is an ActiveSync
  // handheld (class WCEUSBS); any other arrival disarms.
  void OnArrival(bool is_handheld);
  // DBT_DEVNODES_CHANGED: when armed, disarm, rescan with flag 1 and show the
  // handheld pair when the scan connected, else the card pair. Otherwise nothing.
  void OnDevNodesChanged();
  // DBT_DEVICEREMOVECOMPLETE: the handheld's own removal ends its link, clears
  // the ActiveSync flag and brings the card pair back; another device's
  // removal (a card reader, a stick) leaves a shown handheld alone.
  void OnRemoveComplete(bool is_handheld);
  bool armed() const { return armed_; }

 private:
  IDeviceChangeHost* host_;
  bool armed_ = false;
};

}  // namespace velor::datadeck
