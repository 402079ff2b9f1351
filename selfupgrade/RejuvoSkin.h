// Rejuvo's pictures, looked up by the resource ids its dialog uses. Its ids
// mean other pictures than the kit's, and the suite's message box that
// Rejuvo shows still needs the kit's, so the table is not installed as the
// skin source: the dialog hands it to its own controls. Drawn by code in the
// kit's style at the sizes the dialog expects.
#pragma once

#include <wx/bitmap.h>

namespace velor::selfupgrade {

enum RejuvoBitmap : int {
  IDI_REJUVO = 128,  // the program's icon
  IDB_REJUVO_TOTAL_BAR = 138, IDB_REJUVO_FILE_BAR = 139,
  IDB_REJUVO_CLOSE_PRESSED = 140, IDB_REJUVO_CLOSE_NORMAL = 141, IDB_REJUVO_CLOSE_DISABLED = 142,
  IDB_REJUVO_CLOSE_HOVER = 143,
  IDB_REJUVO_BACKGROUND = 146, IDB_REJUVO_LINE = 147,
};

wxBitmap LoadRejuvoBitmap(int id);  // invalid when the id is not Rejuvo's

}  // namespace velor::selfupgrade
