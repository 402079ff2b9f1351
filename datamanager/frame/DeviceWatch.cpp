/*
 * Turns file-system changes into shell event codes and codes into frame actions, times the refresh
 * for a stream of notices, and runs the handheld steps. Those steps keep only the armed flag
 * between calls; scanning, link state and panes belong to the host.
 */
#include "datamanager/frame/DeviceWatch.h"

#include <algorithm>

namespace velor::datadeck {

uint32_t ShellEventFor(FsChange change, bool is_dir) {
  switch (change) {
    case FsChange::kCreate: return is_dir ? SHCNE_MKDIR : SHCNE_CREATE;
    case FsChange::kDelete: return is_dir ? SHCNE_RMDIR : SHCNE_DELETE;
    case FsChange::kRename: return is_dir ? SHCNE_RENAMEFOLDER : SHCNE_RENAMEITEM;
    case FsChange::kModify: return is_dir ? SHCNE_UPDATEDIR : SHCNE_UPDATEITEM;
  }
  return 0;
}

ShellAction ShellActionFor(uint32_t event) {
  switch (event) {
    case SHCNE_RENAMEITEM:
    case SHCNE_CREATE:
    case SHCNE_DELETE:
    case SHCNE_MKDIR:
    case SHCNE_RMDIR:
    case SHCNE_UPDATEDIR:
    case SHCNE_UPDATEITEM:
    case SHCNE_RENAMEFOLDER: return ShellAction::kItemChanged;
    case SHCNE_MEDIAINSERTED:
    case SHCNE_DRIVEADD: return ShellAction::kDriveAdded;
    case SHCNE_MEDIAREMOVED:
    case SHCNE_DRIVEREMOVED: return ShellAction::kDriveRemoved;
    default: return ShellAction::kNone;
  }
}

uint64_t NoticeMerge::Noted(uint64_t now) {
  uint64_t quiet = kQuietMs;
  if (!pending_) {
    pending_ = true;
    first_ = now;
  } else {
    // A clock that stands still or runs back counts as gap 0, since the unsigned subtraction would
    // wrap; the clamp then gives 30 ms.
    const uint64_t gap = now > last_ ? now - last_ : 0;
    quiet = std::clamp<uint64_t>(4 * gap, kShortestQuietMs, kQuietMs);
  }
  last_ = now;
  const uint64_t latest = first_ + kLongestMs;
  // With first_ at 0 and notices at 975 and 980, the gap of 5 asks for 30 ms but the deadline
  // leaves 20.
  return now >= latest ? 0 : std::min(quiet, latest - now);
}

void DeviceChangeSteps::OnArrival(bool is_handheld) { armed_ = is_handheld; }

void DeviceChangeSteps::OnDevNodesChanged() {
  if (!armed_) return;
  // Disarmed before the scan, so a further notice arriving during it returns at once.
  armed_ = false;
  host_->ScanDrives(1);
  // The shown pair follows the scan's answer.
  if (host_->ActiveSyncFlag() == 1)
    host_->ShowHandheldPair();
  else
    host_->ShowCardPair();
}

void DeviceChangeSteps::OnRemoveComplete(bool is_handheld) {
  if (!is_handheld) return;
  host_->Disconnect();
  host_->SetActiveSyncFlag(0);
  host_->ShowCardPair();
}

}  // namespace velor::datadeck
