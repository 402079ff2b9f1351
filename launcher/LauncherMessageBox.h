// The launcher's message box: the suite box with the launcher's geometry
// (kinds 0 "확인", 1 "예"/"아니오", 2 "확인"/"재시도"; picture flag 1 the
// card-reader guide with its help button). Installed once at start; from
// then on ShowMessageBox shows it.
#pragma once

#include <string>

#include "common/ui/VelorMessageBox.h"

namespace velor::launcher {

// The box's layout. A line wider than the kit's widest text wraps, and the
// box grows by its extra rows, so that the box stays on the screen and no
// text is cut away.
ui::MessageBoxLayout LauncherMessageBoxLayout(int kind, int picture, const std::string& text,
                                              const ui::LineWidth& line_width);
void InstallLauncherMessageBox();

}  // namespace velor::launcher
