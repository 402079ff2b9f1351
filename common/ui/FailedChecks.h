// A failed toolkit check in a program the user runs is written to stderr and
// the program goes on: the toolkit's own answer is a modal "stop or
// continue" box meant for developers, which would hold a card tool (and the
// suite that waits for it) until someone clicks.
#pragma once

namespace velor::ui {

void ReportFailedChecksOnStderr();

}  // namespace velor::ui
