// The udisks2 backend of the disk access (blockdev.h): the card's privileged
// operations asked of udisksd over the system bus, so that a user's program
// can format a card after polkit's consent.
#pragma once

#include <memory>

#include "common/platform/blockdev.h"

namespace velor::platform {

std::shared_ptr<DiskAccess> MakeUdisksAccess();

}  // namespace velor::platform
