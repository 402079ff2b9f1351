// The shell tests' screenshots and their looks at them, without a program
// started per look (ImageMagick's import and convert, python):
//   x_shot FILE                                   the screen as a PNG file
//   x_shot count FILE X Y W H R G B NEAR [GR GG GB]
//       the pixels of the rectangle whose colour lies within NEAR of R,G,B in
//       each channel; with a ground colour, only on the lines that have that
//       ground (within 1) for the most part: the lines of one list row
//   x_shot hash FILE X Y W H
//       a digest of the rectangle's pixels, to compare two looks of a place
//   x_shot windows PID
//       the shown windows of the process, a line "ID X Y W H" each: one
//       look where xdotool took one process per window, which on a busy
//       machine outlasted a box shown for three seconds
// The rectangle is cut to the picture, as a crop of it would be. Exit 0 when
// done, 1 on a failed grab or an unreadable file, 2 on wrong arguments.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/png_file.h"
#include "tests/support/x_windows.h"

namespace {

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

std::optional<int> Number(const char* text) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end || v < -1000000 || v > 1000000) return std::nullopt;
  return static_cast<int>(v);
}

std::optional<std::vector<int>> Numbers(char** args, int count) {
  std::vector<int> out;
  for (int i = 0; i < count; ++i) {
    const auto n = Number(args[i]);
    if (!n) return std::nullopt;
    out.push_back(*n);
  }
  return out;
}

Rect CutTo(int image_w, int image_h, int x, int y, int w, int h) {
  Rect r;
  r.x = std::max(x, 0);
  r.y = std::max(y, 0);
  r.w = std::max(0, std::min(x + w, image_w) - r.x);
  r.h = std::max(0, std::min(y + h, image_h) - r.y);
  return r;
}

bool Near(const unsigned char* px, const int* colour, int near) {
  for (int k = 0; k < 3; ++k)
    if (std::abs(px[k] - colour[k]) > near) return false;
  return true;
}

// The rectangle's rows of the file, handed over one at a time (its part of
// each row); only the rows down to its last are read.
bool EachRowOf(const char* path, const std::vector<int>& n, const std::function<void(const Rect&)>& begin,
               const std::function<void(const unsigned char* line)>& take) {
  Rect r;
  return velor::testing::ReadPngRows(
      path,
      [&](int w, int h) {
        r = CutTo(w, h, n[0], n[1], n[2], n[3]);
        begin(r);
      },
      [&](int y, const unsigned char* rgb) {
        if (y >= r.y + r.h) return false;
        if (y >= r.y) take(rgb + static_cast<size_t>(r.x) * 3);
        return y + 1 < r.y + r.h;
      });
}

// The pixels near the colour, on the lines that are mostly ground if asked.
bool CountColour(const char* path, const std::vector<int>& n) {
  const int* colour = &n[4];
  const int near = n[7];
  const int* ground = n.size() == 11 ? &n[8] : nullptr;
  int w = 0;
  long count = 0;
  if (!EachRowOf(path, n, [&](const Rect& r) { w = r.w; },
                 [&](const unsigned char* line) {
                   if (ground) {
                     int on_ground = 0;
                     for (int x = 0; x < w; ++x) on_ground += Near(line + x * 3, ground, 1);
                     if (2 * on_ground < w) return;
                   }
                   for (int x = 0; x < w; ++x) count += Near(line + x * 3, colour, near);
                 }))
    return false;
  std::printf("%ld\n", count);
  return true;
}

// FNV-1a over the size and the rows.
bool Digest(const char* path, const std::vector<int>& n) {
  uint64_t h = 1469598103934665603ull;
  const auto add = [&h](unsigned char byte) { h = (h ^ byte) * 1099511628211ull; };
  int w = 0;
  if (!EachRowOf(path, n,
                 [&](const Rect& r) {
                   w = r.w;
                   for (int v : {r.w, r.h})
                     for (int shift = 0; shift < 32; shift += 8) add(static_cast<unsigned char>(v >> shift));
                 },
                 [&](const unsigned char* line) {
                   for (int i = 0; i < w * 3; ++i) add(line[i]);
                 }))
    return false;
  std::printf("%016llx\n", static_cast<unsigned long long>(h));
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: x_shot FILE | x_shot count FILE X Y W H R G B NEAR [GR GG GB] | x_shot hash FILE X Y W H"
               " | x_shot windows PID\n");
  return 2;
}

int ListWindows(int pid) {
  for (const velor::testing::XWindow& w : velor::testing::ShownWindowsOfProcess(pid))
    std::printf("%s %d %d %d %d\n", w.id.c_str(), w.x, w.y, w.w, w.h);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) {
    if (velor::testing::SaveScreenPng(argv[1])) return 0;
    std::fprintf(stderr, "x_shot: no screenshot written to %s\n", argv[1]);
    return 1;
  }
  if (argc < 3) return Usage();
  const std::string what = argv[1];
  if (what == "windows" && argc == 3) {
    const auto pid = Number(argv[2]);
    return pid && *pid > 0 ? ListWindows(*pid) : Usage();
  }
  const bool count = what == "count" && (argc == 11 || argc == 14);
  const bool hash = what == "hash" && argc == 7;
  if (!count && !hash) return Usage();
  const auto n = Numbers(argv + 3, argc - 3);
  if (!n) return Usage();
  if (hash ? Digest(argv[2], *n) : CountColour(argv[2], *n)) return 0;
  std::fprintf(stderr, "x_shot: %s is no screenshot this tool can read\n", argv[2]);
  return 1;
}
