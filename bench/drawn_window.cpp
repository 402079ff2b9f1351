// velor-drawn-window PID TITLE: the moment a window of a started process is
// on the screen with its content drawn, for bench/start_bench.sh.
//
// Waits (a minute at most) for a mapped top-level window of the process,
// titled TITLE when TITLE is not empty, then grabs its part of the screen
// over and over on one X connection: a capture costs a few milliseconds
// here, where a program started for each (ImageMagick's import) cost tens of
// them and left the figure as coarse. The window counts as drawn at the
// first capture that holds more than one colour and that every capture of
// the next kSteady shows again (a window painted in steps shows each step
// for less than that: on a loaded machine the pause between Mapwright's
// first paint and its page's paint outlasted 150 ms, and a window not yet
// whole was timed as drawn; the wait costs the round, not the figure, which
// is the first capture of the picture that stays). Prints that capture's wall-clock time in seconds
// (date +%s.%N's form) and exits 0; exits 1 when no window was drawn in time
// or the process ended first.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "tests/support/x_windows.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSteady = std::chrono::milliseconds(1000);
constexpr auto kLimit = std::chrono::seconds(60);

double WallNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Capture {
  size_t hash = 0;
  bool coloured = false;  // more than one colour
};

std::optional<Capture> Grab(const std::string& id) {
  const auto place = velor::testing::WindowPlace(id);
  if (!place || place->w <= 0 || place->h <= 0) return std::nullopt;
  const auto pixels = velor::testing::GrabScreen(place->x, place->y, place->w, place->h);
  if (!pixels || pixels->rgb.size() < 3) return std::nullopt;
  const auto& rgb = pixels->rgb;
  Capture c;
  c.hash = std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(rgb.data()), rgb.size()));
  for (size_t i = 3; i + 2 < rgb.size() && !c.coloured; i += 3)
    c.coloured = rgb[i] != rgb[0] || rgb[i + 1] != rgb[1] || rgb[i + 2] != rgb[2];
  // Where the window stands is part of the picture: a window moved after
  // its paint (centred a moment after it was mapped) is not settled yet.
  c.hash ^= std::hash<std::string>{}(std::to_string(place->x) + "," + std::to_string(place->y) + "," +
                                     std::to_string(place->w) + "," + std::to_string(place->h)) *
            31;
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: velor-drawn-window PID TITLE\n");
    return 2;
  }
  const int pid = std::atoi(argv[1]);
  const std::string title = argv[2];
  const auto deadline = Clock::now() + kLimit;
  std::string id;
  std::optional<Capture> first;  // the capture that may be the drawn one
  Clock::time_point first_at;
  double first_wall = 0;
  while (Clock::now() < deadline && ::kill(pid, 0) == 0) {
    if (id.empty()) {
      for (const auto& w : velor::testing::ShownWindowsOfProcess(pid))
        if (title.empty() || w.name == title) {
          id = w.id;
          break;
        }
      if (id.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    // A pause between captures leaves the processors to the program timed
    // (a capture keeps the X server busy too).
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    const double wall = WallNow();
    const auto at = Clock::now();
    const auto capture = Grab(id);
    if (!capture) {  // gone: wait for the next one
      id.clear();
      first.reset();
      continue;
    }
    if (first && capture->hash == first->hash) {
      if (at - first_at >= kSteady) {
        std::printf("%.6f\n", first_wall);
        return 0;
      }
      continue;
    }
    first.reset();
    if (capture->coloured) {
      first = capture;
      first_at = at;
      first_wall = wall;
    }
  }
  return 1;
}
