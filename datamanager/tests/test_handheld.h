// A stand-in handheld for the data manager's tests: $VELOR_HANDHELDS points
// at a folder of the test with one handheld, whose special folder 17 is the
// root and which carries a "Storage Card" of 2 GiB.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "common/platform/handheld.h"

namespace velor::datadeck::testing {

// The handheld's folder; empty when it could not be made.
inline std::filesystem::path CreateTestHandheld(const std::filesystem::path& handhelds,
                                                std::optional<uint64_t> quota = std::nullopt) {
  ::setenv(handheld::kHandheldsVariable, handhelds.c_str(), 1);
  handheld::Description d;
  d.oem = "Test PDA";
  d.platform = "PocketPC";
  d.special_folders[17] = "\\";
  d.cards.push_back({"Storage Card", {1ULL << 31, 1ULL << 30}});
  d.quota = quota;
  const std::filesystem::path root = handhelds / "pda";
  return handheld::Create(root, d) ? root : std::filesystem::path();
}

}  // namespace velor::datadeck::testing
