// Whole-file reads and crash-safe writes. Every document that a later run
// reads is written to a temporary file in the same folder, flushed and renamed
// over the old one, so that a crash or a pulled card leaves the old or the new
// file whole.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velor::platform {

namespace fs = std::filesystem;

std::optional<std::string> ReadFileBytes(const fs::path& path);

// Writes bytes to path through a temporary file and rename. mode applies to a
// new file (0600 for files holding credentials); an existing file's mode is
// kept when it is stricter. Returns false (and leaves the old file) on failure;
// errno_out gets the failing errno when given.
bool WriteFileAtomic(const fs::path& path, std::string_view bytes, unsigned mode = 0644,
                     int* errno_out = nullptr);

}  // namespace velor::platform
