// The launcher's request worker: the suite's CQUSProcess with the launcher's
// constants (agent "A", 20 s to connect, "User-Agent: LiveUpdate",
// "Accept-Language: UTF-8", the answer read as UTF-8, no box on a time-out).
// Use it as CQUSProcess (QUSProcess.h): fill a CQUSRequest, Start, handle
// WM_QUS_REQUEST_DONE on the owner's thread.
#pragma once

#include <memory>

#include "common/service/QUSProcess.h"

namespace velor::launcher {

class CLiveUpdateProcess {
 public:
  static const RequestWorkerPolicy& Policy();
  // The worker, not started; null without a request.
  static std::shared_ptr<CQUSProcess> Create(std::shared_ptr<CQUSRequest> request);
  // Created and started; null when the thread cannot start ("Cannot Start
  // New Thread" was shown; nothing will be reported).
  static std::shared_ptr<CQUSProcess> Start(std::shared_ptr<CQUSRequest> request);
};

}  // namespace velor::launcher
