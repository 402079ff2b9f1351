// The kernel's mount table (/proc/self/mountinfo), one entry per line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velor::platform {

struct MountEntry {
  uint32_t major = 0, minor = 0;
  std::string root;           // the mounted sub-tree of the file system ("/" for a whole one)
  std::string mount_point;    // unescaped
  std::string mount_options;  // per-mount options ("rw,nosuid,...")
  std::string fs_type;
  std::string source;         // unescaped: "/dev/sdb1", or what the file system calls it
  std::string super_options;  // file-system options ("rw,uid=1000,...")
};

// Undoes the \ooo escapes of the mount table and /proc/swaps.
std::string UnescapeMountField(std::string_view s);

// Parses the text of a mountinfo file; malformed lines are skipped.
std::vector<MountEntry> ParseMountInfo(std::string_view text);

}  // namespace velor::platform
