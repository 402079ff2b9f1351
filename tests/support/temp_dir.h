// A temporary folder for one test, removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace velor::testing {

class TempDir {
 public:
  TempDir();
  // The folder below parent (empty: the system's temporary folder).
  explicit TempDir(const std::filesystem::path& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view rel) const { return path_ / rel; }

  // Writes bytes to rel below the folder, creating its parents.
  std::filesystem::path Write(std::string_view rel, std::string_view bytes) const;
  std::string Read(std::string_view rel) const;

 private:
  std::filesystem::path path_;
};

// A folder of the system's memory file system (/dev/shm when it is a
// tmpfs this user may write to), else empty: for a test of tens of
// thousands of files, whose making and removal would otherwise wait on a
// disk that other programs keep busy.
std::filesystem::path MemoryFolder();

// A program folder "program" below dir with links to the built libraries
// that exist (the suite's encoder, ...), made the program folder of the
// process; its runtime and configuration folders go below dir as well.
// Returns the program folder.
std::filesystem::path UseTestProgramFolder(const TempDir& dir, std::initializer_list<const char*> libraries);

}  // namespace velor::testing
