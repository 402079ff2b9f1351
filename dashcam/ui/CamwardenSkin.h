// Camwarden's pictures, looked up by the resource ids its windows use (its
// ids mean other pictures than the kit's, so it installs this table as the
// skin source at start). Drawn by code in the kit's style at the sizes the
// windows expect.
#pragma once

#include <wx/bitmap.h>

namespace velor::camwarden {

wxBitmap LoadCamwardenBitmap(int id);  // invalid when the id is not Camwarden's
void InstallCamwardenSkin();

}  // namespace velor::camwarden
