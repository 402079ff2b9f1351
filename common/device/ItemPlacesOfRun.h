// The places of the current run that the download item checks (ItemFolders.h)
// work on, taken from the suite's singletons: the download folder of the
// settings, the application root on the selected card (the chosen version's
// install path), the selected drive, and folder creation through the file manager
// (under its lock). The setup records are the setup information's current
// and card setups, passed by the caller.
#pragma once

#include "common/service/ItemFolders.h"

namespace velor {

ItemPlaces ItemPlacesOfRun(_SETUPINFO* pc_setup, _SETUPINFO* card_setup);

}  // namespace velor
