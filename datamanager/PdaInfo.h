// The handheld as the last probe saw it: its device-type code, model name and
// storage cards, and which card the data manager works on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velor::datadeck {

// Device-type codes the data manager acts on (the handheld's OEM table gives
// more; any other is an ordinary handheld with exactly one memory card).
constexpr int32_t kPdaCodeUnreadable = 0;
constexpr int32_t kPdaCodeSeveralCards = 32;  // the largest card is taken
constexpr int32_t kPdaCodeCardReaderOnly = 49;

constexpr size_t kMaxStorageCards = 10;
constexpr size_t kModelNameUnits = 32;     // 31 UTF-16 units and a terminator
constexpr size_t kStorageNameUnits = 260;  // 259 UTF-16 units and a terminator

struct PDA_STORAGE {
  std::string name;  // the card's folder in the handheld's root, no leading '\'
  uint32_t free_mb = 0;
  uint32_t total_mb = 0;
};

struct PDA_INFO {
  int32_t type_code = kPdaCodeUnreadable;
  std::string model_name;
  std::vector<PDA_STORAGE> storage;  // at most kMaxStorageCards; replaced at every probe
  std::vector<int32_t> candidates;   // indices into storage, in its order
  int32_t chosen = -1;               // index into storage; -1 none

  int32_t StorageCount() const { return static_cast<int32_t>(storage.size()); }
  int32_t CandidateCount() const { return static_cast<int32_t>(candidates.size()); }
};

}  // namespace velor::datadeck
