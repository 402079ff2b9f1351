// Helpers that the map-data operations share: the temporary answer files and
// the sizes of version entries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velor::mapdata {

// <download folder of the settings>/<name>.
std::string DownloadFolderFile(std::string_view name);

// rel below the application root of the selected card, found under any case
// from the card's root on (the root's own case included); nullopt when it is
// not there or rel would leave the card.
std::optional<std::filesystem::path> FindOnCard(const std::string& rel);

// The decimal MB of a Memory text as the capacity helpers take it (a negative
// or missing number counts 0).
uint32_t MemoryMB(const std::string& memory);

}  // namespace velor::mapdata
