// A card folder that holds links leading out of it, for the tests of every
// place where a name from a card, a server or another program reaches the
// disk: the place runs the hostile names of Names() below card(), and the
// test checks with Snapshot() that nothing outside the card changed.
//
//   base/victim.txt, base/outside/{victim.txt, etc/passwd}   what must stay
//   card/lnkdir -> base/outside     card/lnkfile -> base/outside/victim.txt
//   card/dangling -> base/outside/dangling.txt (missing)
//   card/loop -> .                  card/cycle -> cycle
//   card/sub/up -> ../..            card/rootlink -> base/outside (a stand-in for /)
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velor::testing {

class HostileTree {
 public:
  // Builds the tree below base (which exists).
  explicit HostileTree(const std::filesystem::path& base);

  const std::filesystem::path& card() const { return card_; }
  const std::filesystem::path& outside() const { return outside_; }

  // Relative names that lead out of the card through its links, or name a
  // link itself, '/' and '\' separated.
  static const std::vector<std::string>& Names();

  // Everything below base but the card, links not followed: path, type, link
  // target or bytes. Equal before and after when nothing outside changed.
  std::string Snapshot() const;

 private:
  std::filesystem::path base_, card_, outside_;
};

}  // namespace velor::testing
