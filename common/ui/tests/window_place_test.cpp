// A saved window place fitted into a work area.
#include <gtest/gtest.h>

#include "common/ui/WindowPlace.h"

namespace velor::ui {
namespace {

// Runs a table of saved rectangles through FitRectInto: a size too large for the area is cut to
// it, and a position is moved only as far as needed to bring the whole rectangle inside.
TEST(WindowPlace, SavedPlacesFitIntoTheWorkArea) {
  // Its bottom edge is 30 + 994 = 1024, so a height of 650 can start no lower than 374.
  const wxRect area(0, 30, 1280, 994);  // a panel across the top
  const struct {
    const char* what;
    wxRect saved, placed;
  } cases[] = {
      {"inside stays", {100, 80, 926, 650}, {100, 80, 926, 650}},
      {"off to the right", {5000, 80, 926, 650}, {354, 80, 926, 650}},
      {"off below", {100, 4000, 926, 650}, {100, 374, 926, 650}},
      {"above and left", {-500, -20, 926, 650}, {0, 30, 926, 650}},
      {"under the panel", {0, 0, 440, 300}, {0, 30, 440, 300}},
      {"larger than the screen", {10, 40, 40000, 40000}, {0, 30, 1280, 994}},
      {"wider than the screen, off to the right", {3000, 100, 2000, 700}, {0, 100, 1280, 700}},
      {"half out", {1000, 500, 926, 650}, {354, 374, 926, 650}},
  };
  // EXPECT lets the remaining cases run after a mismatch.
  for (const auto& c : cases) EXPECT_EQ(FitRectInto(c.saved, area), c.placed) << c.what;
}

}  // namespace
}  // namespace velor::ui
