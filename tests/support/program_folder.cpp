#include <cstdlib>

#include "common/platform/folders.h"
#include "tests/support/temp_dir.h"

// Kept apart from TempDir: the handheld library's tests build TempDir for ARM
// without the platform's folder code.
namespace velor::testing {

std::filesystem::path UseTestProgramFolder(const TempDir& dir, std::initializer_list<const char*> libraries) {
  namespace fs = std::filesystem;
  const fs::path build_bin = platform::ProgramFolder();
  const fs::path program = dir / "program";
  fs::create_directories(program);
  for (const char* lib : libraries)
    if (fs::exists(build_bin / lib)) fs::create_symlink(build_bin / lib, program / lib);
  platform::SetProgramFolderForTesting(program);
  fs::create_directories(dir / "runtime");
  fs::permissions(dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  return program;
}

}  // namespace velor::testing
