// The suite's icon, drawn by code at any size: the windows' icon (picture
// 128 of the programs, 271 of Datadeck) and the desktop's icon files
// installed in the icon theme's sizes come from this one drawing. No wx here:
// the build's icon writer uses it without a display.
#pragma once

#include <cstdint>
#include <vector>

namespace velor::ui {

// size x size pixels, RGBA, rows from the top; the corners outside the
// rounded square are transparent. Empty for a size below 1 or above 1024.
std::vector<uint8_t> SuiteIconRgba(int size);

}  // namespace velor::ui
