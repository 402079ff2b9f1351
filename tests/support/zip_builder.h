// Builds real ZIP packages with libzip for tests, benchmarks and the demo
// catalogue, including the awkward ones a hostile or careless packer makes:
// names that climb out, symbolic links, CP949 names without the UTF-8 flag,
// entries that are stored or deflated.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velor::testing {

struct ZipEntry {
  std::string name;  // bytes as stored; '/' ends a folder entry
  std::string data;
  // Unix mode with its type bits (S_IFLNK for a link, whose data is the
  // target); 0 stores no Unix attributes.
  uint32_t unix_mode = 0;
  bool store = false;  // stored instead of deflated
  // When set, the entry's bytes are read from this file while the archive is
  // written (large packages never sit in memory); data is then unused.
  std::filesystem::path file;
};

// Writes the archive; false when libzip refused something.
bool BuildZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

}  // namespace velor::testing
