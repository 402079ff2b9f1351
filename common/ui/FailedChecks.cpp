/*
 * Installs a program-wide wxWidgets assert handler that prints the place, condition and message of
 * a failed check to stderr and then returns, so execution continues.
 */
#include "common/ui/FailedChecks.h"

#include <wx/debug.h>
#include <wx/string.h>

#include <cstdio>

namespace velor::ui {

void ReportFailedChecksOnStderr() {
  wxSetAssertHandler([](const wxString& file, int line, const wxString& func, const wxString& cond,
                        const wxString& msg) {
    std::fprintf(stderr, "wx check failed: %s:%d %s: %s %s\n", file.utf8_str().data(), line,
                 func.utf8_str().data(), cond.utf8_str().data(), msg.utf8_str().data());
  });
}

}  // namespace velor::ui
