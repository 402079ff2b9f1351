// Profile files: the private-profile functions of the Windows programs, on
// the same files. Sections and keys are matched without regard to case (the
// first match wins); values are trimmed and one pair of enclosing quotes is
// dropped. A file that begins with FF FE is UTF-16LE and stays so; a file
// without it is read and written as CP949. Lines end in CR LF.
//
// Several processes may use one file: there is no cache, every call reads the
// file under a lock and a write replaces the file whole, so a reader never sees
// half a file and a killed writer leaves the old one. New files get mode 0600
// (the suite's settings file holds the member's credentials).
//
// A file is read only when it is a regular file of at most a few megabytes,
// without blocking on the open (a FIFO or a link to a device in its place
// reads as missing). Such a file is never replaced by a write: the writes
// return false and leave it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velor::platform::profile {

namespace fs = std::filesystem;

// GetPrivateProfileString: the value, or def when the section or key is
// missing; cut to at most buffer_units - 1 UTF-16 units (0 = no cut).
std::string GetString(const fs::path& file, std::string_view section, std::string_view key,
                      std::string_view def, size_t buffer_units = 0);
// The value when the key exists.
std::optional<std::string> Find(const fs::path& file, std::string_view section, std::string_view key);
// GetPrivateProfileInt: _wtoi of the value, def when the key is missing.
int32_t GetInt(const fs::path& file, std::string_view section, std::string_view key, int32_t def);
// Key names of a section (null key) and section names (null section).
std::vector<std::string> GetKeys(const fs::path& file, std::string_view section);
std::vector<std::string> GetSectionNames(const fs::path& file);

// WritePrivateProfileString: a null key deletes the section, a null value
// deletes the key; a missing section is appended at the end, a missing key
// after the section's last key. Returns false when the file cannot be written.
bool WriteString(const fs::path& file, std::string_view section, std::optional<std::string_view> key,
                 std::optional<std::string_view> value);
// WritePrivateProfileSection: replaces the section's lines with `lines`
// ("key=value" each); an empty list leaves only the header; nullopt deletes
// the section.
bool WriteSection(const fs::path& file, std::string_view section,
                  std::optional<std::vector<std::string>> lines);

// Creates the file with exactly these bytes unless it exists (done under the
// profile lock so that two processes do not both create it).
bool CreateIfMissing(const fs::path& file, std::string_view bytes);

}  // namespace velor::platform::profile
