// wx's headers and the standard ones the window code uses, compiled once per
// build for every library and program that uses the kit (see velor_wx_pch in
// the top CMakeLists).
#include <wx/wx.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>
