// The Win32 error numbers live with the platform layer (the copy loop and the
// archive kit report them too); the device code keeps including them here.
#pragma once

#include "common/platform/win32_error.h"
