// Plugwatch: takes no command line; see PlugwatchCore.h.
#include "usbwatch/PlugwatchCore.h"

int main() { return velor::usbwatch::RunPlugwatch(); }
