// What the device code asks of the upgrade workflow's windows: the page
// changes, the wait popup and the upgrade page's backup object.
//
// The workflow installs its implementation at start-up (SetUpgradePages);
// tests install a recording one. Without one, nothing is shown and page
// changes are dropped. Calls come from the user-interface thread.
#pragma once

#include <cstdint>
#include <string>

namespace velor {

// Dialog numbers of the pages.
inline constexpr int32_t kPageDeviceSelection = 130;
inline constexpr int32_t kPageUpgrade = 133;
inline constexpr int32_t kPageComplete = 144;

class IUpgradePages {
 public:
  virtual ~IUpgradePages() = default;
  // Shows the page with that dialog number and hides the current one.
  virtual void ShowPage(int32_t result, int32_t page) = 0;
  // The wait popup with the text, over no owner; HideWaitMessage hides it
  // (faded where the popup fades).
  virtual void ShowWaitMessage(const std::string& text) = 0;
  virtual void HideWaitMessage() = 0;
  // The backup-done flag of the upgrade page's backup object.
  virtual void SetBackupDone(int32_t done) = 0;
};

// Installs the pages (not owned); nullptr removes them.
void SetUpgradePages(IUpgradePages* pages);
IUpgradePages* GetUpgradePages();

}  // namespace velor
