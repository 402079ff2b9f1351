// The case-blind resolver of many paths below one root. Apart from paths.cpp:
// its hash tables pull in libm, which the handheld build of paths.cpp must not.
#include <dirent.h>
#include <sys/stat.h>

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
  if (!IsSafeRelative(rel_in)) return std::nullopt;
  const std::string rel = CollapseSlashes(ToSlashes(rel_in));
  std::string parent, leaf;
  for (const std::string& part : text::Split(rel, '/')) {
    if (part.empty() || part == ".") continue;
    if (!leaf.empty()) parent += (parent.empty() ? "" : "/") + leaf;
    leaf = part;
  }
  if (leaf.empty()) return ResolveNoCase(root_, rel_in);

  auto folder = folders_.find(parent);
  if (folder == folders_.end()) {
    std::optional<fs::path> resolved = parent.empty() ? std::optional<fs::path>(root_) : ResolveNoCase(root_, parent);
    if (!resolved) return std::nullopt;
    folder = folders_.emplace(parent, std::move(*resolved)).first;
  }
  Listing& listing = ListingOf(folder->second);
  Name name{leaf, false};
  if (const auto e = listing.exact.find(leaf); e != listing.exact.end()) {
    name = e->second;
  } else if (const auto f = listing.folded.find(text::ToLowerAscii(leaf)); f != listing.folded.end()) {
    name = f->second;
  } else {
    // Not there: the caller makes it under this name; a later name in
    // another case is to find it.
    listing.exact.emplace(leaf, name);
    listing.folded.emplace(text::ToLowerAscii(leaf), name);
  }
  fs::path full = folder->second / name.on_disk;
  // A link (or a name of a type the listing did not tell) is resolved the
  // whole way, so that it cannot lead out of the root.
  if (name.link) {
    struct stat st {};
    if (::lstat(full.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return ResolveNoCase(root_, rel_in);
  }
  return full;
}

}  // namespace velor::paths
