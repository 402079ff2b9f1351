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

// rel below the application root of the selected card, each part that exists
// taken under the case it has on the card, from the card's root on (the
// root's own folders included); nullopt without a card or when rel would
// leave the card.
std::optional<std::filesystem::path> FindOnCard(const std::string& rel);

// The decimal MB of a Memory text as the capacity helpers take it (a negative
// or missing number counts 0).
uint32_t MemoryMB(const std::string& memory);

}  // namespace velor::mapdata
