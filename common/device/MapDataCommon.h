// Helpers that the map-data operations share: the temporary answer files and
// the sizes of version entries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velor::mapdata {

// <download folder of the settings>/<name>.
std::string DownloadFolderFile(std::string_view name);

// The decimal MB of a Memory text as the capacity helpers take it (a negative
// or missing number counts 0).
uint32_t MemoryMB(const std::string& memory);

}  // namespace velor::mapdata
