// Stockroom, the suite's contents manager.
#include <wx/app.h>

#include "contents/ui/StockroomProgram.h"

wxIMPLEMENT_APP_NO_MAIN(wxApp);

int main(int argc, char** argv) { return velor::stockroom::RunStockroom(argc, argv); }
