/*
 * Hands the suite's request worker one fixed set of launcher constants, built on first use and
 * shared by both ways of making a worker.
 */
#include "launcher/LiveUpdateProcess.h"

namespace velor::launcher {

const RequestWorkerPolicy& CLiveUpdateProcess::Policy() {
  static const RequestWorkerPolicy policy = [] {
    RequestWorkerPolicy p;
    p.user_agent_header = "LiveUpdate";
    p.accept_language = "UTF-8";
    p.utf8_answer = true;
    p.crlf_line_ends = false;
    p.timeout_box = false;
    return p;
  }();
  return policy;
}

std::shared_ptr<CQUSProcess> CLiveUpdateProcess::Create(std::shared_ptr<CQUSRequest> request) {
  auto worker = CQUSProcess::Create(std::move(request), Policy());
  // Without a request Create gives null, hence the test before the field is written.
  if (worker) worker->connect_timeout_ms = 20000;
  return worker;
}

std::shared_ptr<CQUSProcess> CLiveUpdateProcess::Start(std::shared_ptr<CQUSRequest> request) {
  return CQUSProcess::Start(std::move(request), Policy());
}

}  // namespace velor::launcher
