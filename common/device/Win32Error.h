// The Win32 error numbers and their mapping from errno live in the platform
// layer; the device code keeps including them from here.
#pragma once

#include "common/platform/win32_error.h"
