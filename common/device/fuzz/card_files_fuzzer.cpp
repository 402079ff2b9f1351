// Feeds arbitrary bytes to the readers of what a card, a handheld or the
// system hands the suite as a file: the card's devinfo.bin and
// mapdatainfo.bin, a handheld's description, the mount table, the profile
// files the settings and the registry store live in, and a program's version
// note. A crash, a hang or undefined behaviour is a finding.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "common/device/MapDataInfo.h"
#include "common/device/devident/DevInfoFile.h"
#include "common/platform/handheld.h"
#include "common/platform/mountinfo.h"
#include "common/platform/profile.h"
#include "common/platform/version_info.h"

namespace fs = std::filesystem;

namespace {

const fs::path& WorkFolder() {
  static const fs::path dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/velor-card-files-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    return fs::path(pattern);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  std::string error;
  if (auto info = velor::devinfo::Parse(bytes, &error)) {
    // What was taken must write back: the card's file is rewritten from it.
    if (!velor::devinfo::Serialize(*info)) __builtin_trap();
  }
  (void)velor::handheld::Parse(bytes, &error);
  (void)velor::platform::ParseMountInfo(bytes);

  const fs::path file = WorkFolder() / "input";
  {
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  (void)velor::ReadMapDataInfoVersion(WorkFolder(), file);
  (void)velor::platform::ReadFileVersionInfo(file);
  namespace profile = velor::platform::profile;
  for (const std::string& section : profile::GetSectionNames(file)) {
    for (const std::string& key : profile::GetKeys(file, section)) {
      (void)profile::GetString(file, section, key, "", 16);
      (void)profile::GetInt(file, section, key, 0);
    }
  }
  return 0;
}
