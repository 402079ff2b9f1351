// The Stockroom program: the start-up without windows (CStockroomApp), then
// the windows under wx, which is set up only when the start-up goes on: the
// skin, the suite message box of the contents variant, the VELOR_SUITE
// endpoint that raises the open window for a second start, the wait dialog
// and the main dialog. Returns the process's exit code.
#pragma once

namespace velor::stockroom {

int RunStockroom(int argc, char** argv);

}  // namespace velor::stockroom
