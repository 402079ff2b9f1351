// The backup-set object as the data-set validation uses it: the card paths
// of check files that are already complete.
#pragma once

#include <list>
#include <string>

namespace velor {

struct CList_BACKUPEXINFO {
  std::list<std::string> kept_paths;
};

inline std::list<std::string>& KeptPaths(CList_BACKUPEXINFO& list) { return list.kept_paths; }

}  // namespace velor
