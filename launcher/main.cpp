// Startdeck, the suite's launcher.
#include "launcher/StartdeckApp.h"

wxIMPLEMENT_APP(velor::launcher::CStartdeck_RenewApp);
