#include "common/ui/SuiteIcon.h"

#include <algorithm>
#include <cmath>

namespace velor::ui {
namespace {

struct Point {
  double x, y;
};

// The "V" of the suite's name, in a unit square.
constexpr Point kV[] = {{0.22, 0.25}, {0.37, 0.25}, {0.50, 0.61}, {0.63, 0.25},
                        {0.78, 0.25}, {0.58, 0.78}, {0.42, 0.78}};

bool InV(double x, double y) {
  bool inside = false;
  const size_t n = std::size(kV);
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    const Point a = kV[i], b = kV[j];
    if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) inside = !inside;
  }
  return inside;
}

bool InRoundedSquare(double x, double y) {
  constexpr double inset = 0.03, radius = 0.2;
  const double lo = inset + radius, hi = 1 - inset - radius;
  const double cx = std::clamp(x, lo, hi), cy = std::clamp(y, lo, hi);
  if (x < inset || x > 1 - inset || y < inset || y > 1 - inset) return false;
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
}

}  // namespace

std::vector<uint8_t> SuiteIconRgba(int size) {
  if (size < 1 || size > 1024) return {};
  // The skin's accent blue behind a white "V"; 4 x 4 samples a pixel smooth
  // the edges at every size.
  constexpr uint8_t kBlue[3] = {0x1E, 0x6B, 0xB8};
  constexpr int kSamples = 4;
  std::vector<uint8_t> out(static_cast<size_t>(size) * size * 4);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      int square = 0, letter = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double x = (px + (sx + 0.5) / kSamples) / size, y = (py + (sy + 0.5) / kSamples) / size;
          if (!InRoundedSquare(x, y)) continue;
          ++square;
          letter += InV(x, y);
        }
      }
      uint8_t* p = &out[(static_cast<size_t>(py) * size + px) * 4];
      if (square == 0) continue;  // transparent
      // Colour of the covered part, white where the letter is.
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((kBlue[c] * (square - letter) + 255 * letter) / square);
      p[3] = static_cast<uint8_t>(255 * square / (kSamples * kSamples));
    }
  }
  return out;
}

}  // namespace velor::ui
