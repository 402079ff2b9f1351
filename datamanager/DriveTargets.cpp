// The device link's target side: the drive scan, the target chooser's offer
// and the drive handlers. What they do to the windows goes through
// ITargetPanes, so that the decisions run and are tested without a window.
#include <algorithm>

#include "common/platform/text.h"
#include "common/platform/volumes.h"
#include "common/service/MessageBox.h"
#include "datamanager/VelorRAPI.h"

namespace velor::datadeck {

std::string DriveEntryText(const std::string& label, const std::string& root) { return label + "(" + root + ")"; }

ChooserRequest PlanChooser(const std::vector<std::string>& drives, bool handheld) {
  ChooserRequest r;
  const size_t n = drives.size();
  r.drives = drives;
  r.handheld = handheld;
  if (n == 0 && !handheld) {
    r.message = kMsgNothingFound;
  } else if (n == 0) {
    r.message = kMsgHandheldOnly;
    r.auto_close = true;
  } else if (n == 1 && !handheld) {
    r.message = text::ReplaceAll(kMsgOneDrive, "%1", drives[0]);
    r.auto_close = true;
  } else {
    r.message = text::ReplaceAll(kMsgSeveralTargets, "%1", std::to_string(n));
  }
  return r;
}

int VelorRAPI::ScanRemovableDrives() {
  int n = 0;
  for (const platform::Volume& v : platform::ListVolumes()) {
    if (v.type != platform::kDriveRemovable || !v.sizes_known || v.total_bytes == 0) continue;
    drives_.push_back(v.root);
    ++n;
  }
  return n;
}

std::optional<std::string> VelorRAPI::RunChooser(const ChooserRequest& request) {
  if (!panes_) return std::nullopt;
  return panes_->RunChooser(request);
}

int VelorRAPI::ScanDrives(int plain_connect) {
  // The window's events run while a connect waits: a scan asked for then is
  // the one already running.
  if (scanning_) return 1;
  scanning_ = true;
  const int result = ScanDrivesOnce(plain_connect);
  scanning_ = false;
  return result;
}

int VelorRAPI::ScanDrivesOnce(int plain_connect) {
  // 1-2: the drives, then the handheld (the probe may ask its own questions).
  drives_.clear();
  ScanRemovableDrives();
  active_sync_ = (probe_ ? probe_(plain_connect) : ProbeDevice(plain_connect)) ? 1 : 0;
  return ChooseTarget();
}

int VelorRAPI::OfferCards() {
  if (scanning_) return 1;
  scanning_ = true;
  drives_.clear();
  ScanRemovableDrives();
  active_sync_ = 0;
  // A "nothing found" chooser after a pull would only repeat what the empty
  // row says.
  if (!drives_.empty()) ChooseTarget();
  scanning_ = false;
  return 1;
}

int VelorRAPI::ChooseTarget() {
  // 3: a drive that went or lost its medium during the probe is not offered.
  std::erase_if(drives_, [](const std::string& root) {
    uint64_t total = 0, free_all = 0, avail = 0;
    return !platform::DiskSpace(root, &total, &free_all, &avail) || total == 0;
  });
  // 4: the chooser, in every case.
  const ChooserRequest request = PlanChooser(drives_, active_sync_ != 0);
  chooser_drives_ = request.drives;
  chooser_handheld_ = request.handheld;
  const std::optional<std::string> choice = RunChooser(request);
  if (choice) chosen_ = *choice;
  // 5: nothing to work on.
  if (drives_.empty() && !active_sync_) {
    card_flag_ = 0;
    if (panes_) panes_->SetCoordinatorFlags(0, 0);
    return 1;
  }
  // 6: the choice becomes the target (a chooser closed without OK applies the
  // previous choice again).
  if (chosen_ == kActiveSyncEntry) {
    if (!active_sync_) return 1;  // an old choice of a handheld that is gone
    card_flag_ = 1;
    // The file manager's card flag stays as the card target left it: when
    // the handheld goes, the card pair comes back and its row works again.
    const int card_held =
        !card_root_.empty() && std::find(drives_.begin(), drives_.end(), card_root_) != drives_.end() ? 1 : 0;
    // The connect's result counts: a handheld that does not answer is no
    // target, and the card pair stays.
    if (!ConnectBounded()) {
      rapi_->Disconnect();
      active_sync_ = 0;
      card_flag_ = 0;
      ShowMessageBox(kMbOk, kMsgHandheldConnectFailed);
      if (panes_) panes_->SetCoordinatorFlags(card_held, 0);
      return 1;
    }
    if (panes_) {
      panes_->SetCoordinatorFlags(card_held, 1);
      panes_->ShowHandheldTarget(device_root_);
    }
    return 1;
  }
  card_root_ = chosen_;
  if (!card_root_.empty()) {
    card_flag_ = 1;
    if (panes_) {
      panes_->SetCoordinatorFlags(1, 0);
      panes_->ShowCardTarget(card_root_);
    }
  }
  active_sync_ = 0;
  return 1;
}

void VelorRAPI::OnDriveAdded(const std::string& root) {
  // 1: one chooser at a time; arrivals while it is up are not offered again.
  if (in_added_chooser_) return;
  // 2-3
  drives_.push_back(root);
  chooser_drives_.push_back(root);
  ChooserRequest request;
  request.message = text::ReplaceAll(kMsgSeveralTargets, "%1", "1");
  request.drives = chooser_drives_;
  request.handheld = chooser_handheld_;
  in_added_chooser_ = true;
  const std::optional<std::string> choice = RunChooser(request);
  in_added_chooser_ = false;
  if (choice) chosen_ = *choice;
  // 4: the handheld's entry is no drive: a handheld still shown stays.
  if (chosen_ == kActiveSyncEntry || chosen_.empty()) return;
  if (active_sync_) rapi_->Disconnect();
  active_sync_ = 0;
  card_root_ = chosen_;
  card_flag_ = 1;
  if (panes_) {
    panes_->SetCoordinatorFlags(1, 0);
    panes_->ShowCardTarget(card_root_);
  }
}

void VelorRAPI::OnDriveRemoved(const std::string& root) {
  // 1
  card_flag_ = 0;
  std::erase(chooser_drives_, root);
  std::erase(drives_, root);
  const int device = panes_ ? panes_->CoordinatorDeviceFlag() : 0;
  // 2: the target itself went. A handheld shown meanwhile stays the target:
  // only the card it took over from is gone.
  if (!root.empty() && root == card_root_) {
    card_root_.clear();
    if (panes_) {
      panes_->SetCoordinatorFlags(0, device);
      panes_->ClearCardTarget();
    }
  }
  // 3: the handheld's side went. The card it took over from carries on where
  // it was when it is still in its reader; otherwise the row has no target.
  if (root.empty() && device) {
    if (CardTargetHeld()) {
      card_flag_ = 1;
      panes_->SetCoordinatorFlags(1, 0);
      return;
    }
    card_root_.clear();
    panes_->SetCoordinatorFlags(0, 0);
    panes_->ClearCardTarget();
  }
}

bool VelorRAPI::CardTargetHeld() {
  if (card_root_.empty()) return false;
  for (const platform::Volume& v : platform::ListVolumes())
    if (v.root == card_root_ && v.type == platform::kDriveRemovable && v.sizes_known && v.total_bytes > 0) return true;
  return false;
}

void VelorRAPI::OnHandheldRemoved() {
  chooser_handheld_ = false;
  active_sync_ = 0;
}

void VelorRAPI::OnShellItemChanged(const std::string& path1, const std::string& path2, uint32_t event) {
  if (panes_) panes_->OnShellChange(path1, path2, event, card_root_, card_flag_, active_sync_);
}

}  // namespace velor::datadeck
