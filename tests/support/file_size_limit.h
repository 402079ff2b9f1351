// A write that fails midway, as on a full or pulled card: body runs in a
// child process whose files may grow to at most `bytes` (a longer write fails
// with EFBIG instead of ending the process). The child's exit code is body's
// result; -1 when the child did not exit normally.
#pragma once

#include <cstdint>
#include <functional>

namespace velor::testing {

int RunWithFileSizeLimit(uint64_t bytes, const std::function<int()>& body);

}  // namespace velor::testing
