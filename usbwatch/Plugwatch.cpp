// Plugwatch: takes no command line; see PlugwatchCore.h.
#include "common/service/LogManager.h"
#include "usbwatch/PlugwatchCore.h"

int main() {
  velor::ScopedAppLog log;  // VELOR_LOG=1: trace lines on standard error
  VELOR_LOG("Plugwatch 시작");
  const int rc = velor::usbwatch::RunPlugwatch();
  VELOR_LOG("Plugwatch 종료 " + std::to_string(rc));
  return rc;
}
