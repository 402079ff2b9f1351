// The package the install benchmarks unpack and copy: about `mib` MiB in a
// ZIP, a quarter in four large files and the rest in files of 64 KiB to
// 1 MiB, half of the bytes compressible (like map tiles and firmware).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/zip_builder.h"

namespace velor::bench {

inline std::string PackageContent(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  // Half random (like compressed map tiles), half text-like.
  for (size_t i = 0; i < n; ++i)
    s[i] = (i / 4096) % 2 ? static_cast<char>(rng() & 0xFF) : static_cast<char>('a' + rng() % 8);
  return s;
}

// Built in a child process: the generator holds the whole content, and the
// caller's peak memory must be the unpack's and the copy's own. False when
// the package could not be made.
inline bool BuildPackageInChild(const std::filesystem::path& package, size_t mib) {
  std::fflush(stdout);
  const pid_t builder = fork();
  if (builder == 0) {
    std::vector<testing::ZipEntry> entries;
    const size_t total = mib << 20;
    size_t made = 0;
    unsigned seed = 1;
    for (int i = 0; i < 4 && made < total; ++i) {
      const size_t n = total / 16;
      entries.push_back({"mapdata/big" + std::to_string(i) + ".dat", PackageContent(n, seed++), 0, false});
      made += n;
    }
    while (made < total) {
      const size_t n = (64u << 10) + (seed * 7919u % (960u << 10));
      entries.push_back({"mapdata/tiles/d" + std::to_string(seed / 100) + "/t" + std::to_string(seed) + ".bin",
                         PackageContent(n, seed), 0, false});
      ++seed;
      made += n;
    }
    if (!testing::BuildZip(package, entries)) {
      std::printf("could not build the package\n");
      _exit(1);
    }
    std::printf("%zu entries, %.1f MiB packed\n", entries.size(),
                static_cast<double>(std::filesystem::file_size(package)) / (1 << 20));
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(builder, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace velor::bench
