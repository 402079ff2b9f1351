#include "common/device/CardMarker.h"

#include <sys/stat.h>

#include "common/platform/confined.h"
#include "common/platform/paths.h"

namespace velor {

bool CardFileExists(const std::string& root, const std::string& rel) {
  const auto p = paths::ResolveNoCase(root, rel);
  // Looked at below the card's root through no link: a marker that the card
  // reaches only through a link to the PC's disk does not make it a card.
  struct stat st {};
  return p && platform::StatBelow(root, *p, &st) == 0 && !S_ISDIR(st.st_mode);
}

bool HasIdentityMarker(const std::string& root) {
  return CardFileExists(root, kIdentityMarker1) || CardFileExists(root, kIdentityMarker2);
}

}  // namespace velor
