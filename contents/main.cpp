// Stockroom, the suite's contents manager.
#include <wx/app.h>

#include "common/service/LogManager.h"
#include "contents/ui/StockroomProgram.h"

wxIMPLEMENT_APP_NO_MAIN(wxApp);

int main(int argc, char** argv) {
  velor::ScopedAppLog log;  // VELOR_LOG=1: trace lines on standard error
  VELOR_LOG("Stockroom 시작");
  const int rc = velor::stockroom::RunStockroom(argc, argv);
  VELOR_LOG("Stockroom 종료 " + std::to_string(rc));
  return rc;
}
