// Helpers that the map-data operations share: the request encoder, query
// values, the temporary answer files and the sizes of version entries.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace velor::mapdata {

// Every value through the suite's encoder, in order; false at the first
// that fails (the encoder missing included).
bool EncodeAll(std::initializer_list<std::pair<const std::string*, std::string*>> values);

// A value for a query string: percent-encoded, the empty value stays empty.
std::string QueryValue(const std::string& value);

// <download folder of the settings>/<name>.
std::string DownloadFolderFile(std::string_view name);

// The decimal MB of a Memory text as the capacity helpers take it (a negative
// or missing number counts 0).
uint32_t MemoryMB(const std::string& memory);

}  // namespace velor::mapdata
