// The system's programs (blkid, mkfs.fat, ...), found on PATH and in the
// system folders and run without a shell.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velor::platform {

// A program of the system, looked up on PATH and in the system folders
// (/usr/sbin, /sbin), which an ordinary user's PATH may lack.
std::optional<std::filesystem::path> FindProgram(const std::string& name);

// Runs argv[0] (a full path) with argv, without a shell; each line it writes
// (standard output and error) goes to on_line. Returns the exit status, or
// -1 when it could not be started or was killed.
int RunProgram(const std::vector<std::string>& argv,
               const std::function<void(const std::string&)>& on_line);

}  // namespace velor::platform
