// The launcher's pictures, looked up by the resource ids its windows use.
// Its ids mean other pictures than the kit's, so the launcher installs this
// table as the skin source at start (InstallLauncherSkin); ids it does not
// know fall back to the kit's (the wait popup, 435). Drawn by code in the
// kit's style at the sizes the windows expect.
#pragma once

#include <wx/bitmap.h>
#include <wx/icon.h>

#include <vector>

#include "common/ui/DialogSkin.h"

namespace velor::launcher {

wxBitmap LoadLauncherBitmap(int id);  // invalid when the id is not the launcher's
std::vector<int> LauncherBitmapIds();
// The device choice dialog's button pictures (not in the skin source).
wxBitmap LoadDeviceChoiceBitmap(int id);
// The picture of a device whose product picture and NOIMAGE file are both
// missing or broken (a folder the picture step never filled): a member
// still sees a picture beside each device's caption.
wxBitmap NoImagePicture();
inline const wxColour kNoImageFill(0xA8, 0xB0, 0xBA);
void InstallLauncherSkin();
wxIcon LauncherIcon();  // icon resource 486
// The frame painter's pictures of the launcher's windows: background 301,
// frame 328..335, the right edge 4 pixels in.
ui::DialogSkinPictures LauncherDialogPictures();

}  // namespace velor::launcher
