/*
 * Offers the product's firmware after an install and settles the card's pending renames.
 * MapDataStartFirmwareUpdate chains three stages: the question whether the run takes firmware, the
 * request to the web host, and the dialog on the first entry that matches the product. The two
 * dialog pointers are plain globals without a lock, set through the functions here and read when a
 * dialog is about to open.
 */
#include "common/device/MapDataFirmware.h"

#include "common/device/AppState.h"
#include "common/device/FileManager.h"
#include "common/device/MapDataCommon.h"
#include "common/device/MapDataDialogs.h"
#include "common/device/ServerIFManger.h"
#include "common/device/SetupInfo.h"
#include "common/platform/paths.h"
#include "common/platform/text.h"
#include "common/service/StateRecords.h"
#include "common/service/UserInfo.h"
#include "common/service/VelorParser.h"

namespace velor {

namespace {

// Null until the workflow registers a dialog; the object must outlive its registration here.
IDashcamChoiceDialog* g_dashcam_dialog = nullptr;
IFirmwareDownloadDialog* g_firmware_dialog = nullptr;

constexpr const char* kPendingRenameFile = "QLUpdate.cfg";

}  // namespace

void SetDashcamChoiceDialog(IDashcamChoiceDialog* dialog) { g_dashcam_dialog = dialog; }
IDashcamChoiceDialog* DashcamChoiceDialog() { return g_dashcam_dialog; }
void SetFirmwareDownloadDialog(IFirmwareDownloadDialog* dialog) { g_firmware_dialog = dialog; }
IFirmwareDownloadDialog* FirmwareDownloadDialog() { return g_firmware_dialog; }

bool MapDataStartFirmwareUpdate(std::string& version) {
  version.clear();
  if (!MapDataTakesFirmware()) return false;
  return MapDataOfferFirmware(CheckFirmware() != 0, version);
}

bool MapDataTakesFirmware() {
  const CSetupInfo* setup = GetSetupInfo();
  return setup && setup->current_setup.FirmWareInstall != 0;
}

bool MapDataOfferFirmware(bool fetched, std::string& version) {
  version.clear();
  if (!fetched) return false;
  CAppState* state = CAppState::GetInstance();
  CVelorParser* parser = CVelorParser::GetInstance();
  CFileManager* fm = CFileManager::GetInstance();
  CUserInfo* user = CUserInfo::GetInstance();
  if (!state || !parser || !fm || !user || parser->FirmwareList.empty()) return false;

  const _FIRMWARESET* entry = nullptr;
  for (const _FIRMWARESET& f : parser->FirmwareList) {
    if (f.pdatype == state->chosen_product.Name) {
      entry = &f;
      break;
    }
  }
  // Returning here or at the two checks below also skips the rename step, so a pending
  // QLUpdate.cfg stays on the card as it is.
  if (!entry) return false;
  // The list may be refilled while the dialog runs; keep a copy.
  const _FIRMWARESET firmware = *entry;
  if (firmware.fileNameChangeTarget == 0 && firmware.yn != 0) return false;
  IFirmwareDownloadDialog* dialog = FirmwareDownloadDialog();
  if (!dialog) return false;  // no window to offer it in

  const size_t slash = firmware.path.find_last_of('/');
  const std::string root = fm->GetAppRoot();
  // The caller's copy is cut to units::k64, while the dialog gets the full text in job.version.
  version = text::CutUtf16(firmware.Version, units::k64);
  FirmwareDownloadJob job;
  job.image_url = firmware.path;
  // The name the image is saved under comes from the answer: one path part.
  job.file_name = SafeComponent(slash == std::string::npos ? firmware.path : firmware.path.substr(slash + 1));
  job.user_id = user->user_id;
  job.card_folder = root;
  job.card_root = state->GetSelectedDrive();
  job.download_folder = user->settings.GetDownloadFolder();
  job.version = firmware.Version;
  job.product_name = state->chosen_product.Name;
  job.compress = firmware.Compress;
  const bool installed = dialog->DoModal(job) == 1;

  // These steps run whatever the dialog returned, so after a failed download the renames are still
  // applied, deleted or discarded; only the return value tells the two outcomes apart.
  if (firmware.fileNameChangeTarget != 0 && firmware.yn != 0) {
    fm->ApplyPendingRenames();
  } else if (firmware.fileNameChangeTarget != 0) {
    // Removed from the card's root through no link, read-only or not.
    const auto cfg = mapdata::FindOnCard(kPendingRenameFile);
    if (cfg) ForceDeleteFileBelow(state->GetSelectedDrive(), cfg->string());
  } else {
    fm->DiscardPendingRenames();
  }
  return installed;
}

}  // namespace velor
