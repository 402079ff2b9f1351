// Swapling, the swap program: Rejuvo fetches its own new executable as
// "1.tmp" beside itself, starts Swapling with "V_SUITE" and exits; Swapling
// waits for the old Rejuvo to be gone, shows a short countdown, puts the new
// file in place of the old one and starts the new Rejuvo. The windowless part
// is here; Swapling.cpp adds the countdown box.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velor::selfupgrade {

namespace fs = std::filesystem;

constexpr const char* kSuiteToken = "V_SUITE";
constexpr const char* kNewRejuvoFile = "1.tmp";
constexpr const char* kRejuvoProgram = "Rejuvo.exe";
constexpr const char* kCountdownText = "벨로르 매니저 업그레이드를 \r\n잠시 후 시작합니다.";
constexpr int kCountdownSeconds = 5;

// The gate: the first argument that is not a switch ("/..." or "-...")
// contains "V_SUITE" (letter case counts). `args` without the program name.
bool CheckCommandLine(const std::vector<std::string>& args);

// "%d 초 후 시작합니다." of the seconds.
std::string FormatCaption(int seconds);

struct SwapTimings {
  uint32_t settle_ms = 2000;      // before the countdown: Rejuvo is on its way out
  uint32_t old_end_ms = 30000;    // bound on the wait for the old Rejuvo to end
};

// Processes that run the given executable file.
std::vector<pid_t> ProcessesRunning(const fs::path& executable);

// Swaps "1.tmp" of the folder in for Rejuvo: both must be regular files
// there, else nothing is touched. After the settle time `countdown` runs (the
// box), then the old Rejuvo is waited for at most old_end_ms; still running,
// nothing changes. The new file takes the old one's name (and mode) in one
// rename, so that the folder never lacks a Rejuvo; when the rename fails the
// old one stays as it was. The path of the new Rejuvo when
// swapped; nullopt when not (then "1.tmp" stays and nothing is to be started).
std::optional<fs::path> SwapInNewRejuvo(const fs::path& folder, const std::function<void()>& countdown,
                                        const SwapTimings& timings = {});

// Starts the new Rejuvo with "V_SUITE"; a failed start is not noticed.
void StartNewRejuvo(const fs::path& program);

}  // namespace velor::selfupgrade
