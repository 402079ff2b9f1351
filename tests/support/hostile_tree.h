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

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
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

// Everything below base but skip (when given), links not followed: path,
// type, link target or bytes (HostileTree::Snapshot's form).
std::string TreeSnapshot(const std::filesystem::path& base, const std::filesystem::path& skip = {});

// Swaps a card folder for a link to `to` and back, over and over, on a
// thread of its own from construction until Stop (or destruction): the race
// of a folder that becomes a link between a copy's check and its use. The
// folder is moved aside to "<folder>.moved" while the link stands. With
// once_made, the thread first waits for the folder to appear (one that the
// copy under test makes itself).
class FolderSwapper {
 public:
  FolderSwapper(std::filesystem::path folder, std::filesystem::path to, bool once_made = false);
  ~FolderSwapper();
  FolderSwapper(const FolderSwapper&) = delete;
  FolderSwapper& operator=(const FolderSwapper&) = delete;
  // Stops and leaves the real folder in its place.
  void Stop();
  // How often the link stood so far.
  int swaps() const { return swaps_.load(); }
  // Waits (at most the ceiling for quiet_ms) until the link has stood once
  // and the real folder is back: the thread runs, and what starts now starts
  // on the real folder and meets the swaps on its way, also on a machine
  // whose processors are busy. False when the link never stood.
  bool WaitSwapping(int quiet_ms = 5000) const;

 private:
  std::filesystem::path folder_, moved_, to_;
  std::atomic<bool> stop_{false};
  std::atomic<int> swaps_{0};
  std::thread thread_;
};

// Lists `card` as the one removable volume (a VELOR_VOLUMES manifest written
// at `manifest`) while the object lives, so that the card's rules apply to
// what lies below it.
class ScopedCardVolume {
 public:
  ScopedCardVolume(const std::filesystem::path& card, const std::filesystem::path& manifest);
  ~ScopedCardVolume();
  ScopedCardVolume(const ScopedCardVolume&) = delete;
  ScopedCardVolume& operator=(const ScopedCardVolume&) = delete;
};

}  // namespace velor::testing
