// The firmware follow-up of a good install: when the run takes firmware
// (the setup's FirmWareInstall), ask the web host for the product's firmware
// (CheckFirmware) and, for the first entry of the chosen product, open the
// firmware download dialog (MapDataDialogs.h), which puts the image onto the
// card. Afterwards the card's pending renames (QLUpdate.cfg in the
// application root) are applied, removed or discarded by the entry's flags:
//
//   fileNameChangeTarget  yn   dialog  afterwards
//   set                   set  yes     apply the renames
//   set                   0    yes     delete a leftover QLUpdate.cfg
//   0                     0    yes     discard the renames
//   0                     set  no      nothing
//
// version receives the entry's Version when the dialog was opened and stays
// empty otherwise. UI thread; nothing is stored. The request waits on the
// web host: a window runs it on a worker between MapDataTakesFirmware and
// MapDataOfferFirmware, which together are MapDataStartFirmwareUpdate.
#pragma once

#include <string>

namespace velor {

// The run's setup information tells whether the run takes firmware.
// True when the dialog put a firmware in place (a failed download, say a
// missing image, installs nothing).
bool MapDataStartFirmwareUpdate(std::string& version);

// Whether the run takes firmware, that is whether CheckFirmware is asked.
bool MapDataTakesFirmware();
// The follow-up once CheckFirmware has answered (fetched: its result); the
// same result as MapDataStartFirmwareUpdate. UI thread.
bool MapDataOfferFirmware(bool fetched, std::string& version);

}  // namespace velor
