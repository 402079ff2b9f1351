// The card's map-data information file, mapdatainfo.bin, written by the
// device: UTF-16LE text whose first line starts with the byte-order mark and
// a one-character mark, then the map version, a blank and the region, e.g.
// "\uFEFF#5.12.0030 KR 2025\r\n". Every reader of the file goes through here.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velor {

// The map version of the file (UTF-8, dots kept): the text of its first 64
// bytes from character index 2 up to the first blank or line end. A file
// without the byte-order mark is 8-bit text (as the code page has it): the
// version follows its first character. nullopt when the file is missing,
// not a regular file, cannot be read, or no such end lies in those 64 bytes.
// The file is a card's, opened below the card's root through no link: a
// folder on its way that is a link (to a folder on the PC's disk) gives no
// version, wherever it leads.
std::optional<std::string> ReadMapDataInfoVersion(const std::filesystem::path& card_root,
                                                  const std::filesystem::path& file);

}  // namespace velor
