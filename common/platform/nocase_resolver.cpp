// The case-blind resolver of many paths below one root. Apart from paths.cpp:
// its hash tables pull in libm, which the handheld build of paths.cpp must not.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "common/platform/paths.h"
#include "common/platform/text.h"

namespace velor::paths {

void NoCaseResolver::Forget() {
  folders_.clear();
  listings_.clear();
}

NoCaseResolver::Listing& NoCaseResolver::ListingOf(const fs::path& folder) {
  const auto [it, added] = listings_.try_emplace(folder.string());
  Listing& l = it->second;
  if (!added) return l;
  // Read as the folder scan of ResolveNoCase reads it: through links.
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return l;
  l.exists = true;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    const Name n{std::string(name), e->d_type == DT_LNK || e->d_type == DT_UNKNOWN};
    l.exact.emplace(n.on_disk, n);
    l.folded.emplace(text::ToLowerAscii(name), n);
  }
  ::closedir(dir);
  return l;
}

std::optional<fs::path> NoCaseResolver::Resolve(std::string_view rel_in) {
  if (root_.empty() || !IsSafeRelative(rel_in)) return std::nullopt;
  // The components but empty ones and ".", either separator: the last is the
  // name, the others (joined by '/') its folder. A package's thousands of
  // files come here one by one, so this is text work without lists.
  std::string parent;
  std::string_view leaf;
  for (size_t start = 0; start <= rel_in.size();) {
    const size_t end = std::min(rel_in.find_first_of("/\\", start), rel_in.size());
    const std::string_view part = rel_in.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (!leaf.empty()) {
      if (!parent.empty()) parent += '/';
      parent += leaf;
    }
    leaf = part;
  }
  if (leaf.empty()) return ResolveNoCase(root_, rel_in);

  auto folder = folders_.find(parent);
  if (folder == folders_.end()) {
    std::optional<fs::path> resolved = parent.empty() ? std::optional<fs::path>(root_) : ResolveNoCase(root_, parent);
    if (!resolved) return std::nullopt;
    Listing* listing = &ListingOf(*resolved);
    folder = folders_.emplace(std::move(parent), Folder{std::move(*resolved), listing}).first;
  }
  const Folder& f = folder->second;
  Listing& listing = *f.listing;
  std::string key(leaf);
  const Name* name = nullptr;
  if (const auto e = listing.exact.find(key); e != listing.exact.end()) {
    name = &e->second;
  } else {
    std::string lower = text::ToLowerAscii(leaf);
    if (const auto l = listing.folded.find(lower); l != listing.folded.end()) {
      name = &l->second;
    } else {
      // Not there: the caller makes it under this name, which a later name
      // in any case finds by its folded form.
      name = &listing.folded.emplace(std::move(lower), Name{std::move(key), false}).first->second;
    }
  }
  std::string full = f.resolved.native();
  if (full.empty() || full.back() != '/') full += '/';
  full += name->on_disk;
  // A link (or a name of a type the listing did not tell) is resolved the
  // whole way, so that it cannot lead out of the root.
  if (name->link) {
    struct stat st {};
    if (::lstat(full.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return ResolveNoCase(root_, rel_in);
  }
  return fs::path(std::move(full));
}

}  // namespace velor::paths
