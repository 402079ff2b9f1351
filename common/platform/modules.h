// Names of the suite's binaries. The Parts name libraries and programs as on
// Windows ("Diskprep.dll", "Rejuvo.exe", wherever the name comes from: a
// server's update list, a command, a table); here they are "libDiskprep.so"
// and "Rejuvo" in the program folder.
#pragma once

#include <string>
#include <string_view>

namespace velor::platform {

// "X.dll" -> "libX.so", "X.exe" -> "X" (the extension without regard to
// case); any other name stays as it is.
std::string NativeModuleName(std::string_view windows_name);

}  // namespace velor::platform
