// Feeds arbitrary bytes as a downloaded package to the archive kit: open,
// list, predict and extract every entry (with and without full paths) into a
// folder of its own. Whatever the names say, nothing may appear beside that
// folder: an entry that escapes it is a finding.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/service/ZipArchive.h"

namespace fs = std::filesystem;

namespace {

const fs::path& WorkFolder() {
  static const fs::path dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/velor-archive-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    return fs::path(pattern);
  }();
  return dir;
}

// Only the package and the target folder may exist in the work folder.
void CheckNothingBeside(const fs::path& work) {
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(work, ec)) {
    const std::string name = e.path().filename().string();
    if (name != "package.zip" && name != "out") __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& work = WorkFolder();
  const fs::path package = work / "package.zip";
  const fs::path out = work / "out" / "target";
  {
    std::ofstream f(package, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::error_code ec;
  fs::create_directories(out, ec);

  velor::CZipArchive zip;
  if (zip.Open(package) == velor::CZipArchive::OpenResult::kOk) {
    const uint64_t count = std::min<uint64_t>(zip.GetCount(), 64);
    for (uint64_t i = 0; i < count; ++i) {
      (void)zip.GetFileInfo(i);
      for (bool full_path : {true, false}) {
        (void)zip.PredictExtractedFileName(i, out, full_path, nullptr);
        uint32_t err = 0;
        // Stop any entry past a few megabytes: a small input can inflate to
        // a huge file, and the fuzzer's disk is not what is tested.
        uint64_t total = 0;
        (void)zip.ExtractFile(i, &out, err, full_path, nullptr, 65536, [&total](uint64_t, uint64_t written) {
          total += written;
          return total < (8u << 20);
        });
      }
    }
    zip.Close();
  }
  CheckNothingBeside(work);
  fs::remove_all(work / "out", ec);
  return 0;
}
