// Ends what a failed program test leaves running. Programs that the tested
// program starts in turn (a swap program, a stand-in launcher, the next
// instance of itself) are not the test's children, so they are found by
// where they come from: a process whose executable, or whose first two
// command-line words (a script and its interpreter), lie inside the folder.
#pragma once

#include <filesystem>

namespace velor::testing {

// Kills (SIGKILL) every such process but the caller and waits until none is
// left; the number killed.
int EndProgramsFrom(const std::filesystem::path& folder);

}  // namespace velor::testing
