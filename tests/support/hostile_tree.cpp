/*
 * Builds a folder tree whose links lead out of a card folder, writes down what lies around the
 * card as text, and swaps a folder for a link while other code works on it. The swapping thread
 * shares an atomic stop flag and a swap counter with its owner, and the wait for the first swap
 * reads the counter. The card is announced through an environment variable, so that holds for the
 * whole process until the object goes.
 */
#include "tests/support/hostile_tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/wait_scale.h"

namespace velor::testing {

namespace fs = std::filesystem;

namespace {

void WriteFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

HostileTree::HostileTree(const fs::path& base)
    : base_(base), card_(base / "card"), outside_(base / "outside") {
  WriteFile(base_ / "victim.txt", "victim above the card");
  WriteFile(outside_ / "victim.txt", "victim outside");
  WriteFile(outside_ / "etc/passwd", "root:x:0:0:root:/root:/bin/sh\n");
  fs::create_directories(card_ / "sub");
  fs::create_directory_symlink(outside_, card_ / "lnkdir");
  fs::create_symlink(outside_ / "victim.txt", card_ / "lnkfile");
  fs::create_symlink(outside_ / "dangling.txt", card_ / "dangling");
  fs::create_directory_symlink(".", card_ / "loop");
  // The link names itself, so following it fails with ELOOP instead of reaching a file.
  fs::create_symlink("cycle", card_ / "cycle");
  // A relative target counts from the link's own folder: from card/sub, "../.." is base, so
  // "sub/up/victim.txt" is base/victim.txt.
  fs::create_directory_symlink("../..", card_ / "sub/up");
  fs::create_directory_symlink(outside_, card_ / "rootlink");
}

const std::vector<std::string>& HostileTree::Names() {
  static const std::vector<std::string> names = {
      "lnkdir/victim.txt",   "lnkdir/newfile",      "lnkfile",          "dangling",
      "loop/loop/lnkdir/victim.txt",                "sub/up/victim.txt", "sub/up/outside/victim.txt",
      "sub\\up\\newfile",    "sub/up/newfile",      "rootlink/etc/passwd", "cycle/newfile",
      "lnkdir/etc/newdir/newfile",
  };
  return names;
}

std::string HostileTree::Snapshot() const { return TreeSnapshot(base_, card_); }

std::string TreeSnapshot(const fs::path& base_, const fs::path& card_) {
  std::vector<std::string> lines;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(base_, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path p = it->path();
    if (!card_.empty() && p == card_) {
      // Without this the iterator would still go down into the card at the next increment,
      // although its entry is skipped.
      it.disable_recursion_pending();
      continue;
    }
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) continue;
    // st_mode holds the file type and the permission bits, so a mere chmod outside the card
    // changes the snapshot too.
    std::string line = fs::relative(p, base_).string() + " mode=" + std::to_string(st.st_mode);
    if (S_ISLNK(st.st_mode)) {
      line += " -> " + fs::read_symlink(p, ec).string();
    } else if (S_ISREG(st.st_mode)) {
      std::ifstream in(p, std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      line += " bytes=" + bytes.str();
    }
    lines.push_back(line);
  }
  // Directory order is unspecified; sorted lines let two snapshots be compared as plain strings.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

FolderSwapper::FolderSwapper(fs::path folder, fs::path to, bool once_made)
    : folder_(std::move(folder)), moved_(folder_.string() + ".moved"), to_(std::move(to)) {
  thread_ = std::thread([this, once_made] {
    struct stat st {};
    while (once_made && !stop_.load() && ::lstat(folder_.c_str(), &st) != 0) std::this_thread::yield();
    // Back and forth as fast as it goes: the real folder moved aside and a
    // link in its place, then the real folder back.
    while (!stop_.load()) {
      if (::rename(folder_.c_str(), moved_.c_str()) != 0) break;
      const bool linked = ::symlink(to_.c_str(), folder_.c_str()) == 0;
      swaps_.fetch_add(1);
      std::this_thread::yield();
      // Removed only when the link was made here; whatever else kept symlink from taking the name
      // is not deleted.
      if (linked) ::unlink(folder_.c_str());
      if (::rename(moved_.c_str(), folder_.c_str()) != 0) break;
      std::this_thread::yield();
    }
  });
}

void FolderSwapper::Stop() {
  // The flag is read between rounds, so a round under way still moves the real folder back before
  // the join returns. A second call finds nothing to join, which lets the destructor follow an
  // explicit Stop.
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

FolderSwapper::~FolderSwapper() { Stop(); }

ScopedCardVolume::ScopedCardVolume(const fs::path& card, const fs::path& manifest) {
  std::ofstream(manifest) << "[volume]\nroot=" << card.string() << "/\nkind=removable\nlabel=CARD\ntotal=4G\nfree=1G\n";
  ::setenv("VELOR_VOLUMES", manifest.c_str(), 1);
}

ScopedCardVolume::~ScopedCardVolume() { ::unsetenv("VELOR_VOLUMES"); }

bool FolderSwapper::WaitSwapping(int quiet_ms) const {
  const auto end = std::chrono::steady_clock::now() + WaitCeiling(std::chrono::milliseconds(quiet_ms));
  auto real_folder_back = [this] {
    struct stat st {};
    // lstat, not stat: a link to a folder would pass for the real folder with stat.
    return ::lstat(folder_.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  };
  while ((swaps_.load() == 0 || !real_folder_back()) && std::chrono::steady_clock::now() < end)
    std::this_thread::yield();
  return swaps_.load() > 0;
}

}  // namespace velor::testing
