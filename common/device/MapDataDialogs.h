// The two dialogs that the map-data code opens, reached through interfaces
// that the upgrade workflow implements with its windows (tests script them):
//
//  - the dashcam model choice (the workflow's CBlackBoxSelectDlg), offered
//    while the download lists are built when the answer lists two or more
//    dashcam applications;
//  - the firmware download dialog (the workflow's CDlgVMDownload), opened
//    after a good install when the service has firmware for the product; it
//    downloads the image onto the card itself.
//
// Both are modal and run on the UI thread. The workflow registers its
// implementations at start-up; without one, no dashcam application is taken
// from a list of several and no firmware is offered. The pointers are not
// owned.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velor {

class IDashcamChoiceDialog {
 public:
  virtual ~IDashcamChoiceDialog() = default;
  // Offers the names in order; 1 with the chosen text when the user
  // confirmed a selection, any other value when there is no choice.
  virtual int DoModal(const std::vector<std::string>& names, std::string& chosen) = 0;
};

// What the firmware download dialog is given.
struct FirmwareDownloadJob {
  std::string image_url;        // where the image lies
  std::string file_name;        // its name after the last '/', one safe path part
  std::string user_id;
  std::string card_folder;      // the application root on the card
  std::string card_root;        // the card's own root, which card_folder lies below
  std::string download_folder;  // the settings' download folder
  std::string version;
  std::string product_name;
  int32_t compress = 0;
};

class IFirmwareDownloadDialog {
 public:
  virtual ~IFirmwareDownloadDialog() = default;
  // Downloads the image and puts it in place: 1 when a firmware was
  // installed, else 0.
  virtual int DoModal(const FirmwareDownloadJob& job) = 0;
};

void SetDashcamChoiceDialog(IDashcamChoiceDialog* dialog);
IDashcamChoiceDialog* DashcamChoiceDialog();
void SetFirmwareDownloadDialog(IFirmwareDownloadDialog* dialog);
IFirmwareDownloadDialog* FirmwareDownloadDialog();

}  // namespace velor
