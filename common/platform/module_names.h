// The one mapping of Windows module names to the names of this suite's files,
// wherever a name comes from (a server's update list, a command, a setting):
//
//   MapModuleName("Mapwright.exe") -> "Mapwright"
//   MapModuleName("Scrambit.DLL")  -> "libScrambit.so"
//   MapModuleName("Picturist.ocx") -> "libPicturist.so"
//   MapModuleName("skin.bmp")      -> "skin.bmp"      (other names unchanged)
//   MapModuleName("../x.dll")      -> nullopt         (not one bare name)
//
// The extension's case is ignored; the base name keeps its case.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velor::platform {

// True for one plain file name: not empty, not "." or "..", no "..", no '/',
// '\\' or ':', no control character.
bool IsBareFileName(std::string_view name);

// The suite's file name for a Windows module name; nullopt when the name is
// not a bare file name (or is only an extension, as ".exe").
std::optional<std::string> MapModuleName(std::string_view windows_name);

}  // namespace velor::platform
