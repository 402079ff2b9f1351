// Paths. The suite's paths were once Windows paths joined with backslashes,
// doubled ones collapsed; here paths are native and joined with '/'. Text
// that arrives from a server, a card or a state document turns '\' into '/'
// before use, and a relative path from outside is confined below the folder
// it is joined to.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace velor::paths {

namespace fs = std::filesystem;

// "a" + "/" + "b", then every run of '/' collapsed to one.
std::string Join(std::string_view a, std::string_view b);
std::string CollapseSlashes(std::string_view p);
// Every '\' becomes '/'.
std::string ToSlashes(std::string_view p);

// Whether an outside relative path is acceptable at all: not empty, not
// absolute, no drive prefix ("C:"), no ".." component, no control character.
bool IsSafeRelative(std::string_view rel);

// root/rel when rel is a safe relative path (after ToSlashes) that stays
// below root, also through the symlinks of what already exists (one that
// points at nothing yet included: a file made through it would land where it
// points); else nullopt. An empty root (a place not found) confines nothing:
// rel would otherwise name a path below the working folder.
std::optional<fs::path> Confine(const fs::path& root, std::string_view rel);

// Resolves rel below root without regard to case, as FAT does: each component
// that exists under another case takes the name on disk; components that do not
// exist keep the name given. Returns nullopt where Confine would.
std::optional<fs::path> ResolveNoCase(const fs::path& root, std::string_view rel);

// ResolveNoCase for the many paths of one copy below one root (thousands of
// files of a package onto a card): each folder is resolved once and listed
// once, and the names the copy adds are remembered, so that a file costs no
// folder scan and no walk of the links above it. The answers are
// ResolveNoCase's as long as only this copy changes the tree below root; a
// name found to be a symlink is checked the whole way as there. One thread.
class NoCaseResolver {
 public:
  explicit NoCaseResolver(fs::path root) : root_(std::move(root)) {}
  std::optional<fs::path> Resolve(std::string_view rel);
  // Forgets what it learnt (after a failure that may mean the card changed).
  void Forget();

 private:
  struct Name {
    std::string on_disk;
    bool link;  // a symlink, or of a type the listing did not tell
  };
  struct Listing {
    bool exists = false;
    std::unordered_map<std::string, Name> exact;   // by the name on disk
    std::unordered_map<std::string, Name> folded;  // the first by its lower-case form
  };
  struct Folder {
    fs::path resolved;
    Listing* listing = nullptr;  // its listing, in listings_
  };
  Listing& ListingOf(const fs::path& folder);

  fs::path root_;
  std::unordered_map<std::string, Folder> folders_;    // a relative folder as given -> resolved
  std::unordered_map<std::string, Listing> listings_;  // by resolved folder
};

// Whether path lies at or below root (lexically, after normalisation).
bool IsWithin(const fs::path& root, const fs::path& path);

// Whether s is absolute and normal already: no empty, "." or ".." component
// and no trailing separator. Such paths compare, contain and split as plain
// text, which a copy of thousands of files needs instead of fs::path's
// component lists.
bool IsCleanAbsolute(std::string_view s);
// Whether `path` lies at or below `root`, told as text where both are clean
// absolute paths (root may end in one separator): then true with the part
// below in *rel ("" for root itself), or false. Other paths: nullopt, and
// the caller asks IsWithin.
std::optional<bool> WithinAsText(std::string_view root, std::string_view path, std::string_view* rel);
// The part of `path` at or below `root` ("" for root itself), or nullopt
// when it lies elsewhere: told as text for clean absolute paths, which a
// walk over thousands of files needs, and lexically otherwise.
std::optional<std::string> PartBelow(std::string_view root, std::string_view path);
// A clean absolute path's folder and name (its folder "/" for a name at the
// top), as views into it.
std::pair<std::string_view, std::string_view> SplitClean(std::string_view clean);

}  // namespace velor::paths
