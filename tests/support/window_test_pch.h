// The test headers and wx's, for the test programs that open windows.
#include "tests/support/test_pch.h"

#include <wx/wx.h>
