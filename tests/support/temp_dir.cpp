/*
 * Makes a uniquely named folder, reads and writes files below it, and deletes the tree on
 * destruction.
 */
#include "tests/support/temp_dir.h"

#include <linux/magic.h>
#include <stdlib.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>


namespace velor::testing {

TempDir::TempDir() : TempDir(std::filesystem::path()) {}

TempDir::TempDir(const std::filesystem::path& parent) {
  const std::filesystem::path base = parent.empty() ? std::filesystem::temp_directory_path() : parent;
  std::string tmpl = (base / "velor-test-XXXXXX").string();
  // mkdtemp fills in the X's within tmpl itself, so path_ is taken only afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Gives back owner rights a test took from the folder, without which its entries could not be
  // removed.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path MemoryFolder() {
  struct statfs fs {};
  const char* shm = "/dev/shm";
  // Empty otherwise, which TempDir's constructor turns into the system's temporary folder.
  if (::statfs(shm, &fs) == 0 && fs.f_type == TMPFS_MAGIC && ::access(shm, W_OK | X_OK) == 0) return shm;
  return {};
}

std::filesystem::path TempDir::Write(std::string_view rel, std::string_view bytes) const {
  const auto p = path_ / rel;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return p;
}

std::string TempDir::Read(std::string_view rel) const {
  // A missing file reads as an empty string.
  std::ifstream in(path_ / rel, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace velor::testing
