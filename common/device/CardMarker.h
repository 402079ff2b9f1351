// The identity marker of a device's card: the one test every program of the
// suite applies to tell a device's card from any other volume (the launcher's
// card cleaning, the upgrade manager's card search, the USB watcher).
#pragma once

#include <string>

namespace velor {

// The two identity marker files in a card's root; the program folder's
// R7OSSwitch folder may carry one with the first name.
constexpr const char* kIdentityMarker1 = "NaviIdent.sys";
constexpr const char* kIdentityMarker2 = "NaviIdentEx.sys";

// True when the root holds either marker as a file, its name found without
// regard to case as the card's file system does.
bool HasIdentityMarker(const std::string& root);

// Whether root/rel names an existing file (not a folder), the path found
// without regard to case and looked at below root through no link.
bool CardFileExists(const std::string& root, const std::string& rel);

}  // namespace velor
